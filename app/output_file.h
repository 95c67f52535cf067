// A text file that the program writes line by line as it goes (the state trace,
// the scenario log): each line reaches the file whole, with one write, as it is
// written. Errors name the file and the reason.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "io/record_file.h"
#include "sim/trace/sink.h"

namespace zy::app {

// Throws ExitError(ExitCode::Io, "<what>: cannot create <path>: <reason>")
// unless the file can be created, or written when it is there, and changes
// nothing: an existing file keeps its bytes. A run checks its outputs with
// this before it starts and opens them only once its ports are bound.
void check_can_create(const std::filesystem::path& path, std::string_view what);

class OutputFile {
public:
    // Throws std::runtime_error("<what>: cannot create <path>: <reason>").
    OutputFile(const std::filesystem::path& path, std::string_view what);
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Lines may be written from inside the board's passes, where a throw has
    // nowhere to go: a write error waits for the next flush().
    void write_line(std::string_view line);
    // Throws std::runtime_error for a write error since the file was opened.
    void flush();

private:
    io::RecordFile file_;
    sim::trace::DeferredErrorSink out_;
    std::string pending_;  // the line being written, with its end
};

}  // namespace zy::app
