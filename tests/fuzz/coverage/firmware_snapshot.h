// The firmware's variables at one moment, put back between fuzz inputs: far
// cheaper than a fresh board (a 4 MiB fiber stack and the start-up each time),
// and it makes each input start from the same robot.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "sim/firmware_state.h"

namespace zy::fuzz {

class FirmwareSnapshot {
public:
    FirmwareSnapshot() {
        for (const sim::FirmwareRegion& region : sim::firmware_regions())
            values_.emplace_back(region.data, region.data + region.size);
    }

    void restore() const {
        auto value = values_.begin();
        for (const sim::FirmwareRegion& region : sim::firmware_regions()) {
            std::copy(value->begin(), value->end(), region.data);
            ++value;
        }
    }

private:
    std::vector<std::vector<std::byte>> values_;
};

}  // namespace zy::fuzz
