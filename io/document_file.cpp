/*
 * Keeps a report file current by replacing it whole, or saves the newest text for one write at the
 * end where replacing cannot work. The constructor settles which way holds for the object's life:
 * with stream_ set, replace() only remembers the text and close() writes it; without it, each
 * replace() goes through rename_over().
 */
#include "io/document_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>

#include "io/unique_fd.h"

namespace zy::io {

namespace fs = std::filesystem;

DocumentFile::DocumentFile(const fs::path& path, std::string_view what, std::string_view document)
    : what_(what), name_(display_name(path)), target_(path), last_(document) {
    struct stat status {};
    const bool exists = !is_standard_output(path) && ::stat(path.c_str(), &status) == 0;
    if (is_standard_output(path) || (exists && !S_ISREG(status.st_mode))) {
        stream_.emplace(path, what);
        return;
    }
    // Renaming needs write permission on the folder only, so without this check a read-only file
    // would be replaced.
    if (exists) {
        // Writable, as emptying it in place would need.
        if (!UniqueFd(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY)))
            throw std::runtime_error(what_ + ": cannot create " + name_ + ": " + std::strerror(errno));
        mode_ = status.st_mode & 07777;
        std::error_code error;
        // Renaming over a symbolic link would replace the link and leave its target as it was.
        target_ = fs::canonical(path, error);
        if (error) target_ = path;
    }
    // No file can be made beside it: emptied now and written at the end.
    if (!rename_over(document, "create")) stream_.emplace(path, what);
}

bool DocumentFile::rename_over(std::string_view document, std::string_view verb) {
    // In the same folder, so that the rename stays within one file system. For report.xml and
    // process 4321 the name is ".report.xml.4321.tmp".
    const fs::path temporary =
        target_.parent_path() / ("." + target_.filename().string() + "." + std::to_string(::getpid()) + ".tmp");
    const auto make = [&] {
        return UniqueFd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    };
    UniqueFd file = make();
    // Left by an earlier run of this process id that was killed while it wrote.
    if (!file && errno == EEXIST && ::unlink(temporary.c_str()) == 0) file = make();
    // errno still holds the reason, which replace() puts in its message.
    if (!file) return false;
    const auto fail = [&] {
        // Saved first, as unlink() may change errno.
        const int error = errno;
        ::unlink(temporary.c_str());
        throw std::runtime_error(what_ + ": cannot " + std::string(verb) + " " + name_ + ": " + std::strerror(error));
    };
    // The mode given to open() is cut by the umask, so an existing file's mode is set explicitly,
    // before the new version becomes visible.
    if (mode_ && ::fchmod(file.get(), *mode_) != 0) fail();
    while (!document.empty()) {
        const ssize_t n = ::write(file.get(), document.data(), document.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail();
        document.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::rename(temporary.c_str(), target_.c_str()) != 0) fail();
    return true;
}

void DocumentFile::replace(std::string_view document) {
    // Remembered in both cases, though only close() with a stream reads it.
    last_.assign(document);
    if (stream_) return;
    if (!rename_over(document, "write"))
        throw std::runtime_error(what_ + ": cannot write " + name_ + ": " + std::strerror(errno));
}

void DocumentFile::close() {
    if (stream_) stream_->write({reinterpret_cast<const std::uint8_t*>(last_.data()), last_.size()});
}

}  // namespace zy::io
