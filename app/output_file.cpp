#include "app/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/exit_codes.h"
#include "io/unique_fd.h"

namespace zy::app {

void check_can_create(const std::filesystem::path& path, std::string_view what) {
    if (io::is_standard_output(path)) return;
    const auto refuse = [&](int error) {
        throw ExitError(ExitCode::Io,
                        std::string(what) + ": cannot create " + path.string() + ": " + std::strerror(error));
    };
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode)) refuse(EISDIR);
        // A device or a pipe is only looked at: opening one may block, or act.
        if (!S_ISREG(status.st_mode)) {
            if (::access(path.c_str(), W_OK) != 0) refuse(errno);
            return;
        }
        if (!io::UniqueFd(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY))) refuse(errno);
        return;
    }
    // Made and taken away again; a dangling symbolic link (EEXIST) is left for the run's own open to judge.
    if (io::UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644))) {
        ::unlink(path.c_str());
    } else if (errno != EEXIST) {
        refuse(errno);
    }
}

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
