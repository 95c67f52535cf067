#!/usr/bin/env bash
# zy-sim started with standard error or input closed by its parent: the notes
# must not land in the first file it opens (the scenario's log), and a console
# on a closed standard input ends as at the end of its input.
set -euo pipefail
zy_sim=$1
scenario=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "closed_streams_test: $*" >&2; exit 1; }

"$zy_sim" --fast --script "$scenario" --log "$work/log" 2>&- || fail "a scenario with standard error closed: exit $?"
while IFS= read -r line; do
  [[ "$line" == \{* ]] || fail "the log holds a line that is no result: $line"
done <"$work/log"
grep -q '"summary"' "$work/log" || fail "the log has no summary"

status=0
"$zy_sim" --fast --console --duration 10ms --hci off <&- 2>"$work/err" || status=$?
[ "$status" -eq 0 ] || fail "a console with standard input closed: exit $status: $(cat "$work/err")"
grep -q "console: 0 steps" "$work/err" || fail "the console did not end at its input's end: $(cat "$work/err")"
echo "closed standard streams: notes kept out of the log, the console ends"
