/*
 * Turns the files that each planned run left behind into one flat row, then writes all rows as CSV
 * and as JSON lines. merge_runs walks the plan and reads a run's result, log and two reports;
 * flatten turns the nested reports into dotted column names in the row. A run whose result cannot
 * be read gives no row and is only counted, while a missing log or report just leaves its columns
 * out of that row. The columns are the union of the rows' keys, so write_table must fill the gaps:
 * it expects the table as merge_runs returns it.
 */
#include "app/sweep_table.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>
#include <string_view>

#include "app/sweep_runner.h"
#include "io/whole_file.h"

namespace zy::app {
namespace {

using nlohmann::ordered_json;

// Lists of many entries that are no figure of a run: the gait report's cycles and
// timeline, the CPU report's histogram, first long passes and its source lines and functions.
constexpr std::array<std::string_view, 7> kLeftOut{"note",  "histogram", "cycles",   "timeline",
                                                   "first", "lines",     "functions"};

// A file that cannot be read and a file that is no JSON both give nothing, so a caller cannot tell
// them apart. The false turns off the parser's exceptions: bad text comes back as a discarded
// value.
std::optional<ordered_json> read_json(const std::filesystem::path& path) {
    const io::WholeFile file = io::read_whole_file(path);
    if (!file) return std::nullopt;
    const ordered_json json = ordered_json::parse(file.text(), nullptr, false);
    if (json.is_discarded()) return std::nullopt;
    return json;
}

// The scenario log's last line: {"summary":{...}}.
std::optional<ordered_json> log_summary(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string line, last;
    // Remembers the last line that is not empty, so blank lines at the end do no harm. With no
    // such line, last stays empty, which does not parse, and the result is nothing.
    while (std::getline(in, line))
        if (!line.empty()) last = line;
    const ordered_json json = ordered_json::parse(last, nullptr, false);
    if (json.is_discarded() || !json.contains("summary")) return std::nullopt;
    return json["summary"];
}

// The stretch that tells most about the gait: the one with the most complete cycles.
const ordered_json* main_stretch(const ordered_json& report) {
    const ordered_json* best = nullptr;
    if (!report.contains("commands")) return best;
    // Only a greater count replaces the best, so the earliest of equals wins: counts 3, 5, 5 pick
    // the second stretch. The pointer leads into report, which must outlive its use; an empty list
    // gives a null pointer.
    for (const ordered_json& stretch : report["commands"])
        if (!best || stretch.value("cycles_complete", 0) > best->value("cycles_complete", 0)) best = &stretch;
    return best;
}

std::string result_of(int exit) {
    if (exit == 0) return "pass";
    if (exit == 1) return "fail";
    return "error";
}

std::string csv_field(const ordered_json& value) {
    // Null becomes an empty field, which is how a row without a figure shows in the CSV.
    if (value.is_null()) return "";
    std::string text = value.is_string() ? value.get<std::string>() : value.dump();
    // Only text with a comma, a quote or a line feed is quoted, with inner quotes doubled: a"b
    // becomes "a""b".
    if (text.find_first_of(",\"\n") == std::string::npos) return text;
    std::string out = "\"";
    for (const char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

}  // namespace

// Recurses until it meets a plain value and stores that under the path walked so far. Empty
// objects and arrays therefore add nothing, and a path that is already in the row has its value
// replaced.
void flatten(const ordered_json& value, const std::string& prefix, ordered_json& into) {
    if (value.is_object()) {
        for (const auto& [key, element] : value.items()) {
            // The name is compared without its prefix, so an entry of such a name is dropped at
            // every depth, with all that lies under it.
            if (std::find(kLeftOut.begin(), kLeftOut.end(), key) != kLeftOut.end()) continue;
            std::string name = prefix;
            if (!name.empty()) name += '.';
            name += key;
            flatten(element, name, into);
        }
    } else if (value.is_array()) {
        for (std::size_t i = 0; i < value.size(); ++i) {
            const ordered_json& element = value[i];
            if (element.is_object() && element.contains("leg")) {
                // The leg moves from the value into the name, so it is erased from a copy lest it
                // become a column too. Under "gait.x", {"leg":2,"mean":0.6} becomes
                // "gait.x.leg2.mean"; an element without a leg goes by its index, as in
                // "gait.x.0".
                ordered_json rest = element;
                rest.erase("leg");
                flatten(rest, prefix + ".leg" + element["leg"].dump(), into);
            } else {
                flatten(element, prefix + "." + std::to_string(i), into);
            }
        }
    } else {
        into[prefix] = value;
    }
}

SweepTable merge_runs(const SweepPlan& plan, const std::filesystem::path& dir, const std::filesystem::path& program) {
    SweepTable table;
    for (const PlannedRun& run : plan.runs) {
        const SweepRunFiles files = run_files(dir, run.index);
        const std::optional<ordered_json> result = read_json(files.result);
        if (!result) {
            ++table.missing;
            continue;
        }
        ordered_json row = ordered_json::object();
        row["run"] = run.index;
        for (const AxisValue& value : run.values) row[value.axis] = value.text;
        // A result without an exit counts as -1, which result_of names "error" like every code but
        // 0 and 1.
        const int exit = result->value("exit", -1);
        row["exit"] = exit;
        row["result"] = result_of(exit);
        if (const auto summary = log_summary(files.log)) {
            row["expectations"] = summary->value("expectations", 0);
            row["met"] = summary->value("met", 0);
            row["failed"] = summary->value("failed", 0);
        }
        if (const auto gait = read_json(files.gait_report))
            if (const ordered_json* stretch = main_stretch(*gait)) flatten(*stretch, "gait", row);
        if (const auto cpu = read_json(files.cpu_report)) flatten(*cpu, "cpu", row);
        row["command"] = repeat_command(program, run);
        table.rows.push_back(std::move(row));
    }
    // Columns stand in the order in which they are first met, going row by row, so a figure that
    // only a later row has lands after all columns of the earlier rows.
    for (const ordered_json& row : table.rows)
        for (const auto& [key, value] : row.items())
            if (std::find(table.columns.begin(), table.columns.end(), key) == table.columns.end())
                table.columns.push_back(key);
    // The command last, however the rows' figures came.
    if (const auto command = std::find(table.columns.begin(), table.columns.end(), "command");
        command != table.columns.end()) {
        // If only the second run has a CPU report, its columns come after the first row's command;
        // taking the name out and adding it again puts it last.
        table.columns.erase(command);
        table.columns.emplace_back("command");
    }
    return table;
}

void write_table(const SweepTable& table, const std::filesystem::path& dir) {
    std::ostringstream csv, jsonl;
    for (std::size_t c = 0; c < table.columns.size(); ++c) csv << (c ? "," : "") << csv_field(table.columns[c]);
    csv << "\n";
    for (const ordered_json& row : table.rows) {
        ordered_json line = ordered_json::object();
        for (std::size_t c = 0; c < table.columns.size(); ++c) {
            // Every line gets every column: a figure that the row lacks is null in the JSON line
            // and an empty field in the CSV, so fields stay under their headings.
            const ordered_json value = row.contains(table.columns[c]) ? row[table.columns[c]] : ordered_json();
            csv << (c ? "," : "") << csv_field(value);
            line[table.columns[c]] = value;
        }
        csv << "\n";
        jsonl << line.dump() << "\n";
    }
    for (const auto& [name, text] : {std::pair{"table.csv", csv.str()}, std::pair{"table.jsonl", jsonl.str()}}) {
        // Binary mode keeps each line end a single line feed on every platform. A stream that
        // failed to open also fails the check after the write, so one test reports both.
        std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out) throw SweepError((dir / name).string() + ": cannot be written");
    }
}

}  // namespace zy::app
