// Counts the HCI commands in a host's H4 stream and the events that answer
// them, framed independently of the session under test: each command is
// answered by exactly one Command Complete or Command Status.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "sim/hci/h4_framer.h"

namespace zy::fuzz {

class HciPacketCounter {
public:
    // `acl_limit`: the data length above which the receiving side refuses an ACL packet.
    explicit HciPacketCounter(std::size_t acl_limit)
        : framer_([acl_limit](std::size_t length) -> std::optional<std::string> {
              if (length > acl_limit) return "oversized";
              return std::nullopt;
          }) {}

    // Takes the next bytes; `on_packet` (optional) sees each whole packet.
    void feed(std::span<const std::uint8_t> bytes,
              const std::function<void(std::span<const std::uint8_t>)>& on_packet = {}) {
        (void)framer_.feed(bytes, [&](std::span<const std::uint8_t> packet) -> std::optional<std::string> {
            if (packet[0] == kCommandPacket) ++commands_;
            if (packet[0] == kEventPacket && packet.size() > 1 &&
                (packet[1] == kCommandComplete || packet[1] == kCommandStatus))
                ++command_answers_;
            if (on_packet) on_packet(packet);
            return std::nullopt;
        });
    }
    std::uint64_t commands() const { return commands_; }
    std::uint64_t command_answers() const { return command_answers_; }

private:
    static constexpr std::uint8_t kCommandPacket = 0x01;
    static constexpr std::uint8_t kEventPacket = 0x04;
    static constexpr std::uint8_t kCommandComplete = 0x0E;
    static constexpr std::uint8_t kCommandStatus = 0x0F;

    sim::hci::H4Framer framer_;
    std::uint64_t commands_ = 0;
    std::uint64_t command_answers_ = 0;
};

}  // namespace zy::fuzz
