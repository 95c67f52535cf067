// Where the emulated core's cycles go, pass by pass: the firmware's own
// cycles of each main-loop pass (the pass less its modelled BLE time and the
// tick handlers that preempted it), as a histogram and the long passes (those
// that run the kinematics).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace zy::sim::core {

struct CpuProfile {
    // Bucket k holds passes of 2^k up to 2^(k+1) - 1 cycles; bucket 0 also holds 0.
    static constexpr std::size_t kBuckets = 32;
    // A pass this long runs more than the dispatcher's bookkeeping: IK_Calc.
    static constexpr std::uint64_t kLongPassCycles = 20'000;
    static constexpr std::size_t kLongPassesKept = 1000;

    struct LongPass {
        std::uint64_t pass;
        std::uint64_t cycles;
    };

    std::array<std::uint64_t, kBuckets> histogram{};
    std::uint64_t passes = 0;
    std::uint64_t cycles = 0;
    std::uint64_t max = 0;
    std::uint64_t long_pass_count = 0;
    std::vector<LongPass> long_passes;  // the first kLongPassesKept

    void add(std::uint64_t pass, std::uint64_t pass_cycles) {
        std::size_t bucket = 0;
        while (bucket + 1 < kBuckets && (pass_cycles >> (bucket + 1)) != 0) ++bucket;
        ++histogram[bucket];
        ++passes;
        cycles += pass_cycles;
        if (pass_cycles > max) max = pass_cycles;
        if (pass_cycles < kLongPassCycles) return;
        ++long_pass_count;
        if (long_passes.size() < kLongPassesKept) long_passes.push_back({pass, pass_cycles});
    }
};

}  // namespace zy::sim::core
