// A file read into memory whole: a record to replay, a chip image, the page's
// files that a replay page carries, a sweep's reports. What stopped the read is
// told as the step that failed and errno's reason, so that each caller names
// the file in its own words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

namespace zy::io {

// What stopped a file from being read whole.
enum class ReadFault : std::uint8_t {
    None,
    Open,        // it could not be opened (error: there is none, no permission)
    Read,        // a read, or the look at what the file is, failed (error)
    Folder,      // with regular_only: a folder
    NotRegular,  // with regular_only: a pipe, a device, a socket
    TooLong,     // longer than max_bytes
};

struct WholeFileLimits {
    // Refuses all but a regular file, before it reads a byte: a pipe with no
    // writer is not waited on.
    bool regular_only = false;
    std::size_t max_bytes = std::numeric_limits<std::size_t>::max();
};

struct WholeFile {
    std::vector<std::uint8_t> bytes;
    ReadFault fault = ReadFault::None;
    int error = 0;  // errno, for Open and Read

    explicit operator bool() const { return fault == ReadFault::None; }
    std::string text() const { return {bytes.begin(), bytes.end()}; }
    // strerror(error): "No such file or directory".
    std::string reason() const;
};

// A pipe or a device is read to its end, unless limits.regular_only.
WholeFile read_whole_file(const std::filesystem::path& path, WholeFileLimits limits = {});

}  // namespace zy::io
