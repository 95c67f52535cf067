// Text that grows without bound while it waits for its place in a file (the gait
// report's cycles and timeline during a long stretch), kept on disk rather than
// in memory: an unnamed file that the system removes when it is closed, however
// the program ends. Small appends gather in a fixed buffer first.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "io/unique_fd.h"

namespace zy::io {

class SpillFile {
public:
    // In `directory`, so that it lies on the file system it is copied to; throws
    // std::runtime_error("<what>: cannot create a temporary file in <directory>: <reason>").
    SpillFile(const std::filesystem::path& directory, std::string_view what);

    // Each throws std::runtime_error("<what>: cannot write a temporary file: <reason>").
    void append(std::string_view text);
    void append(SpillFile& other);
    // Everything appended since the last clear(), in one sendfile(2) to `fd` at
    // its file position (more only where the system moves less at a time).
    void send_to(int fd, std::string_view to_name);
    // The same, handed over in pieces of a fixed size.
    void read_pieces(const std::function<void(std::span<const std::uint8_t>)>& take);
    void clear();
    std::uint64_t size() const { return written_ + buffer_.size(); }

private:
    void write_buffer();
    [[noreturn]] void fail(std::string_view doing) const;

    UniqueFd fd_;
    std::string what_;
    std::vector<char> buffer_;
    std::uint64_t written_ = 0;  // what lies in the file, before the buffer
};

}  // namespace zy::io
