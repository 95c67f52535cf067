/*
 * Turns a run's line, branch and function figures into lcov's text format and writes it out.
 * lcov_tracefile pairs source paths with the profile's files by index and has add_record build a
 * record for each file that has lines. write_coverage opens the output first, then formats the
 * whole text in memory and writes it in one go.
 */
#include "app/coverage_tracefile.h"

#include <array>
#include <cctype>
#include <type_traits>

#include "app/options.h"
#include "app/output_file.h"

namespace zy::app {
namespace {

// The cast keeps bytes above 127 from reaching std::isalnum as negative values, which would be
// undefined. "walk-1.5" becomes "walk_1_5".
std::string tracefile_name(std::string_view name) {
    std::string text;
    for (const char c : name) text += std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
    return text;
}

// Joins the fields with commas behind the key: add(out, "DA", 12, 3) appends "DA:12,3" and a
// newline. Numbers go through std::to_string, other values are appended as text.
void add(std::string& out, std::string_view key, const auto&... fields) {
    out += key;
    out += ':';
    bool first = true;
    const auto field = [&](const auto& value) {
        if (!first) out += ',';
        first = false;
        if constexpr (std::is_arithmetic_v<std::decay_t<decltype(value)>>) {
            out += std::to_string(value);
        } else {
            out += value;
        }
    };
    (field(fields), ...);
    out += '\n';
}

// Functions listed under a file must have their source set, as the FN line number is read from it.
void add_record(std::string& out, const std::string& path, const sim::core::FileFigures& file) {
    add(out, "SF", path);
    std::size_t functions_hit = 0;
    for (const sim::core::FunctionFigures& f : file.functions)
        add(out, "FN", f.function->source->line, f.function->name);
    for (const sim::core::FunctionFigures& f : file.functions) {
        add(out, "FNDA", f.calls, f.function->name);
        if (f.calls > 0) ++functions_hit;
    }
    add(out, "FNF", file.functions.size());
    add(out, "FNH", functions_hit);
    // Each conditional branch instruction is a block of two: taken, then not
    // taken; '-' for a branch that never ran.
    std::size_t outcomes = 0, outcomes_hit = 0;
    for (const auto& [line, branches] : file.branches) {
        for (std::size_t block = 0; block < branches.size(); ++block) {
            const sim::core::BranchFigures& branch = branches[block];
            const std::array<std::uint64_t, 2> counts{branch.taken, branch.not_taken};
            for (std::size_t outcome = 0; outcome < counts.size(); ++outcome) {
                add(out, "BRDA", line, block, outcome, branch.runs == 0 ? "-" : std::to_string(counts[outcome]));
                ++outcomes;
                if (counts[outcome] > 0) ++outcomes_hit;
            }
        }
    }
    add(out, "BRF", outcomes);
    add(out, "BRH", outcomes_hit);
    std::size_t lines_hit = 0;
    for (const auto& [line, figures] : file.lines) {
        add(out, "DA", line, figures.count);
        if (figures.count > 0) ++lines_hit;
    }
    add(out, "LF", file.lines.size());
    add(out, "LH", lines_hit);
    out += "end_of_record\n";
}

}  // namespace

std::string lcov_tracefile(const sim::core::SourceLines& lines, const sim::core::SourceProfile& profile,
                           std::string_view test_name) {
    std::string out;
    for (std::size_t i = 0; i < lines.files().size() && i < profile.files.size(); ++i) {
        if (profile.files[i].lines.empty()) continue;
        add(out, "TN", tracefile_name(test_name));
        add_record(out, lines.files()[i], profile.files[i]);
    }
    return out;
}

void write_coverage(const std::filesystem::path& path, const sim::core::SourceLines& lines,
                    const sim::core::SourceProfile& profile, std::string_view test_name) {
    OutputFile file(path, output_option(&Options::coverage).what);
    std::string text = lcov_tracefile(lines, profile, test_name);
    // A profile without lines gives an empty text, on which pop_back would be undefined.
    if (!text.empty()) text.pop_back();  // write_line ends the last line
    file.write_line(text);
    file.flush();
}

}  // namespace zy::app
