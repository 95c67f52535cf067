// Where the debugger attaches (zy-sim --gdb): a TCP port whose one connection
// carries the GDB remote protocol to the session (sim/gdb). The session talks
// only while the core stands, which holds the whole run, so the connection is
// read and written directly, outside the io_context: while the core stands
// nothing else of the outside world is served.
#pragma once

#include <boost/asio/io_context.hpp>

#include <string>
#include <string_view>

#include "io/tcp_endpoint.h"
#include "io/tcp_listen.h"
#include "io/unique_fd.h"
#include "sim/gdb/gdb_channel.h"

namespace zy::io {

class GdbPort final : public sim::gdb::GdbChannel {
public:
    // Listens at once; throws std::runtime_error "GDB server at ...: <reason>".
    GdbPort(boost::asio::io_context& io, const TcpEndpoint& endpoint);

    const TcpListener& listener() const { return listener_; }
    // The connection's descriptor, -1 before the debugger attaches.
    int connection() const { return connection_.get(); }

    std::string receive() override;
    std::string poll() override;
    void send(std::string_view bytes) override;
    void close() override;

private:
    TcpListener listener_;
    UniqueFd connection_;
    bool gone_ = false;  // the debugger has let go: no second one is waited for
};

}  // namespace zy::io
