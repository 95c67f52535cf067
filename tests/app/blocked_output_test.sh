#!/usr/bin/env bash
# SIGTERM while zy-sim waits to write its VCD to a pipe that nobody reads:
# the run must stop at once with 143, as any stopped run, not wait for the reader.
set -euo pipefail
zy_sim=$1
work=$(mktemp -d)
trap 'exec 7<&- 2>/dev/null; rm -rf "$work"' EXIT
mkfifo "$work/pipe"
"$zy_sim" --quiet --fast --duration 1h --hci off --vcd - >"$work/pipe" 2>"$work/err" &
zy=$!
exec 7<"$work/pipe"  # a reader that reads nothing: the pipe fills and the write waits
sleep 2
kill -TERM "$zy"
for _ in $(seq 50); do
  kill -0 "$zy" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$zy" 2>/dev/null; then
  kill -KILL "$zy"
  echo "blocked_output_test: zy-sim did not stop within 5 s of SIGTERM" >&2
  exit 1
fi
status=0
wait "$zy" || status=$?
[ "$status" -eq 143 ] || { echo "blocked_output_test: exit $status, not 143: $(cat "$work/err")" >&2; exit 1; }
echo "SIGTERM while a write waits: stopped with 143"
