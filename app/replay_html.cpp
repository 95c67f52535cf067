/*
 * Builds a single HTML file that plays a run back without a server. ReplayPage reads the web root
 * once and keeps the page in pieces; ReplayRecorder gathers the run as JSON lines in a gzip
 * stream, first the hello frame, then state frames, last a summary with steps and notes. close()
 * ends the stream, has the page wrap it as base64 and replaces the file's first content with the
 * result. Faults in the web root surface as ExitError while the ReplayPage is constructed.
 */
#include "app/replay_html.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <iterator>
#include <stdexcept>
#include <utility>

#include "app/exit_codes.h"
#include "app/scenario_player.h"
#include "app/version.h"
#include "io/whole_file.h"

namespace zy::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// What index.html links and loads, which the replay carries inside instead.
constexpr std::string_view kStyleLink = "<link rel=\"stylesheet\" href=\"style.css\">";
// Both tags are matched byte for byte, so a change of spacing or quotes in index.html makes the
// ReplayPage constructor throw.
constexpr std::string_view kModuleScript = "<script type=\"module\" src=\"js/main.js\"></script>";
// The folders whose modules the page may import: its own and three.js.
constexpr std::array<std::string_view, 2> kModuleFolders{"js", "vendor"};
constexpr std::string_view kLoader = "js/replay_boot.js";
// The page this replay's run starts in; the loader imports it.
constexpr std::string_view kReplayModule = "js/replay.js";
constexpr std::string_view kVendorHint =
    " (web/vendor.sh puts three.js there; the build runs it when npm is installed)";

std::string_view result_name(StepReport::Result result) {
    switch (result) {
    case StepReport::Result::Passed: return "passed";
    case StepReport::Result::Failed: return "failed";
    case StepReport::Result::Skipped: return "skipped";
    }
    return "";
}

// `why` is the verb phrase between root and file: "has no" with js/replay.js reads "the web root
// ROOT has no js/replay.js, which the replay file carries".
[[noreturn]] void missing(const fs::path& root, std::string_view file, std::string_view why) {
    throw ExitError(ExitCode::Usage, "--replay-html: the web root " + root.string() + " " + std::string(why) + " " +
                                         std::string(file) + ", which the replay file carries" +
                                         (file.starts_with("vendor/") ? std::string(kVendorHint) : ""));
}

std::string read_whole(const fs::path& root, std::string_view file) {
    const io::WholeFile whole = io::read_whole_file(root / file);
    if (whole.fault == io::ReadFault::Open) missing(root, file, "has no");
    if (!whole) missing(root, file, "cannot read");
    return whole.text();
}

// `text` with its one `marker` replaced by `by`; none, or more than one, is a page this cannot inline.
void replace_once(std::string& text, std::string_view marker, std::string_view by, const fs::path& root) {
    const std::size_t at = text.find(marker);
    // The second search starts one past the first hit, so a repeated marker is refused instead of
    // leaving a copy in the page.
    if (at == std::string::npos || text.find(marker, at + 1) != std::string::npos)
        missing(root, "index.html", "has no single " + std::string(marker) + " in");
    text.replace(at, marker.size(), by);
}

// Text that goes between <script> tags or <style> tags as it is.
void check_inlinable(const fs::path& root, std::string_view file, const std::string& text, std::string_view end) {
    // An HTML parser ends the element at the first such end tag, even inside a string or a comment
    // of the inlined text, and the rest would spill into the page.
    if (text.find(end) != std::string::npos)
        missing(root, file, "holds " + std::string(end) + ", which cannot be inlined, in");
}

std::string gzip(std::string_view bytes) {
    GzipStream stream;
    stream.write(bytes);
    return stream.finish();
}

}  // namespace

GzipStream::GzipStream() {
    // 15 window bits, +16: a gzip wrapper, with no name and no time in its header.
    constexpr int kWindowBits = 15 + 16;
    constexpr int kMemoryLevel = 8;
    if (deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kWindowBits, kMemoryLevel, Z_DEFAULT_STRATEGY) !=
        Z_OK)
        throw std::runtime_error("zlib: cannot start a gzip stream");
}

GzipStream::~GzipStream() { deflateEnd(&stream_); }

