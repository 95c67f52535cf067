#!/usr/bin/env bash
# zy-sim --physics as users run it: the stand-walk-stand scenario meets its
# expectations, each counted; body expectations that fail are counted and told
# like any other; the same run gives the same trace byte for byte, and a run
# without --physics writes no body into its trace; its options need it.
set -euo pipefail
zy_sim=$1
scenario=$2
junit_schema=$3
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
expectations=$(grep -c '^expect ' "$scenario")
summary=$(tail -n 1 "$work/log1" | jq -c '.summary | [.expectations, .met, .failed, .result]')
[ "$summary" = "[$expectations,$expectations,0,\"pass\"]" ] || { echo "summary $summary: not $expectations met"; exit 1; }

# A failing body expectation, a passing one and another failing: each counted
# once, each a JUnit case, the failures told with what was expected and got.
cd "$work"
printf 'connect\nexpect body.z > 5\nexpect upright\nexpect command walk\n' >body.zy
status=0
"$zy_sim" --fast --quiet --physics --script body.zy --log body.log --junit body.xml 2>body.err || status=$?
[ "$status" -eq 1 ] || { echo "a failing body expectation: exit $status"; cat body.err; exit 1; }
summary=$(tail -n 1 body.log | jq -c '.summary | [.steps, .expectations, .met, .failed, .result]')
[ "$summary" = '[4,3,1,2,"fail"]' ] || { echo "body.zy summary: $summary"; exit 1; }
[ "$(jq -c 'select(.line == 2) | [.result, .expected, (.actual | type)]' body.log)" = '["not met","> 5","number"]' ]
grep -Eq '^body\.zy:2: expect body\.z > 5: expected > 5 m, got 0\.0[0-9]+ m$' body.err || { cat body.err; exit 1; }
grep -Fqx 'body.zy:4: expect command walk: expected 8, got 2' body.err || { cat body.err; exit 1; }
[ "$(grep -c '^body\.zy:' body.err)" -eq 2 ] || { cat body.err; exit 1; }
xmllint --noout --schema "$junit_schema" body.xml
[ "$(grep -c '<testcase ' body.xml)" -eq 3 ] || { cat body.xml; exit 1; }
grep -q '<testsuite name="body.zy" tests="3" failures="2"' body.xml || { cat body.xml; exit 1; }
grep -Eq '<failure message="expected &gt; 5 m, got 0\.0[0-9]+ m" type="expectation not met">' body.xml ||
  { cat body.xml; exit 1; }
grep -q '<testcase classname="zy-sim.body" name="body.zy:3: expect upright" time="0.000000"/>' body.xml ||
  { cat body.xml; exit 1; }
cd - >/dev/null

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
