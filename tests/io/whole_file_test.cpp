// A file read whole: its bytes, or the step that stopped the read, for a file,
// an empty one, none, a folder, a pipe and a file over the limit, with and
// without the demand for a regular file.
#include "io/whole_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace zy::io {
namespace {

namespace fs = std::filesystem;

class WholeFileRead : public ::testing::Test {
protected:
    WholeFileRead() : dir_(fs::path(::testing::TempDir()) / ("zy_whole_file_" + std::to_string(::getpid()))) {
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "folder");
        // More than one read's block, with every byte value.
        for (std::size_t i = 0; i < 200'000; ++i) big_.push_back(static_cast<char>(i * 7));
        std::ofstream(dir_ / "big.bin", std::ios::binary) << big_;
        std::ofstream(dir_ / "empty.txt") << "";
        if (::mkfifo((dir_ / "pipe").c_str(), 0600) != 0) ADD_FAILURE() << "mkfifo: " << std::strerror(errno);
    }
    ~WholeFileRead() override { fs::remove_all(dir_); }

    fs::path dir_;
    std::string big_;
};

TEST_F(WholeFileRead, GivesTheBytesOrTheStepThatStoppedIt) {
    struct Case {
        const char* name;
        std::string file;
        WholeFileLimits limits;
        ReadFault fault;
        int error;
    };
    const std::vector<Case> cases{
        {"a file of many blocks", "big.bin", {}, ReadFault::None, 0},
        {"as a regular file", "big.bin", {.regular_only = true}, ReadFault::None, 0},
        {"at its limit", "big.bin", {.max_bytes = 200'000}, ReadFault::None, 0},
        {"over its limit", "big.bin", {.max_bytes = 199'999}, ReadFault::TooLong, 0},
        {"empty", "empty.txt", {}, ReadFault::None, 0},
        {"none there", "missing", {}, ReadFault::Open, ENOENT},
        {"a folder, read", "folder", {}, ReadFault::Read, EISDIR},
        {"a folder, as a regular file", "folder", {.regular_only = true}, ReadFault::Folder, 0},
        // Refused without waiting for a writer.
        {"a pipe, as a regular file", "pipe", {.regular_only = true}, ReadFault::NotRegular, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const WholeFile file = read_whole_file(dir_ / c.file, c.limits);
        EXPECT_EQ(file.fault, c.fault);
        EXPECT_EQ(file.error, c.error) << file.reason();
        EXPECT_EQ(static_cast<bool>(file), c.fault == ReadFault::None);
        if (c.fault == ReadFault::None) {
            EXPECT_EQ(file.text(), c.file == "big.bin" ? big_ : "");
        }
    }
}

TEST_F(WholeFileRead, ReadsAPipeToItsEnd) {
    std::thread writer([this] { std::ofstream(dir_ / "pipe", std::ios::binary) << big_; });
    const WholeFile file = read_whole_file(dir_ / "pipe");
    writer.join();
    EXPECT_TRUE(file) << file.reason();
    EXPECT_EQ(file.text(), big_);
}

}  // namespace
}  // namespace zy::io
