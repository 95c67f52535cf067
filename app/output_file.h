// A text file that the program writes line by line as it goes (the state trace,
// the scenario log). Errors name the file and the reason.
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace zy::app {

class OutputFile {
public:
    // Throws std::runtime_error("<what>: cannot create <path>: <reason>").
    OutputFile(const std::filesystem::path& path, std::string_view what);

    void write_line(std::string_view line);
    // Hands what is written to the system; throws std::runtime_error on a write error.
    void flush();

private:
    struct Closer {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    OutputFile(std::FILE* file, std::string what, std::string path)
        : file_(file), what_(std::move(what)), path_(std::move(path)) {}

    std::unique_ptr<std::FILE, Closer> file_;
    std::string what_;
    std::string path_;
};

}  // namespace zy::app
