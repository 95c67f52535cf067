// A line of steps as scenario scripts and the console both read it: escaped
// for messages, then split into words.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zy::app {

// White space as the C locale's isspace() sees it.
constexpr bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The line as messages may quote it: bytes outside printable ASCII, bar white
// space, as \xNN. No step holds such a byte, so a line that does is refused
// whichever way it is read; read this way, the reason shows them harmlessly
// (a NUL byte no longer ends the message). Into `out`, which every line reuses.
inline void escape_line(std::string_view text, std::string& out) {
    out.clear();
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 0x20 && byte < 0x7F) || is_space(c)) {
            out += c;
        } else {
            constexpr std::string_view kDigits = "0123456789abcdef";
            out += {'\\', 'x', kDigits[byte >> 4], kDigits[byte & 0xF]};
        }
    }
}

// The words of `text`, as views of it, into `words`, which every line reuses.
inline void split_words(std::string_view text, std::vector<std::string_view>& words) {
    words.clear();
    for (std::size_t i = 0; i < text.size();) {
        if (is_space(text[i])) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        while (i < text.size() && !is_space(text[i])) ++i;
        words.push_back(text.substr(start, i - start));
    }
}

}  // namespace zy::app
