// A text file that the program writes line by line as it goes (the state trace,
// the scenario log). Lines gather in memory and reach the file in large blocks,
// each one write, and at flush(). Errors name the file and the reason.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "io/record_file.h"
#include "sim/trace/sink.h"

namespace zy::app {

class OutputFile {
public:
    // Throws std::runtime_error("<what>: cannot create <path>: <reason>").
    OutputFile(const std::filesystem::path& path, std::string_view what);
    // Writes what is left, so that a run ended by an error keeps every line;
    // errors at this point are lost: call flush() to see them.
    ~OutputFile() { hand_over(); }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Lines may be written from inside the board's passes, where a throw has
    // nowhere to go: a write error waits for the next flush().
    void write_line(std::string_view line);
    // Hands what is gathered to the file; throws std::runtime_error on a write error.
    void flush();

private:
    void hand_over() noexcept;

    io::RecordFile file_;
    sim::trace::DeferredErrorSink out_;
    std::string pending_;
};

}  // namespace zy::app
