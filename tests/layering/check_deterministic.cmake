# Fails when a source under DIR reaches for the outside world: the headers of
# descriptors, sockets, terminals and polling, Boost.Asio, or a clock that reads
# the wall (the board's only time is its virtual clock). Everything that waits
# on the world belongs in io/.
#
#   cmake -DDIR=<folder> -P check_deterministic.cmake
if(NOT DIR)
  message(FATAL_ERROR "check_deterministic: give the folder to check as -DDIR=...")
endif()

set(forbidden_include
    "^[ \t]*#[ \t]*include[ \t]*[<\"](poll\\.h|unistd\\.h|fcntl\\.h|termios\\.h|pty\\.h|netdb\\.h|time\\.h|ctime|sys/[^>\"]*|netinet/[^>\"]*|arpa/[^>\"]*|boost/asio[^>\"]*|boost/beast[^>\"]*)[>\"]")
set(forbidden_clock
    "(steady_clock|system_clock|high_resolution_clock|utc_clock|tai_clock|gps_clock|file_clock|clock_gettime|gettimeofday)")

file(GLOB_RECURSE sources RELATIVE ${DIR} ${DIR}/*.h ${DIR}/*.hpp ${DIR}/*.cpp ${DIR}/*.cc)
list(SORT sources)
set(found "")
foreach(source IN LISTS sources)
  file(STRINGS ${DIR}/${source} lines)
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(line MATCHES "${forbidden_include}")
      string(APPEND found "\n  ${source}:${number}: includes <${CMAKE_MATCH_1}>")
    elseif(line MATCHES "${forbidden_clock}")
      string(APPEND found "\n  ${source}:${number}: uses ${CMAKE_MATCH_1}")
    endif()
  endforeach()
endforeach()

list(LENGTH sources checked)
if(found)
  message(FATAL_ERROR "${DIR} must stay deterministic (no descriptors, sockets, terminals, polling or wall clock; "
                      "those belong in io/):${found}")
endif()
message(STATUS "${checked} files under ${DIR}: no descriptor, socket, terminal, poll or wall clock")
