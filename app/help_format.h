// How zy-sim's help is laid out: words wrapped within 80 columns, rows of two
// columns, and CLI11's option list in that layout.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace CLI {
class Formatter;
}

namespace zy::app {

// The help's width: it reads the same on every terminal and fits the narrowest usual one.
inline constexpr std::size_t kHelpColumns = 80;

// `text` in lines of at most `width` characters (a longer word has a line of
// its own), each but the first indented by `indent` spaces.
std::string wrapped(std::string_view text, std::size_t width, std::size_t indent);

// "  LEFT   RIGHT", RIGHT starting at column `at` (on the next line when LEFT
// reaches it) and wrapped within the help's width.
std::string help_row(const std::string& left, std::string_view right, std::size_t at);

// Lines of two columns, the second aligned.
std::string help_columns(const std::vector<std::pair<std::string, std::string_view>>& rows);

// CLI11's layout, with every description wrapped within the help's width and
// each option shown with its own argument text alone ("--speed X"), not the
// type names and constraints that CLI11 adds.
std::shared_ptr<CLI::Formatter> help_formatter();

}  // namespace zy::app
