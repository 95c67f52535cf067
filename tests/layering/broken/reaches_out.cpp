// What the layering check must catch: a descriptor header and a wall clock.
#include <sys/socket.h>
#include "boost/asio/io_context.hpp"

auto now() { return std::chrono::steady_clock::now(); }
