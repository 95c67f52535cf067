// A sweep file (TOML) and the runs it makes: the scenarios, the zy-sim options
// every run takes, the axes whose values vary from run to run (any zy-sim
// option, by its name without the dashes), and how they are sampled: every
// combination (grid) or a number of seeded random draws. The plan is the same
// on every machine that reads the same file: the same runs in the same order,
// each with the same command line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zy::app {

// A sweep file that cannot be read or makes no sense: what() says where and why.
class SweepError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct AxisValue {
    std::string axis;  // the option's name without its dashes: "floor-friction"
    std::string text;  // as the command line and the table have it; a flag: "true" or "false"
};

struct PlannedRun {
    std::size_t index = 0;
    std::vector<AxisValue> values;  // one per axis, in the axes' order
    // zy-sim's arguments after the program's name, without the run's outputs.
    std::vector<std::string> arguments;
};

// The reports a run writes beside its log, where its options allow them.
struct SweepOutputs {
    bool gait_report = true;  // runs with --physics
    bool cpu_report = true;   // runs with --core m0
};

struct SweepPlan {
    std::filesystem::path file;  // the sweep file, absolute
    std::string name;            // "name" in the file, else the file's stem
    std::vector<std::string> axes;
    SweepOutputs outputs;
    std::vector<PlannedRun> runs;

    // The plan as DIR/plan.json keeps it: a later run into DIR, a Slurm task or
    // collect reads it back.
    nlohmann::ordered_json to_json() const;
    static SweepPlan from_json(const nlohmann::ordered_json& json);
};

// Reads and plans the sweep file; throws SweepError.
SweepPlan load_sweep(const std::filesystem::path& given);

}  // namespace zy::app
