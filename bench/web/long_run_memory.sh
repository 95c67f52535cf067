#!/usr/bin/env bash
# zy-sim's memory over a long run with its outputs and pages attached: the body
# on the floor walking for HOURS of virtual time (default 24) as fast as the
# machine allows, with --gait-report and --trace, and PAGES browsers' WebSocket
# clients (default 2) reading every frame. Prints the resident set every
# minute of wall time; a flat column is the goal.
#
#   bench/web/long_run_memory.sh ZY_SIM [HOURS] [PAGES]
set -euo pipefail
zy_sim=$(realpath "$1")
hours=${2:-24}
pages=${3:-2}
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
printf 'connect\nwrite 23 08\nwait %sh\n' "$hours" >"$work/walk.zy"
"$zy_sim" --fast --physics --script "$work/walk.zy" --log /dev/null --gait-report "$work/gait.json" \
  --trace /dev/null --http 127.0.0.1:0 2>"$work/err" &
zy=$!
for _ in $(seq 100); do
  port=$(sed -nE 's|.*browser page at http://127\.0\.0\.1:([0-9]+)/.*|\1|p' "$work/err")
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "long_run_memory: zy-sim printed no page address" >&2; cat "$work/err" >&2; exit 1; }

# A page's WebSocket reading every frame (RFC 6455, no Origin: a non-browser client).
for _ in $(seq "$pages"); do
  python3 - "$port" <<'PY' &
import base64, os, socket, sys
port = int(sys.argv[1])
s = socket.create_connection(("127.0.0.1", port))
key = base64.b64encode(os.urandom(16)).decode()
s.sendall((f"GET /ws HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
while s.recv(65536):
    pass
PY
done

printf '%8s %10s %8s\n' wall_s rss_mb gait_mb
start=$(date +%s)
while kill -0 "$zy" 2>/dev/null; do
  rss=$(awk '/VmRSS/ {print $2}' "/proc/$zy/status" 2>/dev/null || echo 0)
  gait=$(stat -c %s "$work/gait.json" 2>/dev/null || echo 0)
  awk -v t=$(($(date +%s) - start)) -v rss="$rss" -v gait="$gait" 'BEGIN { printf "%8d %10.1f %8.1f\n", t, rss / 1024, gait / 1048576 }'
  sleep 60
done
wait "$zy" || { echo "long_run_memory: zy-sim ended with $?" >&2; tail -3 "$work/err" >&2; exit 1; }
tail -1 "$work/err"
