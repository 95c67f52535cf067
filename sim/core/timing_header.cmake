# Writes the Cortex-M0 timing table (bench/m0/m0_timing.tsv) as a C++ header:
# one constexpr per instruction class, so the emulated core and the Python
# cycle bench price instructions from the same figures.
# cmake -DTABLE=<tsv> -DOUTPUT=<header> -P timing_header.cmake
file(STRINGS ${TABLE} lines)
set(body "")
foreach(line IN LISTS lines)
  if(line MATCHES "^#" OR line STREQUAL "")
    continue()
  endif()
  if(NOT line MATCHES "^([a-z_]+)\t([0-9]+)\t(.*)$")
    message(FATAL_ERROR "${TABLE}: not a timing row: '${line}'")
  endif()
  string(APPEND body "inline constexpr std::uint32_t ${CMAKE_MATCH_1} = ${CMAKE_MATCH_2};  // ${CMAKE_MATCH_3}\n")
endforeach()
file(WRITE ${OUTPUT}.tmp
  "// Generated from bench/m0/m0_timing.tsv; do not edit.\n#pragma once\n\n#include <cstdint>\n\n"
  "namespace zy::sim::core::timing {\n\n${body}\n}  // namespace zy::sim::core::timing\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
