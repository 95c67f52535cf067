#!/usr/bin/env bash
# The coverage-guided targets, briefly: builds the fuzz preset (clang, libFuzzer,
# AddressSanitizer, UndefinedBehaviorSanitizer), replays the seed corpus and
# fuzzes each target for a bounded time from it. Any crash, sanitizer finding
# or broken invariant fails the stage; long runs are bench/fuzz/run.sh's.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${FUZZ_SECONDS:-15}
# shellcheck source=tests/fuzz/coverage/targets.sh
source tests/fuzz/coverage/targets.sh

cmake --preset fuzz
cmake --build --preset fuzz
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for target in "${fuzz_targets[@]}"; do
  echo "== $target"
  mkdir -p "$work/$target"
  # shellcheck disable=SC2086  # the flags are words
  build/fuzz/tests/fuzz/coverage/${fuzz_binary[$target]} ${fuzz_flags[$target]} -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$work/" "$work/$target" tests/fuzz/coverage/corpus/$target 2>&1 |
    grep -E '^#[0-9]+[[:space:]]+DONE|^stat::(number_of_executed_units|average_exec_per_sec)|ERROR|violated|threw|runtime error'
done
