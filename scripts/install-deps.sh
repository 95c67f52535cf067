#!/usr/bin/env bash
# Installs what building and testing need on a fresh Debian machine: the base
# toolchain and every package listed in scripts/deps/*.apt. A line may name a
# command after the package: the package is then only installed when no such
# command is on PATH (Node.js and npm often come from elsewhere, and Debian's npm
# package conflicts with those).
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake ninja-build g++ libgtest-dev libgmock-dev libbenchmark-dev)
for list in scripts/deps/*.apt; do
  [ -e "$list" ] || continue
  while read -r package command _; do
    [[ -z "$package" || "$package" == \#* ]] && continue
    [[ -n "$command" && "$command" != \#* ]] && command -v "$command" >/dev/null && continue
    packages+=("$package")
  done <"$list"
done

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
