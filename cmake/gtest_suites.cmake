# zy_gtest_suite(TARGET SOURCES ... LIBRARIES ... [RUNS_ZY_SIM] [DEFINITIONS ...] [PREFIX P] [PROPERTIES ...])
# A GoogleTest program linked with gtest_main, each of its cases a CTest test (P<Suite.Case> with a PREFIX) with
# the PROPERTIES given (TIMEOUT, LABELS, ...). RUNS_ZY_SIM: the cases run zy-sim as users do, so it is built first,
# and they find it and the scenarios of tests/app at ZY_SIM_PATH and ZY_SCENARIOS_DIR.
function(zy_gtest_suite target)
  cmake_parse_arguments(PARSE_ARGV 1 suite "RUNS_ZY_SIM" "PREFIX" "SOURCES;LIBRARIES;DEFINITIONS;PROPERTIES")
  add_executable(${target} ${suite_SOURCES})
  target_link_libraries(${target} PRIVATE ${suite_LIBRARIES} GTest::gtest_main)
  if(suite_RUNS_ZY_SIM)
    list(APPEND suite_DEFINITIONS ZY_SIM_PATH="$<TARGET_FILE:zy-sim>"
                                  ZY_SCENARIOS_DIR="${PROJECT_SOURCE_DIR}/tests/app/scenarios")
    add_dependencies(${target} zy-sim)
  endif()
  target_compile_definitions(${target} PRIVATE ${suite_DEFINITIONS})
  set(discovery DISCOVERY_TIMEOUT 30)
  if(suite_PREFIX)
    list(APPEND discovery TEST_PREFIX ${suite_PREFIX})
  endif()
  if(suite_PROPERTIES)
    list(APPEND discovery PROPERTIES ${suite_PROPERTIES})
  endif()
  gtest_discover_tests(${target} ${discovery})
endfunction()
