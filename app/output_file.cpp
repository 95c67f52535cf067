#include "app/output_file.h"

namespace zy::app {
namespace {

constexpr std::size_t kBlockBytes = std::size_t{1} << 16;

}  // namespace

OutputFile::OutputFile(const std::filesystem::path& path, std::string_view what)
    : file_(path, what), out_([this](std::span<const std::uint8_t> bytes) { file_.write(bytes); }) {
    pending_.reserve(kBlockBytes);
}

void OutputFile::write_line(std::string_view line) {
    // Whole blocks of whole lines.
    if (pending_.size() + line.size() + 1 > kBlockBytes) hand_over();
    pending_.append(line);
    pending_ += '\n';
}

void OutputFile::hand_over() noexcept {
    out_.write(pending_);
    pending_.clear();
}

void OutputFile::flush() {
    hand_over();
    out_.rethrow_error();
}

}  // namespace zy::app
