#include "io/line_input.h"

#include <readline/history.h>
#include <readline/readline.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace zy::io {
namespace {

constexpr std::size_t kReadBytes = 4096;
// How often the editor looks whether it has the terminal: `fg` continues a job that runs in the
// background without a signal.
constexpr auto kForegroundPoll = std::chrono::milliseconds(200);

std::string cannot_read(const std::string& reason) { return "standard input: cannot read: " + reason; }

// A descriptor of its own for the stream to close, standard input staying open for the rest of the
// program; taken first, before the io_context's own descriptors can take a closed standard input's number.
UniqueFd copy_of_standard_input() {
    UniqueFd copy(::dup(STDIN_FILENO));
    if (!copy) throw std::runtime_error(cannot_read(std::strerror(errno)));
    return copy;
}

}  // namespace

// GNU Readline in its callback mode: it takes a key at a time when the terminal
// has one and hands over each line it completes. Its hooks are plain functions,
// so the editor in use is found through one pointer.
class LineInput::Editor {
public:
    Editor(LineInput& input, const std::string& prompt, Completer completer)
        : input_(input), completer_(std::move(completer)) {
        current_ = this;
        // Ctrl-C and Ctrl-\ stop the run as they do without the console; Ctrl-Z stops it as any program.
        rl_catch_signals = 0;
        rl_catch_sigwinch = 0;
        // The prompt and the echo belong on the terminal, not in a file that standard output may be.
        rl_outstream = ::isatty(STDOUT_FILENO) == 1 ? stdout : stderr;
        rl_prep_term_function = &Editor::prep;
        rl_deprep_term_function = &Editor::deprep;
        rl_attempted_completion_function = &Editor::complete;
        rl_callback_handler_install(prompt.c_str(), &Editor::on_line);
    }
    ~Editor() {
        if (!closed_ && in_foreground()) {
            // The prompt goes, so that what is printed next starts its own line.
            rl_set_prompt("");
            rl_replace_line("", 0);
            rl_redisplay();
            std::fflush(rl_outstream);
        }
        if (!closed_) rl_callback_handler_remove();  // puts the terminal back as it was, if it is still ours
        rl_prep_term_function = &rl_prep_terminal;
        rl_deprep_term_function = &rl_deprep_terminal;
        rl_attempted_completion_function = nullptr;
        current_ = nullptr;
    }
    Editor(const Editor&) = delete;
    Editor& operator=(const Editor&) = delete;

    void read_key() { rl_callback_read_char(); }

    // Back in the foreground: the shell had the terminal meanwhile, in its own modes, and the
    // cursor on a line of its own.
    void take_terminal_back() const {
        if (closed_) return;
        rl_deprep_terminal();
        rl_prep_terminal(meta_);
        rl_on_new_line();
        rl_redisplay();
        std::fflush(rl_outstream);
    }

    void step_aside() {
        if (depth_++ > 0) return;
        hidden_ = !closed_ && in_foreground();
        if (!hidden_) return;
        saved_point_ = rl_point;
        saved_line_.assign(rl_line_buffer, static_cast<std::size_t>(rl_end));
        rl_save_prompt();
        rl_replace_line("", 0);
        rl_redisplay();
        // The prompt may be on standard output and the lines on standard error: the order is kept here.
        std::fflush(rl_outstream);
    }
    void come_back() {
        if (depth_ == 0 || --depth_ > 0 || !hidden_) return;
        rl_restore_prompt();
        rl_replace_line(saved_line_.c_str(), 0);
        rl_point = saved_point_;
        rl_redisplay();
        std::fflush(rl_outstream);
    }

private:
    static void on_line(char* line) {
        LineInput& input = current_->input_;
        if (line == nullptr) {
            current_->closed_ = true;
            input.ended_ = true;
            // Removed here, or readline would draw the prompt again for the next line.
            rl_callback_handler_remove();
            std::fputc('\n', rl_outstream);  // the shell's prompt comes on a line of its own
            return;
        }
        if (*line != '\0') add_history(line);
        InputLine taken{line};
        std::free(line);  // NOLINT(cppcoreguidelines-no-malloc): readline hands over malloc'd lines
        if (taken.text.size() > kMaxLineBytes) {
            taken.text.resize(kMaxLineBytes);
            taken.cut = true;
        }
        input.lines_.push_back(std::move(taken));
    }

    // The terminal's modes change only while the program has it: in the background, tcsetattr() stops it.
    static void prep(int meta) {
        current_->meta_ = meta;
        if (in_foreground()) rl_prep_terminal(meta);
    }
    static void deprep() {
        if (in_foreground()) rl_deprep_terminal();
    }

    static char** complete(const char* word, int start, int /*end*/) {
        rl_attempted_completion_over = 1;  // the words given, never file names
        current_->matches_ =
            current_->completer_(std::string_view(rl_line_buffer, static_cast<std::size_t>(start)), word);
        current_->next_match_ = 0;
        return rl_completion_matches(word, &Editor::next_match);
    }
    static char* next_match(const char* /*word*/, int /*state*/) {
        Editor& editor = *current_;
        if (editor.next_match_ >= editor.matches_.size()) return nullptr;
        // readline frees each match it is given
        return ::strdup(editor.matches_[editor.next_match_++].c_str());
    }

