/*
 * Sets help text in two columns by padding and wrapping strings. wrapped() fills lines word by
 * word, help_row() puts its result beside the left-hand text, and both help_columns() and the
 * formatter for CLI11 go through help_row(). Nothing is kept between calls.
 */
#include "app/help_format.h"

#include <CLI/CLI.hpp>

#include <algorithm>

namespace zy::app {
namespace {

class HelpFormatter final : public CLI::Formatter {
public:
    static constexpr std::size_t kOptionColumn = 24;

    std::string make_option(const CLI::Option* option, bool positional) const override {
        return help_row(make_option_name(option, positional) + make_option_opts(option), make_option_desc(option),
                        kOptionColumn);
    }
    std::string make_option_opts(const CLI::Option* option) const override {
        return option->get_option_text().empty() ? std::string() : " " + option->get_option_text();
    }
    std::string make_subcommand(const CLI::App* sub) const override {
        return help_row(sub->get_display_name(), sub->get_description(), kOptionColumn);
    }
    std::string make_description(const CLI::App* app) const override {
        return wrapped(app->get_description(), kHelpColumns, 0) + "\n\n";
    }
};

}  // namespace

std::string wrapped(std::string_view text, std::size_t width, std::size_t indent) {
    std::string out;
    std::size_t line = 0;  // characters on the present line
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = text.find_first_not_of(' ', i);
        if (start == std::string_view::npos) break;
        const std::size_t end = std::min(text.find(' ', start), text.size());
        const std::string_view word = text.substr(start, end - start);
        // The 1 is the joining space: with width 10 and 5 characters on the line, a word of 4
        // still fits (5 + 1 + 4 = 10), one of 5 starts a new line.
        if (line > 0 && line + 1 + word.size() > width) {
            out += "\n" + std::string(indent, ' ');
            line = 0;
        } else if (line > 0) {
            out += ' ';
            ++line;
        }
        out += word;
        line += word.size();
        i = end;
    }
    return out;
}

std::string help_row(const std::string& left, std::string_view right, std::size_t at) {
    std::string text = "  " + left;
    // At least two spaces part the columns: with `at` 24, 20 characters of `left` stay on the row
    // (2 + 20 + 2), 21 do not.
    if (text.size() + 2 > at) {
        text += "\n" + std::string(at, ' ');
    } else {
        text += std::string(at - text.size(), ' ');
    }
    // `at` must not exceed kHelpColumns: the difference is unsigned.
    return text + wrapped(right, kHelpColumns - at, at) + "\n";
}

std::string help_columns(const std::vector<std::pair<std::string, std::string_view>>& rows) {
    std::size_t width = 0;
    for (const auto& r : rows) width = std::max(width, r.first.size());
    std::string text;
    // The 4 is margin plus gap, so even the widest left text shares its line with the right one.
    for (const auto& [left, right] : rows) text += help_row(left, right, width + 4);
    return text;
}

std::shared_ptr<CLI::Formatter> help_formatter() { return std::make_shared<HelpFormatter>(); }

}  // namespace zy::app
