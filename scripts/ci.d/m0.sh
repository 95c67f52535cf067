#!/usr/bin/env bash
# The Cortex-M0 image: builds the m0 preset (each image prints its size report
# as it links), checks the image's double arithmetic against IEEE 754 and
# prints the cycle figures of the tick and the kinematics, then checks that the
# tick taken at any instruction of the main loop's pin writes loses no pin
# update (and that the read-modify-write form does lose one). The figures are
# printed, not judged: this fails only if the build, a check or the bench
# itself fails.
set -euo pipefail
cd "$(dirname "$0")/../.."

cmake --preset m0
cmake --build --preset m0
cat build/m0/target/m0/zy_m0.size.txt
echo
bench/m0/check_doubles.py --build build/m0
echo
bench/m0/m0_cycles.py --build build/m0
echo
bench/m0/preemption_check.py --build build/m0
echo
# The emulated core's tests, which need the image built above: they skip
# without it in the host stage, and fail here if it is missing.
cmake --preset host
cmake --build --preset host --target zy_core_tests zy-sim
ZY_REQUIRE_M0_IMAGE=1 ctest --test-dir build/host -L m0 --output-on-failure -j2
echo
bench/m0/core_speed.sh build/host 10
