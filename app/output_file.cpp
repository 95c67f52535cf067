#include "app/output_file.h"

namespace zy::app {

OutputFile::OutputFile(const std::filesystem::path& path, std::string_view what)
    : file_(path, what), out_([this](std::span<const std::uint8_t> bytes) { file_.write(bytes); }) {}

void OutputFile::write_line(std::string_view line) {
    // One write a record: however the program stops, SIGKILL included, the file
    // ends with a whole line and lacks at most the one being written.
    pending_.assign(line);
    pending_ += '\n';
    out_.write(pending_);
}

void OutputFile::flush() { out_.rethrow_error(); }

}  // namespace zy::app
