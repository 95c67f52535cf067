// Little-endian fields of the board's packets: BLE PDUs on the air and HCI
// packets to and from outside hosts both put the least significant byte first.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

namespace zy::sim {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t get_le16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

inline void put_le16(Bytes& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

inline void append(Bytes& out, std::span<const std::uint8_t> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// Builds a packet field by field.
class ByteWriter {
public:
    ByteWriter& u8(std::uint8_t v) {
        bytes_.push_back(v);
        return *this;
    }
    ByteWriter& u16(std::uint16_t v) {
        put_le16(bytes_, v);
        return *this;
    }
    ByteWriter& u64(std::uint64_t v) {
        for (int i = 0; i < 8; ++i) u8(static_cast<std::uint8_t>(v >> (8 * i)));
        return *this;
    }
    ByteWriter& bytes(std::span<const std::uint8_t> data) {
        append(bytes_, data);
        return *this;
    }
    std::size_t size() const { return bytes_.size(); }
    Bytes take() { return std::move(bytes_); }

private:
    Bytes bytes_;
};

// Reads fields in order; reading past the end is a programming error, since
// every caller checks the length first.
class ByteReader {
public:
    explicit ByteReader(std::span<const std::uint8_t> data) : data_(data) {}

    std::uint8_t u8() { return take(1)[0]; }
    std::uint16_t u16() { return get_le16(take(2), 0); }
    std::uint64_t u64() {
        const auto b = take(8);
        std::uint64_t v = 0;
        for (int i = 7; i >= 0; --i) v = (v << 8) | b[static_cast<std::size_t>(i)];
        return v;
    }
    // A field of N bytes kept in their order, such as a device address.
    template <std::size_t N>
    std::array<std::uint8_t, N> array() {
        const auto b = take(N);
        std::array<std::uint8_t, N> a{};
        std::copy(b.begin(), b.end(), a.begin());
        return a;
    }
    std::span<const std::uint8_t> take(std::size_t n) {
        if (n > data_.size()) throw std::out_of_range("field read past the end of its packet");
        const auto head = data_.first(n);
        data_ = data_.subspan(n);
        return head;
    }
    std::size_t remaining() const { return data_.size(); }

private:
    std::span<const std::uint8_t> data_;
};

}  // namespace zy::sim
