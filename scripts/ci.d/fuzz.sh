#!/usr/bin/env bash
# The coverage-guided targets, briefly: builds the fuzz preset (clang, libFuzzer,
# AddressSanitizer, UndefinedBehaviorSanitizer), replays the seed corpus and
# fuzzes each target for a bounded time from it. Any crash, sanitizer finding
# or broken invariant fails the stage; long runs are bench/fuzz/run.sh's.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${FUZZ_SECONDS:-15}
# The ATT target's central keeps every PDU it received, to check each answer,
# so each input leaves allocations behind on purpose, and libFuzzer would run
# the leak scan after every such input (most of the run's time). Leaks are still looked
# for when the process ends: what is unreachable then is reported.
declare -A flags=([att]=-detect_leaks=0)

cmake --preset fuzz
cmake --build --preset fuzz
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for target in att h4 scenario web http; do
  binary=zy_fuzz_$target
  [ "$target" = scenario ] && binary=zy_fuzz_scenario_parser
  echo "== $target"
  mkdir -p "$work/$target"
  build/fuzz/tests/fuzz/coverage/$binary ${flags[$target]:-} -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$work/" "$work/$target" tests/fuzz/coverage/corpus/$target 2>&1 |
    grep -E '^#[0-9]+[[:space:]]+DONE|^stat::(number_of_executed_units|average_exec_per_sec)|ERROR|violated|threw|runtime error'
done
