#!/usr/bin/env bash
# A trace that meets a full disk (here the file size limit of `ulimit -f`, which
# makes write(2) stop part way as a full disk does) must still end with a whole
# line, and the run must say why it stopped.
set -euo pipefail
zy_sim=$1
scenario=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
(
  trap '' XFSZ  # the limit's signal would end zy-sim before write(2) could fail
  ulimit -f 8   # 8 KB: the trace is some hundred KB
  exec "$zy_sim" --quiet --fast --physics --script "$scenario" --log /dev/null --trace "$work/trace"
) 2>"$work/err" || status=$?
[ "$status" -eq 3 ] || { echo "full_disk_test: exit $status, not 3: $(cat "$work/err")" >&2; exit 1; }
grep -q "trace: cannot write" "$work/err" || { echo "full_disk_test: no reason given" >&2; exit 1; }
[ "$(tail -c 1 "$work/trace" | od -An -c | tr -d ' ')" = '\n' ] ||
  { echo "full_disk_test: the trace ends in the middle of a line" >&2; exit 1; }
while IFS= read -r line; do
  [[ "$line" == \{*\} ]] || { echo "full_disk_test: a cut line: $line" >&2; exit 1; }
done <"$work/trace"
echo "a full disk: the trace ends with a whole line"
