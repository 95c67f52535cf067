/*
 * Turns a byte stream into remote-protocol events and payloads back into frames, with the hex
 * conversions that packet contents need. The decoder is a state machine fed one byte at a time, so
 * a packet may arrive in pieces of any size. Its payload, running sum and first checksum digit
 * carry over between calls. Both directions sum the bytes as they travel, escapes included.
 */
#include "sim/gdb/rsp_framing.h"

#include <charconv>

namespace zy::sim::gdb {
namespace {

constexpr char kEscape = '}';
constexpr char kEscapeXor = 0x20;

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

constexpr std::string_view kDigits = "0123456789abcdef";

}  // namespace

std::optional<RspEvent> RspDecoder::feed(char byte) {
    switch (state_) {
    case State::Idle:
        // Counts as an interrupt only between packets; inside a payload the same byte is data.
        if (byte == kInterruptByte) return RspEvent{RspEvent::Kind::Interrupt, {}};
        if (byte == '$') {
            state_ = State::Payload;
            payload_.clear();
            sum_ = 0;
        }
        return std::nullopt;
    case State::Payload:
        if (byte == '#') {
            state_ = State::Checksum1;
            return std::nullopt;
        }
        // Added before unescaping, because the checksum covers the escape byte and the altered
        // byte after it.
        sum_ = static_cast<std::uint8_t>(sum_ + static_cast<std::uint8_t>(byte));
        if (byte == kEscape) {
            state_ = State::Escaped;
        } else {
            payload_ += byte;
        }
        return std::nullopt;
    case State::Escaped:
        sum_ = static_cast<std::uint8_t>(sum_ + static_cast<std::uint8_t>(byte));
        payload_ += static_cast<char>(byte ^ kEscapeXor);
        state_ = State::Payload;
        return std::nullopt;
    case State::Checksum1:
        received_sum_ = hex_digit(byte) << 4;
        // Remembered until the second digit has been consumed, so that digit is not taken for a
        // byte between packets.
        bad_digit_ = hex_digit(byte) < 0;
        state_ = State::Checksum2;
        return std::nullopt;
    case State::Checksum2: {
        state_ = State::Idle;
        const int low = hex_digit(byte);
        if (bad_digit_ || low < 0 || (received_sum_ | low) != sum_) return RspEvent{RspEvent::Kind::BadChecksum, {}};
        return RspEvent{RspEvent::Kind::Packet, std::move(payload_)};
    }
    }
    return std::nullopt;
}

std::string frame_packet(std::string_view payload) {
    std::string framed = "$";
    std::uint8_t sum = 0;
    for (const char c : payload) {
        // An unescaped '*' in a reply would mean run-length encoding to the debugger. Escaped,
        // 0x2A goes out as 0x7D 0x0A and adds 0x87 to the sum.
        if (c == '#' || c == '$' || c == kEscape || c == '*') {
            framed += kEscape;
            sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(kEscape));
            const char escaped = static_cast<char>(c ^ kEscapeXor);
            framed += escaped;
            sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(escaped));
        } else {
            framed += c;
            sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
        }
    }
    framed += '#';
    // For "OK" the sum is 0x4F + 0x4B = 0x9A, giving "$OK#9a".
    framed += kDigits[sum >> 4];
    framed += kDigits[sum & 0xF];
    return framed;
}

std::string to_hex(std::string_view bytes) {
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        // Where char is signed, a byte from 0x80 up would otherwise give a negative index.
        const auto byte = static_cast<std::uint8_t>(c);
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0xF];
    }
    return hex;
}

std::optional<std::string> from_hex(std::string_view hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    std::string bytes;
    bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = hex_digit(hex[i]);
        const int low = hex_digit(hex[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes += static_cast<char>((high << 4) | low);
    }
    return bytes;
}

std::optional<std::uint64_t> parse_hex_number(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    // The whole text must be digits: "10,4" stops at the comma and is refused, as is a value
    // beyond 64 bits.
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace zy::sim::gdb
