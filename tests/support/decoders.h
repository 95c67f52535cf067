// Runs outside decoders (tshark, btmon) on a file and returns what they print on
// standard output (their warnings on standard error are not part of it).
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

namespace zy::sim::hci::testing {

struct ToolOutput {
    int status;
    std::string text;
};

inline ToolOutput run_tool(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen((command + " 2>/dev/null").c_str(), "r"), ::pclose);
    if (!pipe) return {-1, "cannot start: " + command};
    std::string text;
    char buffer[4096];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get())) text.append(buffer, n);
    const int status = ::pclose(pipe.release());
    return {status, text};
}

inline bool tool_available(const char* name) { return run_tool(std::string("command -v ") + name).status == 0; }

}  // namespace zy::sim::hci::testing
