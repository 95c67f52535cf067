// A record's bytes from its parts, as a tool that writes or edits one would
// make them: for the tests of the format and of replays.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "app/run_record.h"

namespace zy::app::testing {

inline std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The header, then each input stamped with its time since the one before.
inline std::vector<std::uint8_t> encode_record(const RunSettings& settings, std::span<const RecordedInput> inputs) {
    std::vector<std::uint8_t> bytes = encode_header(settings);
    sim::TimePoint previous{};
    for (const RecordedInput& input : inputs) {
        encode_input(bytes, input.time - previous, input.kind, bytes_of(input.data));
        previous = input.time;
    }
    return bytes;
}

}  // namespace zy::app::testing
