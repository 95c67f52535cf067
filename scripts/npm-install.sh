#!/usr/bin/env bash
# Installs the npm packages of one folder from its package-lock.json (npm ci)
# into that folder's node_modules, once: a later call with the same lock file
# finds them in place. Concurrent calls (two build trees testing at once) wait
# for each other.
#
#   scripts/npm-install.sh FOLDER
set -euo pipefail
dir=$(cd "$1" && pwd)
stamp="$dir/node_modules/.installed-package-lock.json"

exec 9<"$dir"
flock 9
if [ -f "$stamp" ] && cmp -s "$stamp" "$dir/package-lock.json"; then
  exit 0
fi
# The native modules some packages carry (noble's HCI socket and serial port)
# come as prebuilt binaries for Linux; their install scripts would only build
# them from source where none fits.
(cd "$dir" && npm ci --ignore-scripts --no-audit --no-fund)
cp "$dir/package-lock.json" "$stamp"
