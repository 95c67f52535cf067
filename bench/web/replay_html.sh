#!/usr/bin/env bash
# The replay file of a walk with --physics: its size, and what it costs the run
# (the frames taken as it goes, the page read and compressed, the file written
# at the end): the same run's wall time with and without --replay-html, the
# best of a few runs each, on one core. Goals: under 5 MB, under 1 s.
#
#   bench/web/replay_html.sh build/host/app/zy-sim [SECONDS] [OUT_DIR]
set -euo pipefail
zy_sim=${1:?usage: replay_html.sh ZY_SIM [SECONDS] [OUT_DIR]}
seconds=${2:-60}
out=${3:-build/replay-bench}
runs=3
mkdir -p "$out"
printf 'connect\nwrite 23 08\nexpect ok\nwait %ss\n' "$seconds" >"$out/walk.zy"

# The best wall time in seconds of the walk with these further options.
best() {
  local fastest=""
  for _ in $(seq "$runs"); do
    local start end took
    start=$(date +%s.%N)
    taskset -c 0 "$zy_sim" --fast --physics --quiet --script "$out/walk.zy" --log /dev/null "$@"
    end=$(date +%s.%N)
    took=$(echo "$end - $start" | bc)
    if [ -z "$fastest" ] || [ "$(echo "$took < $fastest" | bc)" = 1 ]; then fastest=$took; fi
  done
  echo "$fastest"
}

without=$(best)
with=$(best --replay-html "$out/walk.html")
bytes=$(stat -c %s "$out/walk.html")
python3 - "$seconds" "$without" "$with" "$bytes" <<'PY'
import sys
seconds, without, with_, size = float(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4])
print(f'walk of {seconds:g} s with --physics: {without:.3f} s without the replay, {with_:.3f} s with it')
print(f'replay file: {size} bytes ({size / 1e6:.2f} MB; goal under 5 MB), '
      f'its cost to the run {with_ - without:.3f} s (goal: written in under 1 s)')
PY
