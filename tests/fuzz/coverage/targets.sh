# The coverage-guided targets, one a line: its name (its seeds are in
# tests/fuzz/coverage/corpus/NAME/), its binary in the fuzz build's
# tests/fuzz/coverage/ and the libFuzzer flags it runs with. Sourced (bash) by
# scripts/ci.d/fuzz.sh and bench/fuzz/run.sh.
fuzz_targets=()
declare -A fuzz_binary=() fuzz_flags=()
fuzz_target() {
  fuzz_targets+=("$1")
  fuzz_binary[$1]=$2
  fuzz_flags[$1]=${3:-}
}

# The ATT target's central keeps every PDU it received, to check each answer,
# so each input leaves allocations behind on purpose, and libFuzzer would run
# the leak scan after every such input (most of the run's time). Leaks are
# still looked for when the process ends: what is unreachable then is reported.
fuzz_target att zy_fuzz_att -detect_leaks=0
fuzz_target h4 zy_fuzz_h4
fuzz_target scenario zy_fuzz_scenario_parser
fuzz_target console zy_fuzz_console
fuzz_target elf zy_fuzz_elf_image
fuzz_target web zy_fuzz_web
fuzz_target http zy_fuzz_http
