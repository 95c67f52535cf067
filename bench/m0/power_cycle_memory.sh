#!/usr/bin/env bash
# Memory of the emulated core across power cycles: the peak resident set of
# zy-sim running a scenario of N power-cycle steps (a few passes each), for
# the chip image on the emulated Cortex-M0 and, in the same run, for the host
# build. A core that lets go of what each start-up built stays near its
# figure for no power cycle. Prints the figures; fails only if a run fails.
#
#   bench/m0/power_cycle_memory.sh [build/host] [power cycles, default 800]
#
# Figures here (peak RSS, m0 core; the host build stays at 15 MB throughout):
#   an engine kept across power cycles, its flash reloaded and its
#   translations dropped at each reset:   20.5 MB at 0, 117.1 MB after 800
#   a fresh engine at each reset:         20.3 MB at 0,  24.7 MB after 800,
#                                         25.1 MB after 4,000, 27.7 MB after 10,000
set -euo pipefail
build=${1:-build/host}
cycles=${2:-800}
scenario=$(mktemp --suffix=.zy)
trap 'rm -f "$scenario"' EXIT
for count in 0 "$cycles"; do
  {
    for ((i = 0; i < count; ++i)); do printf 'power-cycle\nwait 3 passes\n'; done
    printf 'wait 3 passes\n'
  } >"$scenario"
  for core in host m0; do
    peak=$(/usr/bin/time -f %M "$build/app/zy-sim" --core "$core" --fast --quiet --hci off --script "$scenario" \
      2>&1 >/dev/null | tail -n 1)
    awk -v core="$core" -v n="$count" -v kb="$peak" \
      'BEGIN { printf "%-4s %5d power cycles: peak RSS %.1f MB\n", core, n, kb / 1024 }'
  done
done