// Feeds `bytes` to zlib and appends whatever comes out. A block filled to the brim may mean more
// output is waiting, so the loop goes on until one is left partly empty: 150000 bytes of output
// take rounds of 65536, 65536 and 18928. Without Z_FINISH zlib may hold data back, so out_ is no
// complete gzip file before finish().
void GzipStream::deflate_all(std::string_view bytes, int flush) {
    std::array<unsigned char, 64 * 1024> block{};
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream_.avail_in = static_cast<uInt>(bytes.size());
    do {
        stream_.next_out = block.data();
        stream_.avail_out = block.size();
        // Z_BUF_ERROR is let through: when the output ended exactly at a block's end, the extra
        // round has nothing to do and returns it harmlessly.
        if (deflate(&stream_, flush) == Z_STREAM_ERROR) throw std::runtime_error("zlib: the gzip stream broke");
        out_.append(reinterpret_cast<const char*>(block.data()), block.size() - stream_.avail_out);
    } while (stream_.avail_out == 0 || (flush == Z_FINISH && stream_.avail_in > 0));
}

void GzipStream::write(std::string_view bytes) {
    if (finished_) throw std::logic_error("a gzip stream written after its end");
    deflate_all(bytes, Z_NO_FLUSH);
}

// Further calls return the same bytes, while write() throws from then on. The reference points
// into the stream object and lives no longer than it does.
const std::string& GzipStream::finish() {
    if (!finished_) deflate_all({}, Z_FINISH);
    finished_ = true;
    return out_;
}

// Each group of up to three bytes becomes four digits, with missing bytes counted as zero and
// their digits written as '='. The single byte 0x4D gives the group 0x4D0000, digits 19 and 16,
// and so "TQ==".
std::string base64(std::string_view bytes) {
    constexpr std::string_view kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t group = 0;
        // The unsigned char cast matters: a negative char would sign-extend and overwrite the
        // bytes already in the group.
        for (std::size_t k = 0; k < 3; ++k)
            group = (group << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0U);
        for (std::size_t k = 0; k < 4; ++k) out += k <= n ? kDigits[(group >> (18 - 6 * k)) & 0x3F] : '=';
    }
    return out;
}

ReplayPage::ReplayPage(const fs::path& root) {
    std::string index = read_whole(root, "index.html");
    const std::string style = read_whole(root, "style.css");
    check_inlinable(root, "style.css", style, "</style");
    replace_once(index, kStyleLink, "<style>\n" + style + "</style>", root);
    // The offset is taken after the style has gone in, which may shift it, and before the tag is
    // removed. Once the tag is gone the same offset is the seam between head_ and tail_. If the
    // tag is absent, replace_once() throws before the offset is used.
    const std::size_t at = index.find(kModuleScript);
    replace_once(index, kModuleScript, "", root);
    head_ = index.substr(0, at);
    tail_ = index.substr(at);

    loader_ = read_whole(root, kLoader);
    check_inlinable(root, kLoader, loader_, "</script");
    // Every module, in the order of their names, so that the same tree gives the same file.
    std::vector<std::string> names;
    for (const std::string_view folder : kModuleFolders) {
        std::error_code error;
        // A folder that is missing sets `error` and yields no names; the check for needed modules
        // below then reports the absent file.
        for (auto it = fs::recursive_directory_iterator(root / folder, error); !error && it != fs::end(it);
             it.increment(error))
            if (it->is_regular_file() && it->path().extension() == ".js")
                names.push_back(it->path().lexically_relative(root).generic_string());
    }
    std::sort(names.begin(), names.end());
    for (const std::string_view needed : {kReplayModule, std::string_view("vendor/three.module.js")})
        if (std::find(names.begin(), names.end(), needed) == names.end()) missing(root, needed, "has no");
    ordered_json modules = ordered_json::object();
    for (const std::string& name : names) modules[name] = read_whole(root, name);
    // Base64 has no '<', so no module's source can close the script element that carries it.
    modules_ = base64(gzip(modules.dump()));
}

