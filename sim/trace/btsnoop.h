// HCI packets in btsnoop format with the H4 datalink (1002), as Wireshark,
// tshark and btmon read it. Each record reaches the file with one write, so a
// log is complete up to the last packet however the program stops.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>

#include "sim/virtual_time.h"

namespace zy::sim::trace {

enum class HciDirection : std::uint8_t { HostToController, ControllerToHost };

class BtsnoopWriter {
public:
    // Virtual time `kReset` is logged as `origin`.
    explicit BtsnoopWriter(const std::filesystem::path& path,
                           std::chrono::system_clock::time_point origin = std::chrono::system_clock::now());
    ~BtsnoopWriter();
    BtsnoopWriter(const BtsnoopWriter&) = delete;
    BtsnoopWriter& operator=(const BtsnoopWriter&) = delete;

    // One H4 packet, type byte first, at virtual time `time`.
    void record(HciDirection direction, TimePoint time, std::span<const std::uint8_t> h4_packet);

    const std::filesystem::path& path() const { return path_; }

private:
    void write_all(std::span<const std::uint8_t> bytes);

    std::filesystem::path path_;
    std::int64_t origin_us_;  // microseconds since 1970
    int fd_ = -1;
};

}  // namespace zy::sim::trace
