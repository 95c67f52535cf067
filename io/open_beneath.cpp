#include "io/open_beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <deque>
#include <string>
#include <vector>

namespace zy::io {
namespace {

constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
// As many links as the kernel follows in one path.
constexpr int kMostLinks = 40;
// openat2 says EAGAIN when a rename elsewhere raced with its walk; it may then be tried again.
constexpr int kKernelTries = 8;

UniqueFd by_kernel(int dir, const std::filesystem::path& relative) {
    open_how how{};
    how.flags = kReadFlags;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    for (int tries = 0; tries < kKernelTries; ++tries) {
        const long fd = ::syscall(SYS_openat2, dir, relative.c_str(), &how, sizeof how);
        if (fd >= 0) return UniqueFd(static_cast<int>(fd));
        if (errno != EAGAIN && errno != EINTR) break;
    }
    return UniqueFd();
}

UniqueFd failure(int error) {
    errno = error;
    return UniqueFd();
}

// Puts a relative link's target in front of the components still to walk.
void push_front_parts(std::deque<std::string>& parts, const std::filesystem::path& path) {
    std::vector<std::string> in_order;
    for (const auto& part : path) in_order.push_back(part.string());
    parts.insert(parts.begin(), in_order.begin(), in_order.end());
}

UniqueFd by_walk(int dir, const std::filesystem::path& relative) {
    if (relative.is_absolute()) return failure(EXDEV);
    std::deque<std::string> parts;
    push_front_parts(parts, relative);
    std::vector<UniqueFd> folders;  // from the one below `dir` down to the one the walk is in
    int links = 0;
    while (!parts.empty()) {
        const std::string name = std::move(parts.front());
        parts.pop_front();
        if (name.empty() || name == "." || name == "/") continue;
        if (name == "..") {
            if (folders.empty()) return failure(EXDEV);  // above `dir`
            folders.pop_back();
            continue;
        }
        const int at = folders.empty() ? dir : folders.back().get();
        const bool last = parts.empty();
        UniqueFd opened(
            ::openat(at, name.c_str(), (last ? kReadFlags : O_PATH | O_DIRECTORY | O_CLOEXEC) | O_NOFOLLOW));
        if (opened) {
            if (last) return opened;
            folders.push_back(std::move(opened));
            continue;
        }
        // O_NOFOLLOW fails on a link (ELOOP; ENOTDIR where a folder was asked for): follow it here.
        const int error = errno;
        if (error != ELOOP && error != ENOTDIR) return UniqueFd();
        std::array<char, PATH_MAX> target{};
        const ssize_t length = ::readlinkat(at, name.c_str(), target.data(), target.size());
        if (length < 0) return failure(error);  // no link: the error stands
        if (static_cast<std::size_t>(length) == target.size()) return failure(ENAMETOOLONG);
        const std::filesystem::path leads_to(std::string(target.data(), static_cast<std::size_t>(length)));
        if (leads_to.is_absolute()) return failure(EXDEV);
        if (++links > kMostLinks) return failure(ELOOP);
        push_front_parts(parts, leads_to);
    }
    return failure(EISDIR);  // the path named `dir` itself
}

}  // namespace

UniqueFd open_beneath(int dir, const std::filesystem::path& relative, Resolver resolver) {
    return resolver == Resolver::Kernel ? by_kernel(dir, relative) : by_walk(dir, relative);
}

UniqueFd open_beneath(int dir, const std::filesystem::path& relative) {
    UniqueFd file = by_kernel(dir, relative);
    // ENOSYS: a kernel before openat2; EPERM: a container's seccomp filter
    // that refuses system calls it does not know.
    if (!file && (errno == ENOSYS || errno == EPERM)) return by_walk(dir, relative);
    return file;
}

}  // namespace zy::io
