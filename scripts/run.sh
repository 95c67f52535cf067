#!/usr/bin/env bash
# Installs what the virtual robot needs (scripts/deps/app.apt, nothing the tests
# or the Cortex-M0 build need), builds zy-sim alone with the browser page's
# three.js, and starts it in real time with its BLE controller port open, the
# browser page at http://127.0.0.1:7451/ (a free port when that one is taken)
# and, on a terminal, its console. The page's address is the first line zy-sim
# prints. Arguments go to zy-sim (try --help): --http WHERE serves the page
# elsewhere (--http 0: a free port), --hci PORT moves the BLE controller port.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh app

# The build's own lines go to a log, shown when it fails: on a terminal one
# line says what is going on and goes again once it is done.
log=build/app/run-build.log
mkdir -p build/app
note() { [ ! -t 2 ] || printf '%b' "$1" >&2; }
build_failed() {
  exec 1>&3 2>&4
  note '\r\033[K'
  tail -n 30 "$log" >&2
  echo "run.sh: the build failed (above; all of it in $log)" >&2
}
note "building zy-sim (log: $log)…"
trap build_failed ERR
exec 3>&1 4>&2 >"$log" 2>&1
cmake --preset app
cmake --build --preset app
exec 1>&3 2>&4 3>&- 4>&-
trap - ERR
note '\r\033[K'

# The page at a fixed address a browser tab can keep, or where that is taken
# (another zy-sim runs), at a free port.
page=(--http 127.0.0.1:7451)
if (exec 3<>/dev/tcp/127.0.0.1/7451) 2>/dev/null; then page=(--http 127.0.0.1:0); fi
for arg in "$@"; do
  [[ "$arg" == --http || "$arg" == --http=* ]] && page=()
done
exec build/app/app/zy-sim "${page[@]}" "$@"
