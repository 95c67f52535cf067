#!/usr/bin/env bash
# Installs what the virtual robot needs, builds it and starts it in real time with
# its BLE controller port open. Arguments go to zy-sim (try --help).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset host >/dev/null
cmake --build --preset host --target zy-sim
exec build/host/app/zy-sim "$@"
