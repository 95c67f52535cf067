#!/usr/bin/env bash
# The firmware's coverage on the Cortex-M0 image: zy-sim plays each scenario
# of the suite (tests/app/scenarios/, the one for the body with --physics) on
# the emulated core with --coverage, lcov merges the tracefiles and keeps this
# tree's sources (the toolchain's libraries name files of their own build), and
# genhtml renders build/coverage/html/. Prints the tree's and the firmware's
# line, function and branch coverage; fails only if a run or a tool does. An
# expectation a scenario does not meet on the chip (an exact pulse width that
# a tick's latency moves, as tests/sim/core/differential_test.cpp allows) is
# printed, and its run covers the lines all the same.
set -euo pipefail
cd "$(dirname "$0")/../.."

cmake --preset m0 >/dev/null
cmake --build --preset m0 >/dev/null
cmake --preset host >/dev/null
cmake --build --preset host --target zy-sim

out=build/coverage
rm -rf "$out"
mkdir -p "$out"
lcov=(--rc lcov_branch_coverage=1)
tracefiles=()
for scenario in tests/app/scenarios/*.zy; do
  name=$(basename "$scenario" .zy)
  physics=()
  [[ "$name" == physics_* ]] && physics=(--physics)
  status=0
  build/host/app/zy-sim --quiet --core m0 --elf build/m0/target/m0/zy_m0.elf --fast --script "$scenario" \
    "${physics[@]}" --log "$out/$name.log" --coverage "$out/$name.info" || status=$?
  # 1: an expectation was not met; anything else is a failed run.
  ((status == 0 || status == 1)) || { echo "m0_coverage.sh: zy-sim failed on $scenario ($status)" >&2; exit 1; }
  tracefiles+=(--add-tracefile "$out/$name.info")
done
lcov --quiet "${lcov[@]}" "${tracefiles[@]}" --output-file "$out/scenarios.info"
lcov --quiet "${lcov[@]}" --extract "$out/scenarios.info" "$PWD/*" --output-file "$out/tree.info"
lcov --quiet "${lcov[@]}" --extract "$out/tree.info" "$PWD/firmware/*" --output-file "$out/firmware.info"
genhtml --quiet "${lcov[@]}" --demangle-cpp --title "zy_m0.elf: the scenario suite" --output-directory "$out/html" \
  "$out/tree.info"
echo "== coverage of this tree's sources in zy_m0.elf (build/coverage/html/index.html)"
lcov "${lcov[@]}" --summary "$out/tree.info" 2>&1 | grep -E '^\s+(lines|functions|branches)'
echo "== coverage of firmware/"
lcov "${lcov[@]}" --summary "$out/firmware.info" 2>&1 | grep -E '^\s+(lines|functions|branches)'
