// What the program and the files it writes call its version.
#pragma once

#include <string>
#include <string_view>

namespace zy::app {

// "0.1.0": the project's version, as files that the program writes name it.
std::string_view program_version();
// "zy-sim 0.1.0 (<git describe>)", as --version prints it.
std::string version_line();

}  // namespace zy::app
