#include "io/record_file.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace zy::io {

RecordFile::RecordFile(const std::filesystem::path& path, std::string_view what)
    : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)), what_(what), path_(path.string()) {
    if (!fd_) throw std::runtime_error(what_ + ": cannot create " + path_ + ": " + std::strerror(errno));
}

void RecordFile::write(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error(what_ + ": cannot write " + path_ + ": " + std::strerror(errno));
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
}

}  // namespace zy::io
