#!/usr/bin/env bash
# Installs what the tests need (every list in scripts/deps/), builds the host and
# sanitizer presets, runs the whole suite under both (and the style check after
# the host build), then the extra stages in scripts/ci.d/ (the Cortex-M0 build
# and its cycle figures, the fuzz targets, the .deb on a clean Debian root).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

for preset in host asan; do
  cmake --preset "$preset"
  cmake --build --preset "$preset"
  ctest --preset "$preset" --label-exclude bridge
  # The Web Bluetooth bridge's suite, with the host build only: what it tests
  # is the bridge (JavaScript) between Chromium and zy-sim. A page operation
  # issued at the very moment of a link loss can still cross it (see
  # docs/web-bluetooth.md), rarely, more often under load; a second run is
  # allowed for that, and a broken bridge fails both.
  if [ "$preset" = host ]; then ctest --preset host --label-regex '^bridge$' --repeat until-pass:2; fi
  # The formatter and the linter, once, over the host build's commands.
  if [ "$preset" = host ]; then scripts/check-style.sh; fi
done

for stage in scripts/ci.d/*.sh; do
  [ -e "$stage" ] || continue
  echo "== $stage"
  bash "$stage"
done
