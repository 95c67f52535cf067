/*
 * Reads a file in blocks of 64 KiB until read() returns 0, and reports the first step that fails
 * through one helper that fills in the fault and errno.
 */
#include "io/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "io/unique_fd.h"

namespace zy::io {

std::string WholeFile::reason() const { return std::strerror(error); }

WholeFile read_whole_file(const std::filesystem::path& path, WholeFileLimits limits) {
    WholeFile whole;
    // Moves the result out, so bytes read before a fault go back to the caller with it.
    const auto fail = [&whole](ReadFault fault, int error = 0) {
        whole.fault = fault;
        whole.error = error;
        return std::move(whole);
    };
    // Non-blocking, a FIFO's open does not wait for a writer only to be refused.
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | (limits.regular_only ? O_NONBLOCK : 0)));
    if (!file) return fail(ReadFault::Open, errno);
    if (limits.regular_only) {
        // Asks the open descriptor, not the path, so the check and the reads concern the same
        // file.
        struct stat status {};
        if (::fstat(file.get(), &status) != 0) return fail(ReadFault::Read, errno);
        if (S_ISDIR(status.st_mode)) return fail(ReadFault::Folder);
        if (!S_ISREG(status.st_mode)) return fail(ReadFault::NotRegular);
    }
    std::array<std::uint8_t, 64 * 1024> block{};
    for (;;) {
        const ssize_t n = ::read(file.get(), block.data(), block.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(ReadFault::Read, errno);
        if (n == 0) return whole;
        // Subtracting cannot wrap, as the bytes held never exceed the limit: with 100000 allowed
        // and 65536 held, 34464 remain.
        if (static_cast<std::size_t>(n) > limits.max_bytes - whole.bytes.size()) return fail(ReadFault::TooLong);
        whole.bytes.insert(whole.bytes.end(), block.begin(), block.begin() + n);
    }
}

}  // namespace zy::io
