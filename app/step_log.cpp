#include "app/step_log.h"

#include <algorithm>
#include <charconv>

namespace zy::app {
namespace {

using nlohmann::ordered_json;

// The fields of every line are put together here, as building them into an
// object was most of a line's cost; the step's text and the details' values are
// the library's to print, the keys are this file's own plain names. The line is
// byte for byte what the JSON library prints of the same object.
void append_number(std::string& out, std::int64_t value) {
    char digits[24];
    const char* const end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, static_cast<std::size_t>(end - digits));
}

// A JSON string as the library prints it. Plain printable ASCII, which is what
// steps are, needs no escapes; anything else is the library's to escape.
void append_json_string(std::string& out, const std::string& text) {
    const bool plain =
        std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; });
    if (!plain) {
        out += ordered_json(text).dump();
        return;
    }
    out += '"';
    out += text;
    out += '"';
}

}  // namespace

StepResult failed(const std::string& reason) { return {Verdict::Failed, {{"reason", reason}}, reason}; }

std::string_view verdict_name(Verdict verdict) {
    switch (verdict) {
    case Verdict::Done: return "ok";
    case Verdict::Failed: return "failed";
    case Verdict::Met: return "met";
    case Verdict::NotMet: return "not met";
    case Verdict::Stopped: return "stopped";
    }
    return "?";
}

void log_line(std::string& line, const Step& step, const sim::Board& board, const StepResult& result) {
    using namespace std::string_view_literals;
    line.clear();
    line += "{\"line\":"sv;
    append_number(line, step.line);
    line += ",\"step\":"sv;
    append_json_string(line, step.text);
    line += ",\"time_us\":"sv;
    append_number(line, sim::to_us(board.now()));
    line += ",\"pass\":"sv;
    append_number(line, static_cast<std::int64_t>(board.passes()));
    line += ",\"result\":\""sv;
    line += verdict_name(result.verdict);
    line += '"';
    if (result.details.is_object()) {  // most steps add nothing, not even an empty object
        for (const auto& [key, value] : result.details.items()) {
            line += ",\""sv;
            line += key;
            line += "\":"sv;
            line += value.dump();
        }
    }
    line += '}';
}

ScenarioLog::ScenarioLog(const std::optional<std::filesystem::path>& path, StandardStreams& progress)
    : progress_(progress) {
    if (path && !io::is_standard_output(*path)) file_.emplace(*path, "log");
}

void ScenarioLog::write(const std::string& line) {
    if (reader_) reader_(line);
    if (file_) {
        file_->write_line(line);
    } else if (!reader_) {
        progress_.print_result(line);
    }
}

void ScenarioLog::flush() {
    if (file_) {
        file_->flush();
    } else {
        progress_.flush();
    }
}

}  // namespace zy::app
