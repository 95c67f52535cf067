/*
 * Opens a record log and writes each record whole, or throws with the reason. The constructor
 * learns whether the target is a regular file and where its records begin, and write() needs both
 * to undo a record that got only partly out. The size moves on only after a whole record, so it
 * marks the point to cut back to.
 */
#include "io/record_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "io/stop_request.h"

namespace zy::io {

namespace {

constexpr int kStoppingWriteWaitMs = 1000;

bool writable_within(int fd, int milliseconds) {
    pollfd ready{.fd = fd, .events = POLLOUT, .revents = 0};
    int n = 0;
    do {
        n = ::poll(&ready, 1, milliseconds);
    } while (n < 0 && errno == EINTR);
    // An error or a hang-up on the descriptor counts as ready too: the write that follows then
    // returns the reason.
    return n > 0;
}

int open_for_records(const std::filesystem::path& path) {
    // A duplicate, so that closing it leaves the program's own standard output open.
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
        // Standard output may be a file that already holds text, so counting starts at the current
        // position.
        size_ = ::lseek(fd_.get(), 0, SEEK_CUR);
    }
}

void RecordFile::write(std::span<const std::uint8_t> bytes) {
    const auto whole = static_cast<off_t>(bytes.size());
    const auto fail = [&](auto error) {
        // With 100 bytes kept and 25 of a 40-byte record out when the disk fills, 15 are left,
        // fewer than 40, and the file is cut back to 100.
        if (regular_ && static_cast<off_t>(bytes.size()) < whole) (void)::ftruncate(fd_.get(), size_);
        throw error;
    };
    while (!bytes.empty()) {
        // Once a stop is asked for, the run is ending: its last records may not
        // wait long on a reader that does not read.
        if (stop_signal() != 0 && !writable_within(fd_.get(), kStoppingWriteWaitMs))
            fail(WriteStopped(what_ + ": writing " + path_ + " stopped by a signal: its reader does not read"));
        const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(std::runtime_error(what_ + ": cannot write " + path_ + ": " + std::strerror(errno)));
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    size_ += whole;
}

}  // namespace zy::io
