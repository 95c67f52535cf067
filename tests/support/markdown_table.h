// The rows of a Markdown table in a document, for tests that hold a
// document's table to the program's own.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace zy::app::testing {

// The rows of the table in `document` under the header line `header`, as written.
inline std::vector<std::string> markdown_table(const std::string& document, const std::string& header) {
    std::ifstream in(document);
    EXPECT_TRUE(in) << "cannot open " << document;
    std::vector<std::string> rows;
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (line == header) {
            EXPECT_FALSE(inside) << "two tables under " << header;
            inside = true;
            std::getline(in, line);  // |---|---|
        } else if (inside && line.starts_with("|")) {
            rows.push_back(line);
        } else if (inside) {
            break;
        }
    }
    EXPECT_TRUE(inside) << document << " has no table under " << header;
    return rows;
}

}  // namespace zy::app::testing
