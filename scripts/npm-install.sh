#!/usr/bin/env bash
# The project's one way to install npm packages: those pinned in FOLDER's
# package-lock.json (npm ci, with FOLDER's .npmrc where it has one), into
# INTO/node_modules (default: FOLDER's own), once: a later call with the same
# lock file finds them in place. Concurrent calls (two build trees testing at
# once) wait for each other.
#
#   scripts/npm-install.sh FOLDER [INTO]
set -euo pipefail
[ $# -ge 1 ] && [ $# -le 2 ] || { echo "usage: scripts/npm-install.sh FOLDER [INTO]" >&2; exit 2; }
command -v npm >/dev/null || { echo "npm-install: no npm on PATH (scripts/deps/hci.apt lists it)" >&2; exit 2; }
from=$(cd "$1" && pwd)
[ -f "$from/package-lock.json" ] || { echo "npm-install: $from has no package-lock.json" >&2; exit 2; }
mkdir -p "${2:-$from}"
into=$(cd "${2:-$from}" && pwd)
stamp="$into/node_modules/.installed-package-lock"

# What the install follows: the lock file, and the folder's npm settings.
pinned() { cat "$from/package-lock.json"; [ ! -f "$from/.npmrc" ] || cat "$from/.npmrc"; }

exec 9<"$into"
flock 9
if [ -f "$stamp" ] && pinned | cmp -s "$stamp" -; then
  exit 0
fi
if [ "$into" != "$from" ]; then
  cp "$from/package.json" "$from/package-lock.json" "$into/"
  if [ -f "$from/.npmrc" ]; then cp "$from/.npmrc" "$into/"; else rm -f "$into/.npmrc"; fi
fi
# The native modules some packages carry (noble's HCI socket and serial port)
# come as prebuilt binaries for Linux; their install scripts would only build
# them from source where none fits.
(cd "$into" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
pinned >"$stamp"
