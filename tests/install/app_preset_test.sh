#!/usr/bin/env bash
# The app preset (scripts/run.sh's build) configures with GoogleTest and Google
# Benchmark out of reach (the preset disables finding them, so a folder that
# still asked for one would fail here) and gives zy-sim, with no test target.
set -euo pipefail
source=$1 build=$2
rm -rf "$build"
cd "$source"
cmake --preset app -B "$build" >"$build.log" 2>&1 || { cat "$build.log"; echo "FAIL: the app preset does not configure"; exit 1; }
failed=0
fail() { echo "FAIL: $*"; failed=1; }
grep -qx 'ZY_BUILD_TESTS:BOOL=OFF' "$build/CMakeCache.txt" || fail "the app preset builds the tests"
targets=$(ninja -C "$build" -t targets all)
grep -q '^zy-sim:' <<<"$targets" || fail "no zy-sim target"
if grep -E '^(zy_[a-z_]*_(tests|bench)|zy_fuzz_[a-z_]*):' <<<"$targets"; then fail "test or bench targets above"; fi
tests=$(ctest --test-dir "$build" -N | grep -c '^ *Test *#' || true)
((tests == 0)) || fail "$tests tests registered"
rm -rf "$build" "$build.log"
exit "$failed"
