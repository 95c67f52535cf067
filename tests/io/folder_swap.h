// A folder and a symbolic link that trade places again and again, each swap
// one atomic step (renameat2 RENAME_EXCHANGE), on a thread of their own: the
// tree changing under a reader that looks at a path and then opens it.
#pragma once

#include <fcntl.h>
#include <stdio.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace zy::io::testing {

class FolderSwap {
public:
    // `folder` and `link` must both exist; the swaps start at once.
    FolderSwap(std::filesystem::path folder, std::filesystem::path link)
        : folder_(std::move(folder)), link_(std::move(link)), thread_([this](const std::stop_token& stop) {
              while (!stop.stop_requested()) {
                  if (::renameat2(AT_FDCWD, folder_.c_str(), AT_FDCWD, link_.c_str(), RENAME_EXCHANGE) != 0) {
                      error_ = errno;
                      return;
                  }
                  ++swaps_;
              }
          }) {}

    std::uint64_t swaps() const { return swaps_; }
    // The errno of a swap that failed (the swaps then stop), else 0.
    int error() const { return error_; }

private:
    std::filesystem::path folder_;
    std::filesystem::path link_;
    std::atomic<std::uint64_t> swaps_{0};
    std::atomic<int> error_{0};
    std::jthread thread_;  // stopped and joined when the swap goes; the two may then be either way round
};

// What the reads of race/f.txt gave while the folder and the link swapped.
struct SwapOutcome {
    int inside = 0;   // the file in the folder
    int refused = 0;  // nothing
    int outside = 0;  // the file outside, found through the link: what must never happen
};

// Lays out `root`/race/f.txt ("inside") and beside it `root`/swap, a relative
// link to `outside`, which holds an f.txt of its own ("outside"); then calls
// `read` (the contents it got for race/f.txt, or nothing) `times` while the
// two swap. Whenever "race" is the link, race/f.txt is the file outside.
inline SwapOutcome read_while_swapping(const std::filesystem::path& root, const std::filesystem::path& outside,
                                       int times, const std::function<std::optional<std::string>()>& read) {
    std::filesystem::create_directories(root / "race");
    std::filesystem::create_directories(outside);
    std::ofstream(root / "race/f.txt") << "inside";
    std::ofstream(outside / "f.txt") << "outside";
    std::filesystem::create_symlink(std::filesystem::relative(outside, root), root / "swap");
    SwapOutcome outcome;
    const FolderSwap swap(root / "race", root / "swap");
    for (int i = 0; i < times; ++i) {
        const std::optional<std::string> contents = read();
        if (!contents) {
            ++outcome.refused;
        } else if (*contents == "inside") {
            ++outcome.inside;
        } else {
            EXPECT_EQ(*contents, "outside") << "read " << i;
            ++outcome.outside;
        }
    }
    EXPECT_EQ(swap.error(), 0) << "renameat2: " << std::strerror(swap.error());
    EXPECT_GT(swap.swaps(), 0u);
    return outcome;
}

}  // namespace zy::io::testing
