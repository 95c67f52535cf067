#!/usr/bin/env bash
# Installs packages on a fresh Debian machine from the lists in scripts/deps/:
#   scripts/install-deps.sh            every list (building and testing everything)
#   scripts/install-deps.sh app m0     only app.apt and m0.apt (app: zy-sim alone)
#   scripts/install-deps.sh --print ...  prints the packages instead of installing them
# A list holds one package a line. A line may name a command after the package:
# the package is then only installed when no such command is on PATH (Node.js and
# npm often come from elsewhere, and Debian's npm package conflicts with those).
set -euo pipefail
cd "$(dirname "$0")/.."

print=false
if [ "${1:-}" = --print ]; then
  print=true
  shift
fi
lists=()
for name in "$@"; do
  [ -e "scripts/deps/$name.apt" ] || { echo "install-deps.sh: no list scripts/deps/$name.apt" >&2; exit 2; }
  lists+=("scripts/deps/$name.apt")
done
((${#lists[@]})) || lists=(scripts/deps/*.apt)

packages=()
for list in "${lists[@]}"; do
  while read -r package command _; do
    [[ -z "$package" || "$package" == \#* ]] && continue
    [[ -n "$command" && "$command" != \#* ]] && command -v "$command" >/dev/null && continue
    packages+=("$package")
  done <"$list"
done

if $print; then
  printf '%s\n' "${packages[@]}" | sort -u
  exit 0
fi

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
