// Whether two paths name one file: by any path (a hard link, a symbolic link,
// ./x and x), or the same place for a file yet to be made. A program checks its
// files with these before it opens any, so that no output overwrites an input
// or another output.
#pragma once

#include <cstdint>
#include <filesystem>

namespace zy::io {

// What a program does with a file it names.
enum class FileUse : std::uint8_t {
    Read,
    Written,
    Replaced,  // a link put in its place (a pty's), never written through
};

// Where `path` leads, absolute: its last part followed (a symbolic link's
// target) or not.
std::filesystem::path place(const std::filesystem::path& path, bool follow);

bool is_null_device(const std::filesystem::path& path);

// Whether `a` and `b` are one file for the uses given. The null device may take
// any number of outputs; a terminal or other character device may be read (as
// `a`) and written as well, as nothing overwrites it.
bool same_file(const std::filesystem::path& a, FileUse a_use, const std::filesystem::path& b, FileUse b_use);

}  // namespace zy::io
