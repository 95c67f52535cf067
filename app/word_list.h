// Lists of names in messages and help ("us, ms, s, min or h"), made from the
// tables that hold the names so that a message never lists a stale set.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace zy::app {

// "a, b or c" with last_separator " or "; "a, b, c" with ", ".
inline std::string word_list(std::span<const std::string_view> words, std::string_view last_separator) {
    std::string text;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) text += i + 1 == words.size() ? last_separator : ", ";
        text += words[i];
    }
    return text;
}

}  // namespace zy::app
