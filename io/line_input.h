// Standard input as a source of lines on the run's io_context, so that the
// board runs on while a line is awaited.
//
// On a terminal that the program has in its foreground the lines are edited
// with GNU Readline in its callback mode (a key at a time, history, Tab
// completion), the prompt kept below whatever else is printed. The terminal is
// touched only while the program is in its foreground: moved to the background
// (Ctrl-Z, bg) it reads no key and leaves the terminal's modes alone, and back
// in the foreground (fg) it takes the terminal up again. Anywhere else (a pipe,
// a file) lines are read as they come, each at most kMaxLineBytes long: the
// rest of a longer line is dropped, not kept.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "io/unique_fd.h"

namespace zy::io {

// One line, without its end.
struct InputLine {
    std::string text;
    bool cut = false;  // longer than LineInput::kMaxLineBytes: the rest was dropped
};

class LineInput {
public:
    static constexpr std::size_t kMaxLineBytes = 4096;

    // The words that may complete `word`, the last, partly typed word of a
    // line; `before` is the line up to it.
    using Completer = std::function<std::vector<std::string>(std::string_view before, std::string_view word)>;

    // Reads standard input on `io`, edited under `prompt` when edits_lines().
    // Throws std::runtime_error("standard input: cannot read: <reason>").
    LineInput(boost::asio::io_context& io, const std::string& prompt, Completer completer);
    ~LineInput();
    LineInput(const LineInput&) = delete;
    LineInput& operator=(const LineInput&) = delete;

    // The next line that has come, if any.
    std::optional<InputLine> next();
    bool has_line() const { return !lines_.empty(); }
    // The input has ended (end of file, Ctrl-D) and every line has been taken.
    bool ended() const { return ended_ && lines_.empty(); }
    // Why the input ended early ("standard input: cannot read: <reason>"), or nothing.
    const std::string& failure() const { return failure_; }

    // Around lines printed to the terminal: the prompt and the line being typed
    // go, and come back below them. Pairs nest; only the outermost acts.
    void step_aside();
    void come_back();

    // Whether standard input is a terminal.
    static bool is_terminal();
    // Whether the program's process group is not in the background of standard
    // input's terminal, where touching it would stop the program.
    static bool in_foreground();
    // Whether lines are edited: standard input is a terminal in the foreground,
    // and so is standard output or standard error, for the prompt and the echo.
    static bool edits_lines();

private:
    class Editor;  // Readline, on a terminal

    LineInput(boost::asio::io_context& io, UniqueFd input, const std::string& prompt, Completer completer);

    void read_more();
    void take_bytes(std::size_t count);
    void end_line();
    void watch_continue();
    void watch_foreground();
    void check_foreground(bool continued);

    boost::asio::posix::stream_descriptor input_;
    // With the editor only, and made after standard input's copy, which must not find its number taken.
    std::optional<boost::asio::signal_set> continued_;  // SIGCONT: moved to the foreground or the background
    std::optional<boost::asio::steady_timer> poll_;     // `fg` of a job running in the background sends no signal
    bool foreground_ = true;
    std::unique_ptr<Editor> editor_;
    std::vector<char> buffer_;
    InputLine partial_;  // bytes of a line not yet ended
    std::deque<InputLine> lines_;
    std::string failure_;
    bool waiting_ = false;  // a wait for a key is pending
    bool ended_ = false;
};

}  // namespace zy::io
