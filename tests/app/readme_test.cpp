// The README's tables of scenario steps and exit codes say what the program's
// own tables say: the same rows, in the same order, with the same words. When
// a step or an exit code changes, this fails until the README follows. Its
// table of options shows every output option with its placeholder.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "app/exit_codes.h"
#include "app/options.h"
#include "app/scenario.h"
#include "tests/support/markdown_table.h"

namespace zy::app {
namespace {

// The rows of the README table under the header line `header`, as written.
std::vector<std::string> readme_table(const std::string& header) { return testing::markdown_table(ZY_README, header); }

// A row as Markdown writes it: code in the first cell, '|' escaped inside it.
std::string row(std::string_view code, std::string_view meaning) {
    std::string cell;
    for (const char c : code) cell += c == '|' ? std::string("\\|") : std::string(1, c);
    return "| `" + cell + "` | " + std::string(meaning) + " |";
}

// Row by row, so that a failure names the row that differs.
void expect_rows(const std::vector<std::string>& readme, const std::vector<std::string>& program) {
    EXPECT_EQ(readme.size(), program.size()) << "rows in the README and in the program";
    for (std::size_t i = 0; i < std::max(readme.size(), program.size()); ++i)
        EXPECT_EQ(i < readme.size() ? readme[i] : "(none)", i < program.size() ? program[i] : "(none)")
            << "row " << i + 1;
}

TEST(Readme, ListsEveryScenarioStepAsTheParserKnowsIt) {
    std::vector<std::string> expected;
    expected.reserve(scenario_steps().size());
    for (const StepSyntax& step : scenario_steps()) expected.push_back(row(step.usage(), step.meaning));
    expect_rows(readme_table("| step | meaning |"), expected);
}

TEST(Readme, ListsEveryExitCodeAsTheProgramMeansIt) {
    std::vector<std::string> expected;
    expected.reserve(std::size(kExitCodes));
    for (const ExitCodeMeaning& code : kExitCodes) expected.push_back(row(exit_code_text(code.code), code.meaning));
    expect_rows(readme_table("| exit code | meaning |"), expected);
}

TEST(Readme, ListsEveryOutputOptionWithItsPlaceholder) {
    const std::vector<std::string> options = readme_table("| option | what it does |");
    for (const OutputOption& output : kOutputOptions) {
        const std::string cell = "| `" + std::string(output.name) + " " + std::string(output.placeholder) + "` | ";
        EXPECT_TRUE(std::any_of(options.begin(), options.end(), [&](const std::string& row) {
            return row.starts_with(cell);
        })) << cell;
    }
}

}  // namespace
}  // namespace zy::app
