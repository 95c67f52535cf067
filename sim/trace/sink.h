// Where a trace writer's bytes go: the writer forms them and its owner keeps
// them (a file, a buffer in a test). A sink throws to report that it could not.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <span>
#include <string_view>

namespace zy::sim::trace {

using Sink = std::function<void(std::span<const std::uint8_t> bytes)>;

// A sink written from where a throw has nowhere to go (inside the board's
// tick, on the firmware's fiber): its first error waits until the owner asks,
// and after it nothing more is written, so the bytes kept have no gap.
class DeferredErrorSink {
public:
    explicit DeferredErrorSink(Sink sink) : sink_(std::move(sink)) {}

    void write(std::string_view text) noexcept {
        if (error_ || text.empty()) return;
        try {
            sink_(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        } catch (...) {
            error_ = std::current_exception();
        }
    }
    // Throws the sink's first error, if it had one.
    void rethrow_error() const {
        if (error_) std::rethrow_exception(error_);
    }

private:
    Sink sink_;
    std::exception_ptr error_;
};

}  // namespace zy::sim::trace
