// Little-endian byte building and reading for HCI packets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

#include "sim/ble/bytes.h"
#include "sim/ble/link.h"

namespace zy::sim::hci {

// Collects packet fields in wire order. The append methods return the writer itself, so a whole
// packet can be written as one chained expression that ends in take().
class ByteWriter {
public:
    ByteWriter& u8(std::uint8_t v) {
        bytes_.push_back(v);
        return *this;
    }
    // Low byte first: 0x1234 is appended as 0x34, 0x12.
    ByteWriter& u16(std::uint16_t v) { return u8(static_cast<std::uint8_t>(v)).u8(static_cast<std::uint8_t>(v >> 8)); }
    ByteWriter& u64(std::uint64_t v) {
        for (int i = 0; i < 8; ++i) u8(static_cast<std::uint8_t>(v >> (8 * i)));
        return *this;
    }
    ByteWriter& bytes(std::span<const std::uint8_t> data) {
        bytes_.insert(bytes_.end(), data.begin(), data.end());
        return *this;
    }
    std::size_t size() const { return bytes_.size(); }
    // Moves the buffer out instead of copying it, so call this last, once the packet is finished.
    std::vector<std::uint8_t> take() { return std::move(bytes_); }

private:
    std::vector<std::uint8_t> bytes_;
};

// Reads fields in order; reading past the end is a programming error, since
// every caller checks the length first.
class ByteReader {
public:
    explicit ByteReader(std::span<const std::uint8_t> data) : data_(data) {}

    std::uint8_t u8() { return take(1)[0]; }
    std::uint16_t u16() { return ble::get_le16(take(2), 0); }
    std::uint64_t u64() {
        const auto b = take(8);
        std::uint64_t v = 0;
        // Starts at the most significant byte, b[7], and shifts it up as lower bytes follow, which
        // undoes the order ByteWriter::u64 writes.
        for (int i = 7; i >= 0; --i) v = (v << 8) | b[static_cast<std::size_t>(i)];
        return v;
    }
    ble::BdAddr address() {
        const auto b = take(6);
        ble::BdAddr a{};
        std::copy(b.begin(), b.end(), a.begin());
        return a;
    }
    std::span<const std::uint8_t> take(std::size_t n) {
        // Checked before data_ moves, so a read that throws leaves the reader where it was.
        if (n > data_.size()) throw std::out_of_range("HCI field read past the end of its packet");
        const auto head = data_.first(n);
        // The returned span is a view of the caller's packet, not a copy, and is valid just as
        // long as that packet.
        data_ = data_.subspan(n);
        return head;
    }
    std::size_t remaining() const { return data_.size(); }

private:
    std::span<const std::uint8_t> data_;
};

}  // namespace zy::sim::hci
