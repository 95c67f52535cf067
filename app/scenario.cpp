#include "app/scenario.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <span>
#include <sstream>
#include <string_view>

#include "app/duration.h"
#include "robot.h"

namespace zy::app {
namespace {

using Tokens = std::span<const std::string>;

constexpr std::array<const char*, JOINT_COUNT> kJointNames{"coxa", "femur", "tibia"};
constexpr std::array<const char*, LEG_PARAMETER_COUNT> kLegParameterNames{
    "Foot_X", "Foot_Y", "Foot_Lift", "Body_ShiftX", "Body_ShiftY", "Body_Height", "Leg_Tilt"};

std::invalid_argument bad(const std::string& reason) { return std::invalid_argument(reason); }

bool same_letters(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// A decimal or 0x-prefixed hexadecimal number no greater than `max`.
std::uint64_t number(const std::string& token, std::uint64_t max, const char* what) {
    std::string_view digits = token;
    int base = 10;
    if (digits.starts_with("0x") || digits.starts_with("0X")) {
        digits.remove_prefix(2);
        base = 16;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size())
        throw bad(std::string(what) + " '" + token + "' is not a number");
    if (value > max) throw bad(std::string(what) + " " + token + " is above " + std::to_string(max));
    return value;
}

// Hex bytes, in tokens of whole bytes: "08", "05 09" and "0509" are alike.
Bytes hex_bytes(Tokens tokens) {
    Bytes bytes;
    for (const std::string& token : tokens) {
        if (token.size() % 2 != 0) throw bad("'" + token + "' is not whole hex bytes (two digits each)");
        for (std::size_t i = 0; i < token.size(); i += 2) {
            std::uint8_t byte = 0;
            const auto [end, error] = std::from_chars(token.data() + i, token.data() + i + 2, byte, 16);
            if (error != std::errc{} || end != token.data() + i + 2) throw bad("'" + token + "' is not hex bytes");
            bytes.push_back(byte);
        }
    }
    return bytes;
}

void arity(Tokens args, std::size_t count, const char* usage) {
    if (args.size() != count) throw bad(std::string("expected: ") + usage);
}

std::uint16_t handle(const std::string& token) {
    const auto value = number(token, 0xFFFF, "handle");
    if (value == 0) throw bad("handle 0 names no attribute");
    return static_cast<std::uint16_t>(value);
}

PinId pin(const std::string& token) {
    for (std::uint8_t p = 0; p < PIN_COUNT; ++p)
        if (same_letters(token, kPinMap[p].name)) return static_cast<PinId>(p);
    throw bad("'" + token + "' is no pin (L1C ... L4T, LED_B)");
}

std::uint8_t leg(const std::string& token) { return static_cast<std::uint8_t>(number(token, LEG_COUNT - 1, "leg")); }

std::uint8_t joint(const std::string& token) {
    for (std::uint8_t j = 0; j < JOINT_COUNT; ++j)
        if (same_letters(token, kJointNames[j])) return j;
    if (token.size() == 1 && token[0] >= '0' && token[0] <= '2') return static_cast<std::uint8_t>(token[0] - '0');
    throw bad("'" + token + "' is no joint (coxa, femur, tibia or 0..2)");
}

std::uint8_t leg_parameter(const std::string& token) {
    for (std::uint8_t c = 0; c < LEG_PARAMETER_COUNT; ++c)
        if (same_letters(token, kLegParameterNames[c])) return c;
    throw bad("'" + token + "' is no leg parameter (Foot_X, Foot_Y, Foot_Lift, Body_ShiftX, Body_ShiftY, "
              "Body_Height, Leg_Tilt)");
}

std::int8_t signed_byte(const std::string& token) {
    const bool negative = token.starts_with('-');
    const auto magnitude = number(negative ? token.substr(1) : token, negative ? 128 : 127, "value");
    return static_cast<std::int8_t>(negative ? -static_cast<int>(magnitude) : static_cast<int>(magnitude));
}

Action expectation(Tokens args) {
    if (args.empty()) throw bad("expect what? ok, error, value, mtu, servo, leg, command, pin or pulse");
    const std::string& what = args[0];
    const Tokens rest = args.subspan(1);
    if (what == "ok") {
        arity(rest, 0, "expect ok");
        return ExpectOutcome{};
    }
    if (what == "error") {
        arity(rest, 1, "expect error CODE");
        return ExpectOutcome{static_cast<std::uint8_t>(number(rest[0], 0xFF, "error code"))};
    }
    if (what == "value") return ExpectValue{hex_bytes(rest)};
    if (what == "mtu") {
        arity(rest, 1, "expect mtu N");
        return ExpectMtu{static_cast<std::uint16_t>(number(rest[0], 0xFFFF, "MTU"))};
    }
    if (what == "servo") {
        arity(rest, 3, "expect servo LEG JOINT TICKS");
        return ExpectServo{leg(rest[0]), joint(rest[1]), static_cast<std::uint8_t>(number(rest[2], 255, "ticks"))};
    }
    if (what == "leg") {
        arity(rest, 3, "expect leg LEG PARAMETER VALUE");
        return ExpectLegParameter{leg(rest[0]), leg_parameter(rest[1]), signed_byte(rest[2])};
    }
    if (what == "command") {
        arity(rest, 1, "expect command CODE");
        return ExpectCommand{static_cast<std::uint8_t>(number(rest[0], 255, "command"))};
    }
    if (what == "pin") {
        arity(rest, 2, "expect pin PIN high|low");
        if (rest[1] != "high" && rest[1] != "low") throw bad("a pin is 'high' or 'low', not '" + rest[1] + "'");
        return ExpectPin{pin(rest[0]), rest[1] == "high"};
    }
    if (what == "pulse") {
        arity(rest, 2, "expect pulse PIN DURATION");
        return ExpectPulse{pin(rest[0]), parse_duration(rest[1])};
    }
    throw bad("cannot expect '" + what + "' (ok, error, value, mtu, servo, leg, command, pin, pulse)");
}

Action write(Tokens args, bool with_response) {
    if (args.empty())
        throw bad(with_response ? "expected: write HANDLE [BYTES]" : "expected: write-without-response HANDLE [BYTES]");
    return Write{handle(args[0]), hex_bytes(args.subspan(1)), with_response};
}

Action wait(Tokens args) {
    if (args.size() == 2 && args[1] == "passes") return WaitPasses{number(args[0], UINT64_MAX, "pass count")};
    if (args.size() != 1) throw bad("expected: wait DURATION or wait N passes");
    return WaitFor{parse_duration(args[0])};
}

Action action(Tokens tokens) {
    const std::string& verb = tokens[0];
    const Tokens args = tokens.subspan(1);
    if (verb == "connect") {
        arity(args, 0, "connect");
        return Connect{};
    }
    if (verb == "disconnect") {
        arity(args, 0, "disconnect");
        return Disconnect{};
    }
    if (verb == "pair") {
        arity(args, 0, "pair");
        return Pair{};
    }
    if (verb == "write") return write(args, true);
    if (verb == "write-without-response") return write(args, false);
    if (verb == "read") {
        arity(args, 1, "read HANDLE");
        return Read{handle(args[0])};
    }
    if (verb == "mtu") {
        arity(args, 1, "mtu N");
        return ExchangeMtu{static_cast<std::uint16_t>(number(args[0], 0xFFFF, "MTU"))};
    }
    if (verb == "wait") return wait(args);
    if (verb == "expect") return expectation(args);
    throw bad("unknown step '" + verb +
              "' (connect, disconnect, write, write-without-response, read, mtu, pair, wait, expect, at)");
}

std::vector<std::string> split(std::string_view text) {
    std::vector<std::string> tokens;
    std::istringstream in{std::string(text)};
    for (std::string token; in >> token;) tokens.push_back(token);
    return tokens;
}

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

}  // namespace

Scenario parse_scenario(std::istream& in, const std::string& file) {
    Scenario scenario{file, {}};
    int line_number = 0;
    for (std::string line; std::getline(in, line);) {
        ++line_number;
        const std::string_view text = trimmed(std::string_view(line).substr(0, line.find('#')));
        const std::vector<std::string> tokens = split(text);
        if (tokens.empty()) continue;
        try {
            Step step{line_number, std::string(text), std::nullopt, Connect{}};
            Tokens rest = tokens;
            if (rest[0] == "at") {
                if (rest.size() < 3) throw bad("expected: at TIME STEP");
                step.at = sim::kReset + parse_duration(rest[1]);
                rest = rest.subspan(2);
            }
            step.action = action(rest);
            scenario.steps.push_back(std::move(step));
        } catch (const std::invalid_argument& e) {
            throw ScenarioError(file + ":" + std::to_string(line_number) + ": " + e.what());
        }
    }
    if (in.bad()) throw ScenarioError(file + ": cannot read: " + std::strerror(errno));
    return scenario;
}

Scenario load_scenario(const std::filesystem::path& path) {
    std::ifstream in(path);
    if (!in) throw ScenarioError(path.string() + ": cannot open: " + std::strerror(errno));
    return parse_scenario(in, path.string());
}

}  // namespace zy::app
