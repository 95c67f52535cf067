// What a line typed at the console means: one of the console's own forms
// (command, joint, help, quit) or a scenario step, and the words that Tab may
// complete. No terminal and no board: the console reads lines with these, and
// the fuzz target feeds them any text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/scenario.h"

namespace zy::app {

// What a typed line asks for: nothing (blank, a comment), steps to play, help,
// or the end. Throws std::invalid_argument with the reason for a line that is none.
struct ConsoleLine {
    enum class Kind { Nothing, Steps, Help, Quit } kind = Kind::Nothing;
    std::vector<Step> steps;
};
// `connected`: whether the console's central is connected, so that a named form needs no connect first.
ConsoleLine parse_console_line(const std::string& line, int number, bool connected);

// The words that may stand at the end of `before` and start with `word`: the
// console's forms and the steps first, then what each takes (command names,
// joint names, the second word of an expectation), sorted.
std::vector<std::string> console_completions(std::string_view before, std::string_view word);

}  // namespace zy::app
