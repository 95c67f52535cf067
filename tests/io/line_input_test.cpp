// Standard input as lines, when it is a pipe or some other file that is no
// terminal: lines whole up to the limit, the rest of a longer one dropped as it
// comes, and a standard input that cannot be read told as such. (On a terminal
// the program's console tests drive it through tmux.)
#include "io/line_input.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zy::io {
namespace {

// Standard input replaced for one test, put back after it.
class StandardInput {
public:
    explicit StandardInput(int fd) : saved_(::dup(STDIN_FILENO)) {
        if (fd >= 0) {
            ::dup2(fd, STDIN_FILENO);
            ::close(fd);
        } else {
            ::close(STDIN_FILENO);
        }
    }
    ~StandardInput() {
        ::dup2(saved_, STDIN_FILENO);
        ::close(saved_);
    }
    StandardInput(const StandardInput&) = delete;
    StandardInput& operator=(const StandardInput&) = delete;

private:
    int saved_;
};

struct Read {
    std::vector<InputLine> lines;
    std::string failure;
};

// Everything the input brings until its end, with `bytes` written into a pipe as standard input.
Read read_all(const std::string& bytes) {
    int ends[2];
    if (::pipe(ends) != 0) throw std::runtime_error("no pipe");
    StandardInput input(ends[0]);
    // A writer of its own: more than the pipe holds would block this thread.
    std::thread writer([&bytes, fd = ends[1]] {
        for (std::size_t at = 0; at < bytes.size();) {
            const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
            if (n <= 0) break;
            at += static_cast<std::size_t>(n);
        }
        ::close(fd);
    });
    boost::asio::io_context io;
    LineInput lines(io, "> ", {});
    Read read;
    while (!lines.ended()) {
        io.run_one();
        while (std::optional<InputLine> line = lines.next()) read.lines.push_back(std::move(*line));
    }
    writer.join();
    read.failure = lines.failure();
    return read;
}

struct LinesCase {
    const char* name;
    std::string input;
    std::vector<std::string> texts;
    std::vector<bool> cut;
    friend std::ostream& operator<<(std::ostream& out, const LinesCase& c) { return out << c.name; }
};

class LinesFromAPipe : public ::testing::TestWithParam<LinesCase> {};

TEST_P(LinesFromAPipe, ComeWholeUpToTheLimitAndCutBeyondIt) {
    const Read read = read_all(GetParam().input);
    EXPECT_EQ(read.failure, "");
    std::vector<std::string> texts;
    std::vector<bool> cut;
    for (const InputLine& line : read.lines) {
        texts.push_back(line.text.size() > 20 ? std::to_string(line.text.size()) + " bytes" : line.text);
        cut.push_back(line.cut);
    }
    EXPECT_EQ(texts, GetParam().texts);
    EXPECT_EQ(cut, GetParam().cut);
}

const std::string kLimit = std::to_string(LineInput::kMaxLineBytes) + " bytes";

INSTANTIATE_TEST_SUITE_P(
    Inputs, LinesFromAPipe,
    ::testing::Values(LinesCase{"Ended", "wait 1s\nquit\n", {"wait 1s", "quit"}, {false, false}},
                      LinesCase{"LastLineWithoutItsEnd", "wait 1s\n  ", {"wait 1s", "  "}, {false, false}},
                      LinesCase{"BlankLines", "\n\nx\n", {"", "", "x"}, {false, false, false}},
                      LinesCase{"NulByteKept", std::string("a\0b\n", 4), {std::string("a\0b", 3)}, {false}},
                      LinesCase{"AtTheLimit",
                                std::string(LineInput::kMaxLineBytes, 'x') + "\nnext\n",
                                {kLimit, "next"},
                                {false, false}},
                      LinesCase{"OverTheLimit",
                                std::string(LineInput::kMaxLineBytes + 1, 'x') + "\nnext\n",
                                {kLimit, "next"},
                                {true, false}},
                      // Many reads' worth without a newline: one line, kept at the limit all along.
                      LinesCase{"EndlessLine", std::string(std::size_t{8} << 20, 'x'), {kLimit}, {true}},
                      LinesCase{"Empty", "", {}, {}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(LineInput, AStandardInputOpenOnlyForWritingEndsWithTheReason) {
    StandardInput input(::open("/dev/null", O_WRONLY));
    boost::asio::io_context io;
    LineInput lines(io, "> ", {});
    io.run();
    EXPECT_TRUE(lines.ended());
    EXPECT_EQ(lines.failure(), "standard input: cannot read: Bad file descriptor");
}

TEST(LineInput, AClosedStandardInputIsRefusedWithTheReason) {
    boost::asio::io_context io;  // first: its own descriptors would take the free number
    StandardInput input(-1);
    try {
        LineInput lines(io, "> ", {});
        FAIL() << "read a closed standard input";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "standard input: cannot read: Bad file descriptor");
    }
}

}  // namespace
}  // namespace zy::io
