/*
 * Gives the bare version and the line for people, which adds the git description only when there
 * is one.
 */
#include "app/version.h"

namespace zy::app {

std::string_view program_version() { return ZY_VERSION; }

std::string version_line() {
    const std::string_view described = ZY_GIT_DESCRIBE;
    return "zy-sim " + std::string(program_version()) +
           (described.empty() ? std::string() : " (" + std::string(described) + ")");
}

}  // namespace zy::app
