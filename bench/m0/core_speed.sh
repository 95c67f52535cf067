#!/usr/bin/env bash
# Speed of the emulated core: virtual seconds per wall second while the robot
# walks (a central connected, CMD_DEMO4), for the chip image on the emulated
# Cortex-M0 and, in the same run, for the host build. Goal for the core: at
# least 1x real time on one core (aim 3x). Prints the figures; fails only if a
# run fails.
#
#   bench/m0/core_speed.sh [build/host] [virtual seconds, default 30]
set -euo pipefail
build=${1:-build/host}
seconds=${2:-30}
scenario=$(mktemp --suffix=.zy)
trap 'rm -f "$scenario"' EXIT
# The central stays for the whole run: the scenario's end would take it away.
printf 'connect\nwrite 23 08\nexpect ok\nwait %ss\nexpect command 8\n' "$seconds" >"$scenario"
for core in host m0; do
  start=$(date +%s.%N)
  "$build/app/zy-sim" --core "$core" --fast --quiet --hci off --script "$scenario" >/dev/null
  end=$(date +%s.%N)
  awk -v core="$core" -v s="$seconds" -v a="$start" -v b="$end" \
    'BEGIN { w = b - a; printf "%-4s %d virtual s in %.2f wall s: %.1f x real time\n", core, s, w, s / w }'
done
