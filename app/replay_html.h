// A run as one HTML file that plays it back in a browser, opened from disk
// with no server and no network (--replay-html): the page's own files
// (index.html, style.css, every module under js/ and vendor/, three.js among
// them) and the run's frames, inlined. Modules and run go in gzip, as base64,
// which the page's loader (js/replay_boot.js) unpacks with the browser's own
// DecompressionStream, so no decompressor travels in the file.
//
// The run is one state frame (docs/web-protocol.md) at every servo frame of
// virtual time and at every scenario step, a line each after the hello, and a
// last line of the run's steps and notes. The frames go into the gzip stream
// as they come, so the run waits in memory compressed; the file is written
// whole when the run ends, a stop signal's end too (io::DocumentFile). Nothing
// in it depends on the wall clock: the same run gives the same bytes.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/web_remote.h"
#include "io/document_file.h"
#include "sim/board.h"
#include "sim/physics/physics.h"
#include "sim/pulse_meter.h"

namespace zy::app {

struct StepReport;

// Bytes as gzip (RFC 1952) as they are given, the whole stream at finish().
class GzipStream {
public:
    GzipStream();
    ~GzipStream();
    GzipStream(const GzipStream&) = delete;
    GzipStream& operator=(const GzipStream&) = delete;

    void write(std::string_view bytes);
    // The stream, ended; nothing may be written after it.
    const std::string& finish();

private:
    void deflate_all(std::string_view bytes, int flush);

    z_stream stream_{};
    std::string out_;
    bool finished_ = false;
};

// Standard base64 (RFC 4648, with padding).
std::string base64(std::string_view bytes);

// The page's files as the replay inlines them, read from the web root before
// the run; what the file cannot do without is refused then, with
// ExitError(ExitCode::Usage) naming the missing file.
class ReplayPage {
public:
    explicit ReplayPage(const std::filesystem::path& web_root);

    // The whole file for this run: its gzip stream, ended.
    std::string html(std::string_view run_gzip) const;

private:
    std::string head_;     // index.html up to its module script, the style inlined
    std::string tail_;     // and after it
    std::string modules_;  // base64 of the gzip of {"js/main.js": "...", ...}
    std::string loader_;   // js/replay_boot.js
};

class ReplayRecorder {
public:
    // Makes `path` hold the page with no frame yet. Throws std::runtime_error
    // ("<what>: cannot create <path>: <reason>").
    ReplayRecorder(const std::filesystem::path& path, std::string_view what, const ReplayPage& page, sim::Board& board,
                   const sim::physics::Physics* physics, std::string scenario_file);

    // After every pass: a frame at the first pass of each servo frame.
    void after_pass();
    // A scenario step, done at the board's time: its frame and its mark.
    void step(const StepReport& report);
    // A note zy-sim told of the robot ("1.234 s: command walk (demo 4)").
    void note(std::string_view text);
    // The whole file, with what ran; `stopped`: a stop signal ended the run.
    void close(bool stopped);

private:
    void add_frame();

    const ReplayPage& page_;
    sim::Board& board_;
    const sim::physics::Physics* physics_;
    sim::PulseMeter pulses_;
    GzipStream run_;
    std::string scenario_file_;
    std::vector<std::string> steps_;  // each a JSON object
    std::vector<std::string> notes_;
    std::uint64_t frames_ = 0;
    sim::TimePoint next_frame_ = sim::kReset;
    io::DocumentFile file_;
    bool closed_ = false;
};

}  // namespace zy::app