    static inline Editor* current_ = nullptr;
    LineInput& input_;
    Completer completer_;
    std::vector<std::string> matches_;
    std::size_t next_match_ = 0;
    int meta_ = 1;
    bool closed_ = false;  // Ctrl-D: readline's line is gone
    int depth_ = 0;
    bool hidden_ = false;  // step_aside() took the prompt away
    std::string saved_line_;
    int saved_point_ = 0;
};

bool LineInput::is_terminal() { return ::isatty(STDIN_FILENO) == 1; }

bool LineInput::in_foreground() {
    // A terminal that is not the program's controlling one has no foreground group (ENOTTY), and stops no one.
    const pid_t foreground = ::tcgetpgrp(STDIN_FILENO);
    return foreground == -1 || foreground == ::getpgrp();
}

bool LineInput::edits_lines() {
    return is_terminal() && in_foreground() && (::isatty(STDOUT_FILENO) == 1 || ::isatty(STDERR_FILENO) == 1);
}

LineInput::LineInput(boost::asio::io_context& io, const std::string& prompt, Completer completer)
    : LineInput(io, copy_of_standard_input(), prompt, std::move(completer)) {}

LineInput::LineInput(boost::asio::io_context& io, UniqueFd input, const std::string& prompt, Completer completer)
    : input_(io) {
    boost::system::error_code error;
    input_.assign(input.get(), error);
    if (error) throw std::runtime_error(cannot_read(error.message()));
    input.release();
    if (edits_lines()) {
        editor_ = std::make_unique<Editor>(*this, prompt, std::move(completer));
        continued_.emplace(io, SIGCONT);
        poll_.emplace(io);
        watch_continue();
        watch_foreground();
    } else {
        buffer_.resize(kReadBytes);
    }
    read_more();
}

LineInput::~LineInput() = default;

std::optional<InputLine> LineInput::next() {
    if (lines_.empty()) return std::nullopt;
    InputLine line = std::move(lines_.front());
    lines_.pop_front();
    return line;
}

void LineInput::step_aside() {
    if (editor_) editor_->step_aside();
}

void LineInput::come_back() {
    if (editor_) editor_->come_back();
}

void LineInput::watch_continue() {
    continued_->async_wait([this](const boost::system::error_code& e, int) {
        if (e) return;
        check_foreground(true);
        watch_continue();
    });
}

void LineInput::watch_foreground() {
    poll_->expires_after(kForegroundPoll);
    poll_->async_wait([this](const boost::system::error_code& e) {
        if (e) return;
        check_foreground(false);
        watch_foreground();
    });
}

void LineInput::check_foreground(bool continued) {
    const bool foreground = in_foreground();
    // Stopped and continued in the foreground (Ctrl-Z, fg), the shell had the terminal meanwhile.
    if (!ended_ && foreground && (continued || !foreground_)) {
        editor_->take_terminal_back();
        read_more();
    }
    foreground_ = foreground;
}

void LineInput::read_more() {
    if (editor_) {
        // A key is read only in the foreground; in the background reading would stop the program.
        if (waiting_ || ended_ || !in_foreground()) return;
        waiting_ = true;
        input_.async_wait(boost::asio::posix::stream_descriptor::wait_read, [this](const boost::system::error_code& e) {
            waiting_ = false;
            if (e == boost::asio::error::operation_aborted) return;
            if (e) {
                failure_ = cannot_read(e.message());
                ended_ = true;
                return;
            }
            if (!in_foreground()) return;  // check_foreground() asks again
            editor_->read_key();
            read_more();
        });
        return;
    }
    input_.async_read_some(boost::asio::buffer(buffer_), [this](const boost::system::error_code& e, std::size_t n) {
        if (e == boost::asio::error::operation_aborted) return;
        take_bytes(n);
        if (!e) {
            read_more();
            return;
        }
        // The end of input ends a last line without its newline too.
        if (!partial_.text.empty() || partial_.cut) end_line();
        if (e != boost::asio::error::eof) failure_ = cannot_read(e.message());
        ended_ = true;
    });
}

void LineInput::take_bytes(std::size_t count) {
    const auto end = buffer_.begin() + static_cast<std::ptrdiff_t>(count);
    for (auto from = buffer_.begin(); from != end;) {
        const auto newline = std::find(from, end, '\n');
        // Bytes past the limit are dropped as they come: an endless line takes no more memory than a long one.
        const auto room = static_cast<std::ptrdiff_t>(kMaxLineBytes - partial_.text.size());
        const auto kept = std::min(newline - from, room);
        partial_.text.append(from, from + kept);
        if (kept < newline - from) partial_.cut = true;
        if (newline == end) break;
        end_line();
        from = newline + 1;
    }
}

void LineInput::end_line() { lines_.push_back(std::exchange(partial_, {})); }

}  // namespace zy::io
