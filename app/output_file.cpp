#include "app/output_file.h"

#include <cstdint>
#include <span>

namespace zy::app {
namespace {

constexpr std::size_t kBlockBytes = std::size_t{1} << 16;

}  // namespace

void OutputFile::write_line(std::string_view line) noexcept {
    try {
        pending_.append(line);
        pending_ += '\n';
    } catch (...) {
        if (!error_) error_ = std::current_exception();
    }
    if (pending_.size() >= kBlockBytes) hand_over();
}

void OutputFile::hand_over() noexcept {
    // After a failed write nothing more is written: the file would have a gap.
    if (!error_ && !pending_.empty()) {
        try {
            file_.write(std::span(reinterpret_cast<const std::uint8_t*>(pending_.data()), pending_.size()));
        } catch (...) {
            error_ = std::current_exception();
        }
    }
    pending_.clear();
}

void OutputFile::flush() {
    hand_over();
    if (error_) std::rethrow_exception(error_);
}

}  // namespace zy::app
