// The scenario parser on any text: it returns a scenario or throws
// ScenarioError with the place and the reason, never anything else.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <sstream>
#include <string>

#include "app/scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    try {
        (void)zy::app::parse_scenario(in, "fuzz.scenario");
    } catch (const zy::app::ScenarioError&) {
        // The parser's own refusal: expected for most inputs.
    } catch (const std::exception& e) {
        std::fprintf(stderr, "scenario target: parse_scenario threw other than ScenarioError: %s\n", e.what());
        std::abort();
    }
    return 0;
}
