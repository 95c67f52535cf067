#!/usr/bin/env bash
# What --record costs and what it makes, with zy-sim as users run it:
#  1. speed: a walking run as fast as the machine allows (a scenario that walks
#     for N virtual seconds), without and with --record, runs taken in turn, the
#     median wall time of each and their ratio;
#  2. size: the record of a walk connected to a BLE host (the ble-host example,
#     walking for W and for 2W wall seconds) per virtual hour, with --fast and in
#     real time, and what the longer walk adds over the shorter (the steady rate);
#  3. sessions recorded live and replayed: a ble-host session and a page session
#     (WebSocket), their outputs from the live run and from the replay, with
#     sizes and SHA-256; the replay's must be the same bytes.
#
#   bench/record/record_bench.sh [--virtual-seconds N] [--runs N] [--walk-seconds W] ZY_SIM
# Needs node and npm for 2 and 3 (the example's packages are installed with scripts/npm-install.sh).
set -euo pipefail

virtual_seconds=3600
runs=5
walk_seconds=20
while [[ $# -gt 0 && "$1" == --* ]]; do
  case "$1" in
    --virtual-seconds) virtual_seconds=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --walk-seconds) walk_seconds=$2; shift 2 ;;
    *) echo "usage: $0 [--virtual-seconds N] [--runs N] [--walk-seconds W] ZY_SIM" >&2; exit 2 ;;
  esac
