// The debugger's end of the line as the session sees it: bytes each way. Who
// owns the connection (io/) implements it; the session owns no descriptor.
#pragma once

#include <string>
#include <string_view>

namespace zy::sim::gdb {

class GdbChannel {
public:
    virtual ~GdbChannel() = default;
    // Waits for bytes from the debugger (the first call waits for it to
    // attach); empty once it has gone.
    virtual std::string receive() = 0;
    // What has come without waiting; empty when nothing has.
    virtual std::string poll() = 0;
    virtual void send(std::string_view bytes) = 0;
    // Lets the debugger go (it detached, or killed the run).
    virtual void close() = 0;
};

}  // namespace zy::sim::gdb
