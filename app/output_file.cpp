#include "app/output_file.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace zy::app {

OutputFile::OutputFile(const std::filesystem::path& path, std::string_view what)
    : OutputFile(std::fopen(path.c_str(), "w"), std::string(what), path.string()) {
    if (!file_) throw std::runtime_error(what_ + ": cannot create " + path_ + ": " + std::strerror(errno));
}

void OutputFile::write_line(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), file_.get());
    std::fputc('\n', file_.get());
}

void OutputFile::flush() {
    if (std::fflush(file_.get()) != 0 || std::ferror(file_.get()))
        throw std::runtime_error(what_ + ": cannot write " + path_ + ": " + std::strerror(errno));
}

}  // namespace zy::app
