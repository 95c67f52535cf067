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

include(${CMAKE_CURRENT_LIST_DIR}/matching_lines.cmake)
matching_lines(${DIR} found checked "${forbidden_include}" "includes <" ">" "${forbidden_clock}" "uses " "")
if(found)
  message(FATAL_ERROR "${DIR} must stay deterministic (no descriptors, sockets, terminals, polling or wall clock; "
                      "those belong in io/):${found}")
endif()
message(STATUS "${checked} files under ${DIR}: no descriptor, socket, terminal, poll or wall clock")
