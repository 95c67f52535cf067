#!/usr/bin/env bash
# Long runs of the coverage-guided targets: N executions each (default ten
# million), from the committed seeds plus what earlier runs found (kept in
# build/fuzz/corpus/). Prints, per target: executions, executions a second,
# libFuzzer's coverage figures (cov: edges, ft: features), the corpus size,
# crashes and sanitizer findings. Findings are kept in build/fuzz/findings/.
#   bench/fuzz/run.sh [executions] [target...]    targets: tests/fuzz/coverage/targets.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
# shellcheck source=tests/fuzz/coverage/targets.sh
source tests/fuzz/coverage/targets.sh
runs=${1:-10000000}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${fuzz_targets[@]}")
for target in "${targets[@]}"; do
  [ -n "${fuzz_binary[$target]:-}" ] || { echo "run.sh: no fuzz target $target (${fuzz_targets[*]})" >&2; exit 2; }
done

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"${JOBS:-8}" >/dev/null

printf '%-9s %12s %9s %6s %7s %7s %8s %s\n' target executions execs/s cov ft corpus crashes sanitizer
for target in "${targets[@]}"; do
  corpus=build/fuzz/corpus/$target findings=build/fuzz/findings/$target log=build/fuzz/$target.log
  mkdir -p "$corpus" "$findings"
  cp -n tests/fuzz/coverage/corpus/"$target"/* "$corpus"/
  # shellcheck disable=SC2086  # the flags are words
  build/fuzz/tests/fuzz/coverage/"${fuzz_binary[$target]}" ${fuzz_flags[$target]} -runs="$runs" -print_final_stats=1 \
    -artifact_prefix="$findings"/ "$corpus" >"$log" 2>&1 || true
  last=$(grep -E '^#[0-9]+' "$log" | tail -1)
  field() { sed -nE "s/.* $1: ([0-9a-zA-Z/]+).*/\\1/p" <<<"$last"; }
  stat() { sed -nE "s/^stat::$1: *([0-9]+)/\\1/p" "$log"; }
  crashes=$(find "$findings" -type f | wc -l)
  sanitizer=$(grep -cE 'ERROR: (AddressSanitizer|LeakSanitizer)|runtime error:|invariant violated|threw other' "$log" || true)
  printf '%-9s %12s %9s %6s %7s %7s %8s %s\n' "$target" "$(stat number_of_executed_units)" \
    "$(stat average_exec_per_sec)" "$(field cov)" "$(field ft)" "$(field corp)" "$crashes" "$sanitizer"
done
