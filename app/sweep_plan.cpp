/*
 * Turns a TOML sweep file into an ordered list of runs, each with its axis values and its command
 * line, and converts that plan to JSON and back. load_sweep reads the axes, expands them into
 * draws (one text per axis, by grid or by random sampling) and builds the arguments of a run from
 * each draw. Values become text as soon as they are read or sampled, and the same text then goes
 * into the arguments and the JSON. In random sampling one generator serves all runs and axes, so
 * the order of the draws decides the result.
 */
#include "app/sweep_plan.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <random>
#include <variant>

#include <toml++/toml.h>

namespace zy::app {
namespace {

using nlohmann::ordered_json;

// How an axis's values come: a list to take as it is, or a range of numbers.
struct ValueList {
    std::vector<std::string> texts;
};
struct NumberRange {
    double from = 0, to = 0;
    // Set when both ends are written as integers: [1, 5] gives whole numbers, [1, 5.0] does not.
    bool integers = false;
    std::size_t count = 0;  // grid: evenly spaced values from `from` to `to`; 0 for random sampling only
};
struct Axis {
    std::string option;
    std::variant<ValueList, NumberRange> values;
};

std::string where(const std::filesystem::path& file, const toml::source_region& region) {
    return file.string() + ":" + std::to_string(region.begin.line);
}

// Takes the node at fault so that the message carries its line. Being [[noreturn]], it can end
// functions such as value_text and number without a return after it.
[[noreturn]] void fail(const std::filesystem::path& file, const toml::node& node, const std::string& reason) {
    throw SweepError(where(file, node.source()) + ": " + reason);
}

// A value as zy-sim's command line takes it: numbers without trailing noise
// (0.3, not 0.30000000000000004), a flag as true or false.
std::string number_text(double value, int digits) {
    // At most 12 digits are asked for here, so with sign, point and exponent the text stays well
    // within the buffer.
    char text[40];
    std::snprintf(text, sizeof text, "%.*g", digits, value);
    return text;
}

// Integers and floats are separate TOML types: 1 is printed exactly, while 1.0 goes through
// number_text and also comes out as "1". The strings "true" and "false" give the same text as the
// booleans, so add_argument treats them as flags too. Dates, arrays and tables end in fail.
std::string value_text(const std::filesystem::path& file, const toml::node& node) {
    if (const auto* s = node.as_string()) return s->get();
    if (const auto* i = node.as_integer()) return std::to_string(i->get());
    if (const auto* d = node.as_floating_point()) return number_text(d->get(), 12);
    if (const auto* b = node.as_boolean()) return b->get() ? "true" : "false";
    fail(file, node, "a value must be a string, a number or true/false");
}

// `what` is the key's name for the messages. A wrong element is reported at its own line, and an
// empty array gives an empty list.
std::vector<std::string> strings(const std::filesystem::path& file, const toml::node& node, const char* what) {
    const auto* array = node.as_array();
    if (!array) fail(file, node, std::string(what) + " must be an array of strings");
    std::vector<std::string> out;
    for (const toml::node& element : *array) {
        const auto* s = element.as_string();
        if (!s) fail(file, element, std::string(what) + " must hold strings only");
        out.push_back(s->get());
    }
    return out;
}

double number(const std::filesystem::path& file, const toml::node& node) {
    if (const auto* i = node.as_integer()) return static_cast<double>(i->get());
    if (const auto* d = node.as_floating_point()) return d->get();
    fail(file, node, "a range holds two numbers");
}

// When a table has both `values` and `range`, `values` wins and the range is not looked at.
// `count` is read beside a range and is optional here, since random sampling does without it;
// grid_values is what insists on it.
Axis read_axis(const std::filesystem::path& file, const toml::table& table) {
    Axis axis;
    const auto* option = table["option"].as_string();
    if (!option) fail(file, table, "an [[axis]] needs option = \"NAME\" (a zy-sim option without its dashes)");
    axis.option = option->get();
    // add_argument puts the dashes on, so a name that brought its own would get them twice.
    if (axis.option.empty() || axis.option.starts_with("-"))
        fail(file, table, "option = \"" + axis.option + "\": name the option without its dashes");
    if (const toml::node* values = table.get("values")) {
        const auto* array = values->as_array();
        // random_value takes a remainder by the list's size, and a grid over an empty list would
        // have no runs at all.
        if (!array || array->empty()) fail(file, *values, "values must be a non-empty array");
        ValueList list;
        for (const toml::node& element : *array) list.texts.push_back(value_text(file, element));
        axis.values = list;
    } else if (const toml::node* range = table.get("range")) {
        const auto* array = range->as_array();
        if (!array || array->size() != 2) fail(file, *range, "range must be [FROM, TO]");
        NumberRange r;
        r.from = number(file, *array->get(0));
        r.to = number(file, *array->get(1));
        r.integers = array->get(0)->is_integer() && array->get(1)->is_integer();
        if (const toml::node* count = table.get("count")) {
            const auto* n = count->as_integer();
            // Zero is refused because a count of 0 stands for "none given" in NumberRange; a
            // negative number would turn into a huge one in the cast below.
            if (!n || n->get() < 1) fail(file, *count, "count must be a whole number of 1 or more");
            r.count = static_cast<std::size_t>(n->get());
        }
        axis.values = r;
    } else {
        fail(file, table, "axis " + axis.option + " needs values = [...] or range = [FROM, TO]");
    }
    return axis;
}

// The grid's values of an axis.
std::vector<std::string> grid_values(const std::filesystem::path& file, const toml::node& node, const Axis& axis) {
    // A list is taken as written, so a value listed twice gives its runs twice.
    if (const auto* list = std::get_if<ValueList>(&axis.values)) return list->texts;
    const auto& range = std::get<NumberRange>(axis.values);
    if (range.count == 0) fail(file, node, "axis " + axis.option + ": a grid needs count = N beside its range");
    std::vector<std::string> out;
    for (std::size_t i = 0; i < range.count; ++i) {
        // The share runs from 0 to 1 with both ends included: a count of 5 gives 0, 0.25, 0.5,
        // 0.75 and 1. A count of 1 would divide 0 by 0, so it is given the range's start instead.
        const double share = range.count == 1 ? 0.0 : static_cast<double>(i) / static_cast<double>(range.count - 1);
        const double value = range.from + (range.to - range.from) * share;
        // llround takes halves away from zero: [1, 4] with count 3 gives 1, 2.5 and 4, hence "1",
        // "3", "4". A count above the number of whole numbers in the range repeats some: [1, 2]
        // with count 3 gives "1", "2", "2".
        out.push_back(range.integers ? std::to_string(std::llround(value)) : number_text(value, 12));
    }
    return out;
}

// A random draw of an axis's value. The mapping of the generator's numbers is
// our own, not a library distribution's, so that every build draws the same.
std::string random_value(const Axis& axis, std::mt19937_64& random) {
    // One number is taken per call, whatever the kind of axis, so changing one axis's values or
    // range leaves the draws of the others as they were.
    const std::uint64_t x = random();
    if (const auto* list = std::get_if<ValueList>(&axis.values)) return list->texts[x % list->texts.size()];
    const auto& range = std::get<NumberRange>(axis.values);
    if (range.integers) {
        const auto low = static_cast<std::int64_t>(range.from);
        // The + 1 makes both ends possible: for [3, 7] the span is 5, x % 5 is 0 to 4, and the
        // result is 3 to 7.
        const auto span = static_cast<std::uint64_t>(static_cast<std::int64_t>(range.to) - low) + 1;
        return std::to_string(low + static_cast<std::int64_t>(x % span));
    }
    // The top 53 bits, as many as a double holds exactly, scaled to 0 or more and below 1. With x
    // = 2^63 the shift leaves 2^52 and the unit is 0.5, the middle of the range.
    const double unit = static_cast<double>(x >> 11) * 0x1.0p-53;
    return number_text(range.from + (range.to - range.from) * unit, 6);
}

// An axis value as arguments: a flag appears or not, an option takes its value.
void add_argument(std::vector<std::string>& arguments, const AxisValue& value) {
    // A flag that is off leaves no trace in the arguments, but load_sweep has already recorded it
    // in the run's values.
    if (value.text == "false") return;
    arguments.push_back("--" + value.axis);
    if (value.text != "true") arguments.push_back(value.text);
}

}  // namespace

// The steps depend on each other: scenarios come first because several of them form an axis, and
// all axes must be known before the draws are made. Paths are made absolute, so a stored plan does
// not depend on the directory it is later run from.
SweepPlan load_sweep(const std::filesystem::path& given) {
    std::error_code error;
    const std::filesystem::path file = std::filesystem::absolute(given, error).lexically_normal();
    toml::table root;
    try {
        root = toml::parse_file(file.string());
    } catch (const toml::parse_error& e) {
        throw SweepError(where(file, e.source()) + ": " + std::string(e.description()));
    }
    SweepPlan plan;
    plan.file = file;
    plan.name = root["name"].value_or(file.stem().string());

    // Relative scenario paths count from the sweep file's folder, not from the working directory.
    const auto relative_to_file = [&](const std::string& path) {
        return std::filesystem::path(path).is_absolute() ? std::filesystem::path(path)
                                                         : (file.parent_path() / path).lexically_normal();
    };
    // Both keys may be given; their paths are joined, with `scenario` first.
    std::vector<std::string> scenarios;
    if (const toml::node* one = root.get("scenario")) {
        const auto* s = one->as_string();
        if (!s) fail(file, *one, "scenario must be a path");
        scenarios.push_back(s->get());
    }
    if (const toml::node* many = root.get("scenarios")) {
        for (const std::string& s : strings(file, *many, "scenarios")) scenarios.push_back(s);
    }
    for (std::string& s : scenarios) {
        s = relative_to_file(s).string();
        // The overload with an error code makes a path that cannot be examined count as missing,
        // rather than throw a filesystem_error.
        if (!std::filesystem::is_regular_file(s, error)) throw SweepError(file.string() + ": no scenario " + s);
    }
    std::vector<std::string> fixed;
    if (const toml::node* options = root.get("options")) fixed = strings(file, *options, "options");
    if (const toml::node* outputs = root.get("outputs")) {
        // An `outputs` key replaces the defaults instead of adding to them, so an empty list turns
        // both reports off.
        plan.outputs = {.gait_report = false, .cpu_report = false};
        for (const std::string& output : strings(file, *outputs, "outputs")) {
            if (output == "gait-report") {
                plan.outputs.gait_report = true;
            } else if (output == "cpu-report") {
                plan.outputs.cpu_report = true;
            } else {
                fail(file, *outputs, "outputs: '" + output + "' is neither gait-report nor cpu-report");
            }
        }
    }

    // The two vectors run in parallel: axis_nodes[a] is where an error about axes[a] is reported.
    std::vector<Axis> axes;
    std::vector<const toml::node*> axis_nodes;
    // Several scenarios become the first axis, named "script"; a single one goes straight into the
    // arguments below and is no axis.
    if (scenarios.size() > 1) {
        axes.push_back({"script", ValueList{scenarios}});
        axis_nodes.push_back(&root);
    }
    if (const toml::node* list = root.get("axis")) {
        const auto* array = list->as_array();
        if (!array) fail(file, *list, "the axes are [[axis]] tables");
        for (const toml::node& element : *array) {
            const auto* table = element.as_table();
            if (!table) fail(file, element, "the axes are [[axis]] tables");
            axes.push_back(read_axis(file, *table));
            axis_nodes.push_back(&element);
            // Compares with the generated "script" axis as well. Names must differ because to_json
            // uses them as keys, where a second one would overwrite the first.
            for (std::size_t earlier = 0; earlier + 1 < axes.size(); ++earlier)
                if (axes[earlier].option == axes.back().option)
                    fail(file, element, "axis " + axes.back().option + " is given twice");
        }
    }
    for (const Axis& axis : axes) plan.axes.push_back(axis.option);
    // Without a scenario the random centrals of --central-seed are one; a run needs one to end.
    const bool seeded = std::find(plan.axes.begin(), plan.axes.end(), "central-seed") != plan.axes.end() ||
                        std::find(fixed.begin(), fixed.end(), "--central-seed") != fixed.end();
    if (scenarios.empty() && !seeded)
        throw SweepError(file.string() +
                         ": name the scenario (scenario = \"FILE.zy\"), or sweep random centrals (an axis "
                         "central-seed)");

    const std::string kind = root["sampling"]["kind"].value_or(std::string("grid"));
    std::vector<std::vector<std::string>> draws;  // each run's values, in the axes' order
    if (kind == "grid") {
        // The product grows from one empty draw; starting from none, it would stay empty. A grid
        // without axes is therefore a single run.
        draws.emplace_back();
        // Each axis extends every partial draw by each of its values, so the last axis varies
        // fastest: a = 1, 2 and b = x, y give 1x, 1y, 2x, 2y.
        for (std::size_t a = 0; a < axes.size(); ++a) {
            std::vector<std::vector<std::string>> next;
            for (const auto& partial : draws)
                for (const std::string& value : grid_values(file, *axis_nodes[a], axes[a])) {
                    next.push_back(partial);
                    next.back().push_back(value);
                }
            draws = std::move(next);
        }
    } else if (kind == "random") {
        const auto runs = root["sampling"]["runs"].value<std::int64_t>();
        if (!runs || *runs < 1) throw SweepError(file.string() + ": [sampling] kind = \"random\" needs runs = N");
        std::mt19937_64 random(root["sampling"]["seed"].value_or(std::int64_t{1}));
        for (std::int64_t n = 0; n < *runs; ++n) {
            std::vector<std::string> values;
            values.reserve(axes.size());
            // Drawing run by run, with the axes inside, means that a larger `runs` with the same
            // seed and axes keeps the earlier draws and appends new ones.
            for (const Axis& axis : axes) values.push_back(random_value(axis, random));
            draws.push_back(std::move(values));
        }
    } else {
        throw SweepError(file.string() + ": [sampling] kind = \"" + kind + "\": it is \"grid\" or \"random\"");
    }

    for (std::size_t i = 0; i < draws.size(); ++i) {
        PlannedRun run;
        // The index equals the position in plan.runs; run_sweep relies on this when it looks runs
        // up by index.
        run.index = i;
        run.arguments = {"--fast", "--quiet"};
        if (scenarios.size() == 1) run.arguments.insert(run.arguments.end(), {"--script", scenarios.front()});
        run.arguments.insert(run.arguments.end(), fixed.begin(), fixed.end());
        for (std::size_t a = 0; a < axes.size(); ++a) {
            run.values.push_back({axes[a].option, draws[i][a]});
            add_argument(run.arguments, run.values.back());
        }
        plan.runs.push_back(std::move(run));
    }
    return plan;
}

// keep_plan compares this output as text, so a change in the keys, their order or the format makes
// a folder begun earlier count as another sweep.
ordered_json SweepPlan::to_json() const {
    ordered_json runs_json = ordered_json::array();
    for (const PlannedRun& run : runs) {
        ordered_json values = ordered_json::object();
        for (const AxisValue& v : run.values) values[v.axis] = v.text;
        runs_json.push_back({{"run", run.index}, {"values", values}, {"arguments", run.arguments}});
    }
    return {{"file", file.string()},
            {"name", name},
            {"axes", axes},
            {"outputs", {{"gait_report", outputs.gait_report}, {"cpu_report", outputs.cpu_report}}},
            {"runs", runs_json}};
}

// A missing key or a wrong type throws a JSON exception, which read_plan turns into a SweepError.
SweepPlan SweepPlan::from_json(const ordered_json& json) {
    SweepPlan plan;
    plan.file = json.at("file").get<std::string>();
    plan.name = json.at("name").get<std::string>();
    plan.axes = json.at("axes").get<std::vector<std::string>>();
    plan.outputs.gait_report = json.at("outputs").at("gait_report").get<bool>();
    plan.outputs.cpu_report = json.at("outputs").at("cpu_report").get<bool>();
    for (const ordered_json& r : json.at("runs")) {
        PlannedRun run;
        run.index = r.at("run").get<std::size_t>();
        // ordered_json keeps the order of insertion, so the values come back in the axes' order.
        for (const auto& [axis, text] : r.at("values").items()) run.values.push_back({axis, text.get<std::string>()});
        run.arguments = r.at("arguments").get<std::vector<std::string>>();
        plan.runs.push_back(std::move(run));
    }
    return plan;
}

}  // namespace zy::app
