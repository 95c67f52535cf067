// Files opened beneath a folder, by the kernel (openat2) and by the walk that
// stands in for it on kernels without: the same answers for every way a path
// or a link may try to leave the folder, and none that leads out while a
// folder inside is swapped for a link to one outside.
#include "io/open_beneath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "tests/io/folder_swap.h"

namespace zy::io {
namespace {

namespace fs = std::filesystem;

class OpenBeneath : public ::testing::TestWithParam<Resolver> {
protected:
    OpenBeneath() : dir_(fs::path(::testing::TempDir()) / ("zy_beneath_" + std::to_string(::getpid()))) {
        fs::remove_all(dir_);
        write("root/a.txt", "a");
        write("root/sub/b.txt", "b");
        write("root/sub/deeper/c.txt", "c");
        write("outside/secret.txt", "secret");
        fs::create_symlink("sub/b.txt", dir_ / "root/to-b");
        fs::create_symlink("../a.txt", dir_ / "root/sub/up-to-a");
        fs::create_symlink("sub", dir_ / "root/folder-link");
        fs::create_symlink("folder-link/deeper", dir_ / "root/chain");
        fs::create_symlink("../outside/secret.txt", dir_ / "root/climb");
        fs::create_symlink("../../outside", dir_ / "root/sub/climb-folder");
        fs::create_symlink(dir_ / "root/a.txt", dir_ / "root/absolute-inside");
        fs::create_symlink(dir_ / "outside/secret.txt", dir_ / "root/absolute-outside");
        fs::create_symlink("loop-b", dir_ / "root/loop-a");
        fs::create_symlink("loop-a", dir_ / "root/loop-b");
        fs::create_symlink("/proc/self/root", dir_ / "root/magic");
        root_ = UniqueFd(::open((dir_ / "root").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    }
    ~OpenBeneath() override { fs::remove_all(dir_); }

    void write(const fs::path& relative, const std::string& text) {
        fs::create_directories((dir_ / relative).parent_path());
        std::ofstream(dir_ / relative) << text;
    }

    // What the open gives to read, or nothing when it failed.
    std::optional<std::string> read(const fs::path& relative) const {
        const UniqueFd file = open_beneath(root_.get(), relative, GetParam());
        if (!file) return std::nullopt;
        std::array<char, 64> buffer{};
        const ssize_t length = ::read(file.get(), buffer.data(), buffer.size());
        return length < 0 ? std::string("(a folder)") : std::string(buffer.data(), static_cast<std::size_t>(length));
    }

    fs::path dir_;
    UniqueFd root_;
};

struct Opened {
    const char* path;
    const char* reads;  // nullptr: the open fails
};

TEST_P(OpenBeneath, FollowsLinksThatStayBeneathAndNoneThatLeave) {
    const Opened cases[] = {
        {"a.txt", "a"},
        {"sub/b.txt", "b"},
        {"sub/../a.txt", "a"},              // ".." that stays beneath
        {"to-b", "b"},                      // a relative link to a file
        {"sub/up-to-a", "a"},               // a link that climbs, but not out
        {"folder-link/deeper/c.txt", "c"},  // a link to a folder
        {"chain/c.txt", "c"},               // a link through a link
        {"sub", "(a folder)"},              // opened; whoever asked sees it is no file
        {"missing.txt", nullptr},
        {"../outside/secret.txt", nullptr},  // ".." out of the folder
        {"sub/../../outside/secret.txt", nullptr},
        {"climb", nullptr},  // a relative link out
        {"sub/climb-folder/secret.txt", nullptr},
        {"absolute-inside", nullptr},  // absolute links, even to a file beneath
        {"absolute-outside", nullptr},
        {"loop-a", nullptr},
        {"magic/etc/hostname", nullptr},  // a link into /proc
        {"a.txt/more", nullptr},          // a file is no folder
    };
    ASSERT_TRUE(root_);
    for (const Opened& c : cases) {
        SCOPED_TRACE(c.path);
        const std::optional<std::string> read_back = read(c.path);
        if (c.reads)
            EXPECT_EQ(read_back, std::optional<std::string>(c.reads));
        else
            EXPECT_EQ(read_back, std::nullopt);
    }
    EXPECT_FALSE(open_beneath(root_.get(), dir_ / "root/a.txt", GetParam())) << "an absolute path";
}

TEST_P(OpenBeneath, AFolderSwappedForALinkOutsideNeverLeadsOut) {
    const testing::SwapOutcome outcome =
        testing::read_while_swapping(dir_ / "root", dir_ / "outside", 20000, [&] { return read("race/f.txt"); });
    EXPECT_EQ(outcome.outside, 0);
    // Both sides of the swap were met: the race ran.
    EXPECT_GT(outcome.inside, 0);
    EXPECT_GT(outcome.refused, 0);
}

INSTANTIATE_TEST_SUITE_P(Resolvers, OpenBeneath, ::testing::Values(Resolver::Kernel, Resolver::Walk),
                         [](const auto& test) { return test.param == Resolver::Kernel ? "Kernel" : "Walk"; });

}  // namespace
}  // namespace zy::io
