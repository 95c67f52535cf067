// zy-sim --gdb: the debugger's port, the session on the emulated core, the
// board's monitor commands (virtual time, the robot's state) and, when only
// the run itself drives the board, checkpoints to go back to.
#pragma once

#include <boost/asio/io_context.hpp>

#include <functional>
#include <optional>

#include "app/options.h"
#include "app/standard_streams.h"
#include "io/checkpoint_forks.h"
#include "io/gdb_port.h"
#include "sim/board.h"
#include "sim/core/emulated_firmware.h"
#include "sim/gdb/gdb_session.h"

namespace zy::app {

// Why a run cannot go back: an outside party drives it (an HCI host, the page,
// typed steps). Empty when it can.
std::string why_no_going_back(const Options& options);

class Debugger {
public:
    // Listens at options.gdb (which must be set) and says where; throws
    // std::runtime_error when the port cannot be had.
    Debugger(boost::asio::io_context& io, const Options& options, StandardStreams& streams);

    // The core to debug, once the board has made it: the session starts, and
    // the core waits at its first instruction for the debugger.
    void attach(sim::core::EmulatedFirmware& firmware, sim::Board& board);
    // The run's outputs are open: checkpoints may be kept from now on.
    void arm() { history_.arm(); }
    // Called whenever the debugger lets the core run on.
    void on_resume(std::function<void()> resumed) { resumed_ = std::move(resumed); }
    // The run is over: a debugger waiting for the core is told.
    void run_ended(int exit_code);

private:
    StandardStreams& streams_;
    io::GdbPort port_;
    io::CheckpointForks history_;
    std::optional<sim::gdb::GdbSession> session_;
    std::function<void()> resumed_;
};

}  // namespace zy::app
