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

include(${CMAKE_CURRENT_LIST_DIR}/matching_lines.cmake)
matching_lines(${DIR} found checked "${upward_include}" "includes \"" "\"")
if(found)
  message(FATAL_ERROR "${DIR} may not include from ${ABOVE}:${found}")
endif()
message(STATUS "${checked} files under ${DIR}: nothing included from ${ABOVE}")
