// Lines that an outside peer's input causes (a host's malformed packets, say):
// at most a few a second of wall time reach the log, so a flood of bad input
// cannot flood the console; the rest are counted, and the count is said once
// that second is over, or when its owner asks (when the peer goes).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace zy::io {

class RateLimitedLog {
public:
    using Clock = std::chrono::steady_clock;

    RateLimitedLog(std::function<void(std::string_view)> out, std::string about, int per_second = 10)
        : out_(std::move(out)), about_(std::move(about)), per_second_(per_second) {}
    RateLimitedLog(const RateLimitedLog&) = delete;
    RateLimitedLog& operator=(const RateLimitedLog&) = delete;

    void operator()(std::string_view line) {
        if (const auto now = Clock::now(); now - window_start_ >= std::chrono::seconds(1)) {
            report_suppressed();
            window_start_ = now;
            shown_ = 0;
        }
        if (shown_ < per_second_) {
            ++shown_;
            out_(line);
        } else {
            ++suppressed_;
        }
    }

    // Says how many lines were held back since the last count, if any.
    void report_suppressed() {
        if (suppressed_ == 0) return;
        out_(about_ + ": " + std::to_string(suppressed_) + " more lines like these suppressed");
        suppressed_ = 0;
    }

private:
    std::function<void(std::string_view)> out_;
    std::string about_;
    int per_second_;
    Clock::time_point window_start_{};
    int shown_ = 0;
    std::uint64_t suppressed_ = 0;
};

}  // namespace zy::io
