// What the tests of zy-sim as a program share: the program's path, a fresh
// directory for each test to run it in, and its JSON lines read back.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/program.h"

namespace zy::app::testing {

inline const std::filesystem::path kZySim = ZY_SIM_PATH;
inline const std::filesystem::path kScenarios = ZY_SCENARIOS_DIR;

// Every line of `text` that is a JSON object.
inline std::vector<nlohmann::json> json_lines(const std::string& text) {
    std::vector<nlohmann::json> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("{")) lines.push_back(nlohmann::json::parse(line));
    return lines;
}

// The lines of a scenario's log that are steps, without the summary that ends it.
inline std::vector<nlohmann::json> steps(const std::string& text) {
    std::vector<nlohmann::json> lines = json_lines(text);
    std::erase_if(lines, [](const nlohmann::json& line) { return !line.contains("step"); });
    return lines;
}

class ZySim : public ::testing::Test {
protected:
    ZySim() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "_" + info->name();
        for (char& c : name)
            if (c == '/') c = '_';
        dir_ = std::filesystem::path(::testing::TempDir()) / ("zy_sim_" + name + "_" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    ~ZySim() override {
        if (!HasFailure()) std::filesystem::remove_all(dir_);
    }

    // Runs zy-sim to its end. Tests run side by side, so a run that opens the HCI
    // port without naming one takes a free port, never the fixed default.
    Finished zy_sim(std::vector<std::string> args, const std::string& name = "zy-sim") {
        const bool hci_chosen = std::find(args.begin(), args.end(), "--hci") != args.end() ||
                                std::find(args.begin(), args.end(), "--script") != args.end();
        if (!hci_chosen) args.insert(args.end(), {"--hci", "127.0.0.1:0"});
        args.insert(args.begin(), kZySim.string());
        return run(args, dir_, name);
    }
    std::filesystem::path file(const std::string& name) const { return dir_ / name; }

    std::filesystem::path dir_;
};

}  // namespace zy::app::testing
