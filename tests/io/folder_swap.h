// A folder and a symbolic link that trade places again and again, each swap
// one atomic step (renameat2 RENAME_EXCHANGE), on a thread of their own: the
// tree changing under a reader that looks at a path and then opens it.
#pragma once

#include <fcntl.h>
#include <stdio.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <filesystem>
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

}  // namespace zy::io::testing
