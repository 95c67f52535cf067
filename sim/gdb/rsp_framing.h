// The framing of GDB's remote protocol: packets "$payload#cs" with their
// checksum (the sum of the payload's bytes, modulo 256, in two hex digits),
// the acknowledgements '+' and '-', and the interrupt byte 0x03 that the
// debugger sends while the target runs. Bytes in, events out; no I/O.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zy::sim::gdb {

inline constexpr char kInterruptByte = '\x03';

struct RspEvent {
    enum class Kind : std::uint8_t { Packet, BadChecksum, Interrupt };
    Kind kind;
    std::string payload;  // Packet: unescaped
};

class RspDecoder {
public:
    // The event that `byte` completes, if any. Acknowledgements and bytes
    // between packets are dropped.
    std::optional<RspEvent> feed(char byte);
    // Whether a packet has begun and not ended.
    bool inside_packet() const { return state_ != State::Idle; }

private:
    enum class State : std::uint8_t { Idle, Payload, Escaped, Checksum1, Checksum2 };
    State state_ = State::Idle;
    std::string payload_;
    std::uint8_t sum_ = 0;
    int received_sum_ = 0;
    bool bad_digit_ = false;
};

// "$payload#cs", with '#', '$', '}' and '*' escaped.
std::string frame_packet(std::string_view payload);

// Bytes as two lowercase hex digits each, and back (nullopt for a bad digit or an odd length).
std::string to_hex(std::string_view bytes);
std::optional<std::string> from_hex(std::string_view hex);
// A hex number as the protocol writes addresses and lengths.
std::optional<std::uint64_t> parse_hex_number(std::string_view text);

}  // namespace zy::sim::gdb
