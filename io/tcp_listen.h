// A TCP acceptor opened, bound and listening at one local endpoint, with a
// clear error that names the server and the step that failed.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <stdexcept>
#include <string>

namespace zy::io {

// Throws std::runtime_error "WHERE: cannot bind: Address already in use" and the like.
inline void listen_at(boost::asio::ip::tcp::acceptor& acceptor, const boost::asio::ip::tcp::endpoint& local,
                      const std::string& where, int backlog) {
    using tcp = boost::asio::ip::tcp;
    boost::system::error_code error;
    const auto check = [&](const char* what) {
        if (error) throw std::runtime_error(where + ": " + what + ": " + error.message());
    };
    acceptor.open(local.protocol(), error);
    check("cannot create a socket");
    acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    check("cannot reuse the address");
    acceptor.bind(local, error);
    check("cannot bind");
    acceptor.listen(backlog, error);
    check("cannot listen");
}

}  // namespace zy::io
