# Fails when a source under DIR includes a header from a folder that lies above
# it in the layers (firmware <- sim <- io <- app), or from the tests, benches or
# the chip build, which nothing they serve may depend on.
#
#   cmake -DDIR=<folder> -DABOVE="io;app;..." -P check_arrows.cmake
if(NOT DIR OR NOT ABOVE)
  message(FATAL_ERROR "check_arrows: give the folder as -DDIR=... and the folders it may not reach as -DABOVE=...")
endif()

list(JOIN ABOVE "|" folders)
set(upward_include "^[ \t]*#[ \t]*include[ \t]*\"((${folders})/[^\"]*)\"")

file(GLOB_RECURSE sources RELATIVE ${DIR} ${DIR}/*.h ${DIR}/*.hpp ${DIR}/*.cpp ${DIR}/*.cc ${DIR}/*.S)
list(SORT sources)
set(found "")
foreach(source IN LISTS sources)
  file(STRINGS ${DIR}/${source} lines)
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(line MATCHES "${upward_include}")
      string(APPEND found "\n  ${source}:${number}: includes \"${CMAKE_MATCH_1}\"")
    endif()
  endforeach()
endforeach()

list(LENGTH sources checked)
if(found)
  message(FATAL_ERROR "${DIR} may not include from ${ABOVE}:${found}")
endif()
message(STATUS "${checked} files under ${DIR}: nothing included from ${ABOVE}")
