// Pulse measurements by an outside decoder: sigrok-cli's timing decoder on a
// VCD file, one decoder instance per pin.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace zy::app::testing {

// One stretch between two edges of a pin, as the decoder prints it: the sample
// range (microseconds at the VCD's 1 us timescale) and its text ("1.000 ms").
struct Stretch {
    std::int64_t start;
    std::int64_t end;
    std::string text;
};

using Stretches = std::map<std::string, std::vector<Stretch>>;

// Runs the decoder over `vcd` for each pin; an empty map when sigrok-cli fails.
inline Stretches sigrok_timing(const std::filesystem::path& vcd, const std::vector<std::string>& pins) {
    std::string command = "sigrok-cli -I vcd -i '" + vcd.string() + "'";
    for (const std::string& pin : pins) command += " -P timing:data=" + pin;
    command += " -A timing=time --protocol-decoder-samplenum 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe) return {};
    std::string output;
    char buffer[1 << 16];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get())) output.append(buffer, n);
    if (::pclose(pipe.release()) != 0) return {};

    // "20000-21000 timing-3: 1.000 ms (1.000 kHz)"
    static const std::regex line(R"((\d+)-(\d+) timing-(\d+): ([0-9.]+ [mun]?s))");
    Stretches result;
    for (auto it = std::sregex_iterator(output.begin(), output.end(), line); it != std::sregex_iterator(); ++it) {
        const std::size_t instance = std::stoul((*it)[3]) - 1;
        if (instance >= pins.size()) continue;
        result[pins[instance]].push_back({std::stoll((*it)[1]), std::stoll((*it)[2]), (*it)[4]});
    }
    return result;
}

}  // namespace zy::app::testing
