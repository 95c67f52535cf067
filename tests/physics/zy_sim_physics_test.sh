#!/usr/bin/env bash
# zy-sim --physics as users run it: the stand-walk-stand scenario meets its
# expectations, the same run gives the same trace byte for byte, and a run
# without --physics writes no body into its trace; its options need it.
set -euo pipefail
zy_sim=$1
scenario=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for run in 1 2; do
  "$zy_sim" --fast --physics --script "$scenario" --log "$work/log$run" --trace "$work/trace$run" \
    --gait-report "$work/gait$run.json" >/dev/null
done
cmp "$work/trace1" "$work/trace2"
cmp "$work/gait1.json" "$work/gait2.json"
grep -q '"body":{"x":' "$work/trace1"
grep -q '"contacts":\[' "$work/trace1"
grep -q '"command":8' "$work/gait1.json"
"$zy_sim" --fast --script "$scenario" --log "$work/log-plain" --trace "$work/trace-plain" >/dev/null && exit 1
grep -q 'the body is simulated only with --physics' "$work/log-plain"
if grep -q '"body"' "$work/trace-plain"; then exit 1; fi
# The physics options are refused without --physics, and a step out of range.
for options in "--gait-report $work/g.json" "--physics-step 500" "--physics --physics-step 20001" \
  "--physics --trace $work/same --gait-report $work/same"; do
  status=0
  # shellcheck disable=SC2086
  "$zy_sim" --fast --duration 1ms --hci off $options >/dev/null 2>&1 || status=$?
  [ "$status" -eq 2 ] || { echo "zy-sim $options: exit $status, not the usage error"; exit 1; }
done
echo "zy-sim --physics: scenario met, traces alike, none without --physics"
