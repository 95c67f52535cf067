// The seeded source of hostile input: the same seed gives the same bytes on
// every run and every standard library (only mt19937's raw output is used).
#pragma once

#include <array>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "sim/bytes.h"
#include "tests/support/hex.h"

namespace zy::fuzz {

using sim::Bytes;
using sim::put_le16;

class Random {
public:
    explicit Random(std::uint32_t seed) : engine_(seed) {}

    // A number in [0, bound).
    std::uint32_t below(std::uint32_t bound) { return bound == 0 ? 0 : static_cast<std::uint32_t>(engine_() % bound); }
    std::uint32_t between(std::uint32_t low, std::uint32_t high) { return low + below(high - low + 1); }
    bool percent(std::uint32_t chance) { return below(100) < chance; }
    std::uint8_t byte() { return static_cast<std::uint8_t>(engine_()); }
    std::uint16_t u16() { return static_cast<std::uint16_t>(engine_()); }
    Bytes bytes(std::size_t count) {
        Bytes out(count);
        for (auto& b : out) b = byte();
        return out;
    }
    template <typename T, std::size_t N>
    T pick(const std::array<T, N>& choices) {
        return choices[below(static_cast<std::uint32_t>(N))];
    }

    // A damaged copy: flipped bits, a cut, or bytes added at the end.
    Bytes mutate(Bytes data) {
        switch (below(3)) {
        case 0:
            for (std::uint32_t n = between(1, 3); n > 0 && !data.empty(); --n)
                data[below(static_cast<std::uint32_t>(data.size()))] ^= static_cast<std::uint8_t>(1u << below(8));
            break;
        case 1: data.resize(below(static_cast<std::uint32_t>(data.size()) + 1)); break;
        default: {
            const Bytes tail = bytes(between(1, 12));
            data.insert(data.end(), tail.begin(), tail.end());
        }
        }
        return data;
    }

private:
    std::mt19937 engine_;
};

using test::hex;

}  // namespace zy::fuzz
