// Opening a file by a path relative to a directory such that the open cannot
// leave that directory, whatever the tree does meanwhile. A symbolic link is
// followed while it leads to a place beneath the directory; one that is
// absolute or climbs out ("..") makes the open fail, and so does a folder
// that someone swaps for such a link while the path is being walked: every
// step starts from a descriptor already held, never from a path looked at
// before.
#pragma once

#include <filesystem>

#include "io/unique_fd.h"

namespace zy::io {

enum class Resolver {
    Kernel,  // openat2 with RESOLVE_BENEATH: the kernel walks the path (Linux 5.6 on)
    Walk,    // one component at a time from the directory's descriptor, each opened with O_NOFOLLOW
};

// The file at `relative` beneath the directory open at `dir`, opened to read
// (O_NONBLOCK: a FIFO does not hold the open up), or an empty UniqueFd with
// errno saying why. By the kernel where it can, else by the walk.
UniqueFd open_beneath(int dir, const std::filesystem::path& relative);
UniqueFd open_beneath(int dir, const std::filesystem::path& relative, Resolver resolver);

}  // namespace zy::io
