/*
 * Opens a file, or a duplicate of standard output, and writes whole byte spans to it without
 * buffering in the program.
 */
#include "io/record_file.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace zy::io {

namespace {

int open_for_records(const std::filesystem::path& path) {
    // A duplicate, so that closing fd_ leaves the program's own standard output open.
    if (is_standard_output(path)) return ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

}  // namespace

RecordFile::RecordFile(const std::filesystem::path& path, std::string_view what)
    : fd_(open_for_records(path)), what_(what), path_(display_name(path)) {
    if (!fd_) throw std::runtime_error(what_ + ": cannot create " + path_ + ": " + std::strerror(errno));
}

void RecordFile::write(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
        if (n < 0) {
            // Interrupted before anything was written: try the same bytes again.
            if (errno == EINTR) continue;
            throw std::runtime_error(what_ + ": cannot write " + path_ + ": " + std::strerror(errno));
        }
        // A write may be short: after 60 of 100 bytes, the loop goes on with the other 40.
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
}

}  // namespace zy::io
