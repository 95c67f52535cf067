// A binary file written record by record (the btsnoop log), each record with
// one write(2), so that the file is complete up to the last record however the
// program stops. Errors name the file and the reason.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "io/unique_fd.h"

namespace zy::io {

// "-": standard output, where a path is asked for.
inline bool is_standard_output(const std::filesystem::path& path) { return path == "-"; }

// The path as messages name it: "standard output" for "-".
inline std::string display_name(const std::filesystem::path& path) {
    return is_standard_output(path) ? "standard output" : path.string();
}

// A write that a stop signal interrupted: the run ends as stopped, not with
// an output error.
class WriteStopped : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class RecordFile {
public:
    // Creates or empties the file, or writes to standard output for "-";
    // throws std::runtime_error("<what>: cannot create <path>: <reason>").
    RecordFile(const std::filesystem::path& path, std::string_view what);

    // Throws std::runtime_error("<what>: cannot write <path>: <reason>"), or
    // WriteStopped when a stop signal interrupts a write that waits (on a
    // pipe that nobody reads, say). A
    // record that could be written only in part (a full disk) is cut off a
    // regular file again, so the file still ends with its last whole record.
    void write(std::span<const std::uint8_t> bytes);

private:
    UniqueFd fd_;
    std::string what_;
    std::string path_;
    bool regular_ = false;  // a file that can be cut back, not a pipe or terminal
    off_t size_ = 0;        // of a regular file: what the records written whole take
};

}  // namespace zy::io
