#!/usr/bin/env bash
# scripts/run.sh installs the app list and nothing the tests, the style check or
# the Cortex-M0 build need; the test command's lists (all of them) hold those too.
set -euo pipefail
source=$1
cd "$source"
failed=0
fail() { echo "FAIL: $*"; failed=1; }

grep -qx 'scripts/install-deps.sh app' scripts/run.sh || fail "scripts/run.sh does not install the app list alone"
grep -qx 'cmake --preset app.*' scripts/run.sh || fail "scripts/run.sh does not configure the app preset"

run=$(scripts/install-deps.sh --print app)
all=$(scripts/install-deps.sh --print)
# Test-only packages, by name: the toolchains, test and bench libraries, the
# decoders the tests judge recordings with, the formatter and linter.
test_only='arm-none-eabi|^libgtest|^libgmock|^libbenchmark|^sigrok-cli$|^gtkwave$|^tshark$|^clang|^debootstrap$'
while read -r package; do
  fail "the run path installs the test-only package $package"
done < <(grep -E "$test_only" <<<"$run" || true)
for needed in g++ cmake libcli11-dev nlohmann-json3-dev libboost-dev libboost-context-dev; do
  grep -qx -- "$needed" <<<"$run" || fail "the run path misses $needed"
done
# What the run path installs, the test path does too.
while read -r package; do
  grep -qx -- "$package" <<<"$all" || fail "the test path misses $package of the run path"
done <<<"$run"
for needed in gcc-arm-none-eabi libgtest-dev sigrok-cli tshark clang-tidy; do
  grep -qx -- "$needed" <<<"$all" || fail "the test path misses $needed"
done
if scripts/install-deps.sh --print no-such-list >/dev/null 2>&1; then fail "an unknown list name is accepted"; fi

((failed == 0)) && echo "run path: $(wc -l <<<"$run") packages, test path: $(wc -l <<<"$all")"
exit "$failed"