// `run_gzip` is the finished gzip stream, not yet base64. The loader stands after both data
// elements because an inline classic script runs as soon as it is parsed, when only the elements
// before it exist.
std::string ReplayPage::html(std::string_view run_gzip) const {
    std::string html;
    const std::string run = base64(run_gzip);
    html.reserve(head_.size() + tail_.size() + modules_.size() + run.size() + loader_.size() + 512);
    html += head_;
    html += "<script type=\"application/gzip\" id=\"zy-modules\" data-entry=\"";
    html += kReplayModule;
    html += "\">";
    html += modules_;
    html += "</script>\n  <script type=\"application/gzip\" id=\"zy-run\">";
    html += run;
    html += "</script>\n  <script>\n";
    html += loader_;
    html += "</script>";
    html += tail_;
    return html;
}

// The file begins as a page whose run holds the hello frame alone; close() puts the full run in
// its place. The same hello frame also opens run_, so it is the first line of either version.
ReplayRecorder::ReplayRecorder(const fs::path& path, std::string_view what, const ReplayPage& page, sim::Board& board,
                               const sim::physics::Physics* physics, std::string scenario_file)
    : page_(page),
      board_(board),
      physics_(physics),
      pulses_(board.gpio()),
      scenario_file_(std::move(scenario_file)),
      file_(path, what, page.html(gzip(hello_frame() + "\n"))) {
    run_.write(hello_frame());
    run_.write("\n");
}

// The hello line is not counted in frames_, so the first state frame has index 0.
void ReplayRecorder::add_frame() {
    StateSnapshot snapshot = board_snapshot(board_, pulses_, physics_);
    snapshot.speed = 0;  // the page shows its own playback speed
    run_.write(state_frame(snapshot));
    run_.write("\n");
    ++frames_;
}

void ReplayRecorder::after_pass() {
    if (board_.now() < next_frame_) return;
    add_frame();
    // The next moment is reckoned from reset, not from this frame, so late passes do not make the
    // grid drift. At 2.3 frame steps frames_done is 2 and the next frame is due at 3; grid moments
    // that a long pass jumped over are not made up.
    const auto frames_done = (board_.now() - sim::kReset) / kStepFrame;
    next_frame_ = sim::kReset + (frames_done + 1) * kStepFrame;
}

// The frame is added first, so that index frames_ - 1 names the board's state as this step was
// reported. Such frames come on top of the regular ones and leave next_frame_ alone.
void ReplayRecorder::step(const StepReport& report) {
    add_frame();
    ordered_json step = {{"line", report.step.line},           {"step", report.step.text},
                         {"time_us", sim::to_us(report.time)}, {"frame", frames_ - 1},
                         {"expectation", report.expectation},  {"result", result_name(report.result)}};
    if (!report.failure.empty()) step["failure"] = report.failure;
    steps_.push_back(step.dump());
}

void ReplayRecorder::note(std::string_view text) {
    constexpr std::string_view kProgram = "zy-sim: ";
    if (text.starts_with(kProgram)) text.remove_prefix(kProgram.size());
    notes_.push_back(ordered_json{{"time_us", sim::to_us(board_.now())}, {"text", text}}.dump());
}

// Only the first call acts. closed_ is set before the work, so a call after one that threw does
// not write to the finished stream again.
void ReplayRecorder::close(bool stopped) {
    if (closed_) return;
    closed_ = true;
    add_frame();  // where the run ended
    const auto joined = [](const std::vector<std::string>& items) {
        std::string text = "[";
        for (const std::string& item : items) text += (text.size() > 1 ? "," : "") + item;
        return text + "]";
    };
    const ordered_json run = {{"type", "replay"},
                              {"program", version_line()},
                              {"scenario", scenario_file_},
                              {"physics", physics_ != nullptr},
                              {"end_us", sim::to_us(board_.now())},
                              {"stopped", stopped},
                              {"frames", frames_}};
    std::string last = run.dump();
    // Steps and notes are already JSON text, so they are spliced in without parsing: the closing
    // brace comes off, the two arrays follow, and a new brace ends the object. With no notes the
    // line ends in "notes":[]}.
    last.pop_back();
    last += ",\"steps\":" + joined(steps_) + ",\"notes\":" + joined(notes_) + "}\n";
    run_.write(last);
    file_.replace(page_.html(run_.finish()));
    file_.close();
}

}  // namespace zy::app
