#!/usr/bin/env bash
# Installs what the virtual robot needs (scripts/deps/app.apt, nothing the tests
# or the Cortex-M0 build need), builds zy-sim alone and starts it in real time
# with its BLE controller port open. Arguments go to zy-sim (try --help).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh app
cmake --preset app >/dev/null
cmake --build --preset app
exec build/app/app/zy-sim "$@"
