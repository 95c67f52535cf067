#include "io/record_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace zy::io {

namespace {

int open_for_records(const std::filesystem::path& path) {
    if (is_standard_output(path)) return ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

}  // namespace

RecordFile::RecordFile(const std::filesystem::path& path, std::string_view what)
    : fd_(open_for_records(path)), what_(what), path_(display_name(path)) {
    if (!fd_) throw std::runtime_error(what_ + ": cannot create " + path_ + ": " + std::strerror(errno));
    struct stat status {};
    if (::fstat(fd_.get(), &status) == 0 && S_ISREG(status.st_mode)) {
        regular_ = true;
        size_ = ::lseek(fd_.get(), 0, SEEK_CUR);
    }
}

void RecordFile::write(std::span<const std::uint8_t> bytes) {
    const auto whole = static_cast<off_t>(bytes.size());
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            const int reason = errno;
            if (regular_ && static_cast<off_t>(bytes.size()) < whole) (void)::ftruncate(fd_.get(), size_);
            throw std::runtime_error(what_ + ": cannot write " + path_ + ": " + std::strerror(reason));
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    size_ += whole;
}

}  // namespace zy::io
