/*
 * Keeps growing text in a temporary file behind a memory buffer. Appends gather in the buffer, and
 * each way of reading or copying the content flushes it first, so the file then holds everything
 * in order. The descriptor's own position stays at the end of the data because the readers pass
 * their own offsets, which lets appending go on after a read.
 */
#include "io/spill_file.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace zy::io {
namespace {

constexpr std::size_t kBufferBytes = 64 * 1024;

int open_unnamed(const std::filesystem::path& directory) {
    const int fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // These two errors say that unnamed files are not supported here; others, such as a missing
    // directory, are returned to the caller with errno set.
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR)) return fd;
    // A file system without unnamed files: a named one, unlinked at once.
    std::string name = (directory / "zy-sim-spill-XXXXXX").string();
    // Replaces the X's in place, so the name unlinked next is the real one.
    const int named = ::mkostemp(name.data(), O_CLOEXEC);
    if (named >= 0) ::unlink(name.c_str());
    return named;
}

}  // namespace

SpillFile::SpillFile(const std::filesystem::path& directory, std::string_view what)
    : fd_(open_unnamed(directory)), what_(what) {
    if (!fd_)
        throw std::runtime_error(what_ + ": cannot create a temporary file in " + directory.string() + ": " +
                                 std::strerror(errno));
    buffer_.reserve(kBufferBytes);
}

// Reads errno, which must still hold the error of the call that failed.
void SpillFile::fail(std::string_view doing) const {
    throw std::runtime_error(what_ + ": cannot " + std::string(doing) + " a temporary file: " + std::strerror(errno));
}

void SpillFile::write_buffer() {
    std::span<const char> rest(buffer_);
    while (!rest.empty()) {
        const ssize_t n = ::write(fd_.get(), rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail("write");
        rest = rest.subspan(static_cast<std::size_t>(n));
        written_ += static_cast<std::uint64_t>(n);
    }
    buffer_.clear();
}

// With 65000 bytes waiting, 1000 more would pass 65536, so the 65000 are written first and the
// 1000 wait. A text larger than the whole buffer passes through it and is written at once by the
// second test.
void SpillFile::append(std::string_view text) {
    if (buffer_.size() + text.size() > kBufferBytes) write_buffer();
    buffer_.insert(buffer_.end(), text.begin(), text.end());
    if (buffer_.size() >= kBufferBytes) write_buffer();
}

void SpillFile::append(SpillFile& other) {
    // Our waiting text comes before the other's, so it must reach the file first.
    write_buffer();
    other.send_to(fd_.get(), "a temporary file");
    // Sending has flushed the other's buffer; its content stays in place until it is cleared.
    written_ += other.size();
}

void SpillFile::send_to(int fd, std::string_view to_name) {
    write_buffer();
    off_t from = 0;
    for (std::uint64_t left = written_; left > 0;) {
        const ssize_t n = ::sendfile(fd, fd_.get(), &from, left);
        if (n < 0 && errno == EINTR) continue;
        // Zero means the file is shorter than written_. Without this case the loop would never
        // end, and errno would have no reason to give.
        if (n <= 0)
            throw std::runtime_error(what_ + ": cannot write " + std::string(to_name) + ": " +
                                     (n < 0 ? std::strerror(errno) : "the temporary file ended early"));
        left -= static_cast<std::uint64_t>(n);
    }
}

void SpillFile::read_pieces(const std::function<void(std::span<const std::uint8_t>)>& take) {
    write_buffer();
    std::vector<std::uint8_t> piece(kBufferBytes);  // off the stack: this may run on the firmware's fiber
    for (off_t from = 0; static_cast<std::uint64_t>(from) < written_;) {
        const ssize_t n = ::pread(fd_.get(), piece.data(), piece.size(), from);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail("read");
        // The span is valid only during the call, as the next piece overwrites it.
        take(std::span(piece).first(static_cast<std::size_t>(n)));
        from += n;
    }
}

void SpillFile::clear() {
    buffer_.clear();
    // Truncating leaves the position where it was; without the seek the next write would leave a
    // gap of zero bytes at the front.
    if (::ftruncate(fd_.get(), 0) != 0 || ::lseek(fd_.get(), 0, SEEK_SET) != 0) fail("empty");
    written_ = 0;
}

}  // namespace zy::io
