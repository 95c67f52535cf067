#!/usr/bin/env bash
# How fast zy-sim runs the robot as users run it, as a multiple of real time:
# walking for a virtual hour with no HCI port and with an open port that no
# host uses, and a scenario that writes to the robot on every main-loop pass.
# Give one zy-sim or several (say, builds before and after a change): each
# figure is measured for each, side by side, in one run.
#
#   bench/board/zy_sim_speed.sh [--virtual-seconds N] [--writes N] ZY_SIM...
set -euo pipefail

virtual_seconds=3600
writes=100000
while [[ $# -gt 0 && "$1" == --* ]]; do
  case "$1" in
    --virtual-seconds) virtual_seconds=$2; shift 2 ;;
    --writes) writes=$2; shift 2 ;;
    *) echo "usage: $0 [--virtual-seconds N] [--writes N] ZY_SIM..." >&2; exit 2 ;;
  esac
done
(($# > 0)) || { echo "usage: $0 [--virtual-seconds N] [--writes N] ZY_SIM..." >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Walking: connect, write the walking command once, then walk with the
# central still connected (a scenario's central lets go when the script ends).
printf 'connect\nwrite 23 08\nexpect ok\nwait %ss\n' "$virtual_seconds" >"$work/walk.zy"
# A write on every pass: each write request is answered within the pass it
# is handled in, so the scenario moves one pass per step.
{
  echo connect
  for ((i = 0; i < writes; i++)); do echo "write 23 0$((i % 2 == 0 ? 8 : 2))"; done
} >"$work/writes.zy"

# Wall seconds of one run of zy-sim with the given arguments.
wall() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}

figure() {  # name, virtual seconds, then the arguments after the binary
  local name=$1 seconds=$2
  shift 2
  printf '%-34s' "$name"
  for zy_sim in "${binaries[@]}"; do
    local w
    w=$(wall "$zy_sim" --fast "$@")
    printf ' %10.0fx (%6.2f s)' "$(echo "$seconds / $w" | bc -l)" "$w"
  done
  printf '\n'
}

binaries=("$@")
for i in "${!binaries[@]}"; do echo "[$((i + 1))] ${binaries[$i]}"; done
printf '%-34s' "zy-sim, --fast, x real time:"
for i in "${!binaries[@]}"; do printf ' %21s' "[$((i + 1))]"; done
printf '\n'
figure "walking, --hci off" "$virtual_seconds" --script "$work/walk.zy"
figure "walking, HCI port open, no host" "$virtual_seconds" --script "$work/walk.zy" --hci 127.0.0.1:0
# writes * 50 us of virtual time, at one write a pass
write_seconds=$(echo "$writes * 0.00005" | bc -l)
figure "a write on every pass ($writes)" "$write_seconds" --script "$work/writes.zy" --log /dev/null