done
(($# == 1)) || { echo "usage: $0 [--virtual-seconds N] [--runs N] [--walk-seconds W] ZY_SIM" >&2; exit 2; }
zy_sim=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
example=$root/examples/ble-host
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT

seconds_of() {  # the wall seconds of one run of the command
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# ---- 1. speed ----
printf 'connect\nwrite 23 08\nexpect ok\nwait %ss\n' "$virtual_seconds" >"$work/walk.zy"
: >"$work/plain.times"
: >"$work/recorded.times"
for ((i = 0; i < runs; i++)); do
  seconds_of "$zy_sim" --quiet --fast --script "$work/walk.zy" >>"$work/plain.times"
  seconds_of "$zy_sim" --quiet --fast --script "$work/walk.zy" --record "$work/walk.zyrec" >>"$work/recorded.times"
done
plain=$(median <"$work/plain.times")
recorded=$(median <"$work/recorded.times")
echo "1. walking ${virtual_seconds} s of virtual time, --fast, median of $runs runs each, taken in turn:"
printf '   without --record %8.3f s (%6.0fx real time)\n' "$plain" "$(echo "$virtual_seconds / $plain" | bc -l)"
printf '   with --record    %8.3f s (%6.0fx real time), the record %s bytes\n' "$recorded" \
  "$(echo "$virtual_seconds / $recorded" | bc -l)" "$(stat -c %s "$work/walk.zyrec")"
printf '   cost of recording: %+.1f %% of the run'"'"'s time\n' "$(echo "($recorded / $plain - 1) * 100" | bc -l)"

command -v node >/dev/null && command -v npm >/dev/null || { echo "no node or npm: 2 and 3 left out"; exit 0; }
"$root/scripts/npm-install.sh" "$example" >/dev/null

# zy-sim started in the background with these arguments; sets `pid` and
# `where` (the HCI or the page's address, from the banner on standard error).
start() {
  local log=$1 pattern=$2
  shift 2
  "$zy_sim" "$@" 2>"$log" &
  pid=$!
  for ((i = 0; i < 200; i++)); do
    where=$(sed -n "s/$pattern/\\1/p" "$log" | head -1)
    [ -n "$where" ] && return 0
    sleep 0.05
  done
  echo "zy-sim printed no address:" >&2
  cat "$log" >&2
  exit 1
}
hci_banner='^zy-sim: BLE hosts attach at \(127\.0\.0\.1:[0-9]*\) .*'
page_banner='^zy-sim: browser page at http:\/\/127\.0\.0\.1:\([0-9]*\)\/$'
stop() {
  kill -TERM "$pid"
  wait "$pid" || true
}
stopped_at() { sed -n 's/^zy-sim: stopped at \([0-9.]*\)s of virtual time$/\1/p' "$1"; }

# ---- 2. size ----
# Walks of W and 2W wall seconds: what the longer adds over the shorter is what
# a connected walk costs an hour, apart from the session's start and end.
echo "2. the record of a walk connected to a ble-host host, per virtual hour:"
for pace in --fast "--speed 1"; do
  for walk in "$walk_seconds" "$((2 * walk_seconds))"; do
    # shellcheck disable=SC2086
    start "$work/size.err" "$hci_banner" --hci 127.0.0.1:0 $pace --record "$work/size.zyrec"
    (cd "$example" && node remote.js "$where" "$walk" >/dev/null)
    stop
    virtual[$walk]=$(stopped_at "$work/size.err")
    bytes[$walk]=$(stat -c %s "$work/size.zyrec")
    printf '   %-10s walking %3d s of wall time: %9.1f s virtual, record %6d bytes (%.0f bytes per virtual hour)\n' \
      "$pace" "$walk" "${virtual[$walk]}" "${bytes[$walk]}" "$(echo "${bytes[$walk]} / ${virtual[$walk]} * 3600" | bc -l)"
  done
  long=$((2 * walk_seconds))
  printf '   %-10s the longer walk'"'"'s extra: %.0f bytes per virtual hour\n' "$pace" \
    "$(echo "(${bytes[$long]} - ${bytes[$walk_seconds]}) / (${virtual[$long]} - ${virtual[$walk_seconds]}) * 3600" | bc -l)"
done

# ---- 3. sessions recorded live and replayed ----
compare() {  # name, then the output suffixes
  local name=$1 suffix
  shift
  "$zy_sim" --replay "$work/$name.zyrec" $(for suffix in "$@"; do printf -- '--%s %s ' "$(option "$suffix")" \
    "$work/$name.replay.$suffix"; done) 2>"$work/$name.replay.err" || { cat "$work/$name.replay.err" >&2; exit 1; }
  printf '   %s session: record %d bytes, sha256 %s\n' "$name" "$(stat -c %s "$work/$name.zyrec")" \
    "$(sha256sum "$work/$name.zyrec" | cut -c1-64)"
  for suffix in "$@"; do
    local live=$work/$name.live.$suffix replay=$work/$name.replay.$suffix same=DIFFERENT
    cmp -s "$live" "$replay" && same=identical
    printf '     %-8s live %8d bytes sha256 %s, replay %s\n' "$suffix" "$(stat -c %s "$live")" \
      "$(sha256sum "$live" | cut -c1-64)" "$same"
  done
}
option() { case $1 in trace) echo trace ;; vcd) echo vcd ;; btsnoop) echo btsnoop ;; esac; }

echo "3. sessions recorded live (real time) and replayed with no host:"
start "$work/ble-host.err" "$hci_banner" --hci 127.0.0.1:0 --speed 1 --record "$work/ble-host.zyrec" \
  --trace "$work/ble-host.live.trace" --vcd "$work/ble-host.live.vcd" --btsnoop "$work/ble-host.live.btsnoop"
(cd "$example" && node remote.js "$where" 3 >/dev/null)
stop
compare ble-host trace vcd btsnoop

websocket=()
node -e 'new WebSocket("ws://127.0.0.1:1")' 2>/dev/null || websocket=(--experimental-websocket)
start "$work/page.err" "$page_banner" --hci off --http 0 --speed 1 --record "$work/page.zyrec" \
  --trace "$work/page.live.trace" --vcd "$work/page.live.vcd"
node "${websocket[@]}" "$here/page_session.js" "$where" 2> >(grep -v ExperimentalWarning >&2)
sleep 0.3
stop
compare page trace vcd
