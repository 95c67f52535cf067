/*
 * Turns scenario text into a list of steps. Each line is read up to a length limit, cut at its
 * comment, trimmed, split into words and matched against the kSteps table, whose row names the
 * function that reads the remaining words into the step's action. Those functions share small
 * readers for numbers, hex bytes, pins and joints, which report bad input as std::invalid_argument
 * with only a reason. The line loop adds the file and line number and throws ScenarioError, so the
 * first bad line ends the parse. Loading from a path can also keep a copy of the bytes read.
 */
#include "app/scenario.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <istream>
#include <span>
#include <streambuf>
#include <string>
#include <string_view>

#include "app/command_names.h"
#include "app/duration.h"
#include "app/line_words.h"
#include "app/word_list.h"
#include "robot.h"
#include "sim/servo_wiring.h"

namespace zy::app {
namespace {

using Tokens = std::span<const std::string_view>;

// Longer lines are no steps; the limit keeps an endless one (--script /dev/zero) from taking all memory.
constexpr std::size_t kMaxLineBytes = 4096;

// A name's index here is the column stored in the step, so the order matters: "Foot_Lift" gives 2.
constexpr std::array<std::string_view, LEG_PARAMETER_COUNT> kLegParameterNames{
    "Foot_X", "Foot_Y", "Foot_Lift", "Body_ShiftX", "Body_ShiftY", "Body_Height", "Leg_Tilt"};

// Steps are refused with this type because it is the one parse_scenario catches to add the file
// and line.
std::invalid_argument bad(const std::string& reason) { return std::invalid_argument(reason); }

std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

bool same_letters(std::string_view a, std::string_view b) {
    // std::tolower is undefined for negative values other than EOF, and a plain char may be
    // negative for non-ASCII input, hence the cast.
    const auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
    // The sizes are compared first because std::equal gets no end for `b` and would read past a
    // shorter one.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// A decimal or 0x-prefixed hexadecimal number no greater than `max`.
std::uint64_t number(std::string_view token, std::uint64_t max, const char* what) {
    // `digits` loses the prefix while `token` stays whole for the messages. A leading zero does
    // not mean octal: "010" is ten, "0x10" sixteen.
    std::string_view digits = token;
    int base = 10;
    if (digits.starts_with("0x") || digits.starts_with("0X")) {
        digits.remove_prefix(2);
        base = 16;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    // from_chars stops at the first character it cannot use, so `end` must be checked: "12ab"
    // yields 12 without an error. A lone "0x", a sign, and a value too large for 64 bits are
    // refused here too.
    if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size())
        throw bad(std::string(what) + " " + quoted(token) + " is not a number");
    // Callers that cast the result to a narrower type rely on this bound to lose no bits.
    if (value > max) throw bad(std::string(what) + " " + std::string(token) + " is above " + std::to_string(max));
    return value;
}

// Hex bytes, in tokens of whole bytes: "08", "05 09" and "0509" are alike.
Bytes hex_bytes(Tokens tokens) {
    Bytes bytes;
    std::size_t digits = 0;
    for (const std::string_view token : tokens) digits += token.size();
    bytes.reserve(digits / 2);
    for (std::string_view token : tokens) {
        // Digits never pair up across a space, so "5 09" is refused rather than regrouped.
        if (token.size() % 2 != 0) throw bad(quoted(token) + " is not whole hex bytes (two digits each)");
        for (std::size_t i = 0; i < token.size(); i += 2) {
            std::uint8_t byte = 0;
            // Both characters must be consumed: "0g" stops after the zero. There is no prefix form
            // here, so "0x08" fails on its first pair.
            const auto [end, error] = std::from_chars(token.data() + i, token.data() + i + 2, byte, 16);
            if (error != std::errc{} || end != token.data() + i + 2) throw bad(quoted(token) + " is not hex bytes");
            bytes.push_back(byte);
        }
    }
    return bytes;
}

std::uint16_t handle(std::string_view token) {
    const auto value = number(token, 0xFFFF, "handle");
    if (value == 0) throw bad("handle 0 names no attribute");
    return static_cast<std::uint16_t>(value);
}

PinId pin(std::string_view token) {
    // The position in kPinMap is taken as the PinId, so the map has to stay in id order.
    for (std::uint8_t p = 0; p < PIN_COUNT; ++p)
        if (same_letters(token, kPinMap[p].name)) return static_cast<PinId>(p);
    throw bad(quoted(token) + " is no pin (L1C ... L4T, LED_B)");
}

std::uint8_t leg(std::string_view token) { return static_cast<std::uint8_t>(number(token, LEG_COUNT - 1, "leg")); }

std::uint8_t joint(std::string_view token) {
    for (std::uint8_t j = 0; j < JOINT_COUNT; ++j)
        if (same_letters(token, sim::kJointNames[j])) return j;
    // Just one plain digit counts as an index, so "01" and "0x1" are refused although number()
    // would take them.
    if (token.size() == 1 && token[0] >= '0' && token[0] < '0' + JOINT_COUNT)
        return static_cast<std::uint8_t>(token[0] - '0');
    throw bad(quoted(token) + " is no joint (" + word_list(sim::kJointNames, ", ") + " or 0.." +
              std::to_string(JOINT_COUNT - 1) + ")");
}

std::uint8_t leg_parameter(std::string_view token) {
    for (std::uint8_t c = 0; c < LEG_PARAMETER_COUNT; ++c)
        if (same_letters(token, kLegParameterNames[c])) return c;
    throw bad(quoted(token) + " is no leg parameter (" + word_list(kLegParameterNames, ", ") + ")");
}

std::int8_t signed_byte(std::string_view token) {
    const bool negative = token.starts_with('-');
    // The range is lopsided, as a signed byte's is: "-128" has magnitude 128 and fits, while "128"
    // is above 127. number() refuses a second minus.
    const auto magnitude = number(negative ? token.substr(1) : token, negative ? 128 : 127, "value");
    // The negation is done in int because the magnitude is unsigned and would wrap.
    return static_cast<std::int8_t>(negative ? -static_cast<int>(magnitude) : static_cast<int>(magnitude));
}

// "expected: wait DURATION or wait N passes": every form of the step.
std::invalid_argument expected(const StepSyntax& syntax) {
    std::string forms;
    // Rows that share a name are joined, so a mistake in either form of `wait` shows both.
    for (const StepSyntax& form : scenario_steps())
        if (form.name == syntax.name) forms += (forms.empty() ? "" : " or ") + form.usage();
    return bad("expected: " + forms);
}

void arity(const StepSyntax& syntax, Tokens args, std::size_t count) {
    if (args.size() != count) throw expected(syntax);
}

// Serves the steps that are complete without arguments. For ExpectOutcome the empty braces leave
// `error` unset, which stands for success.
template <typename Kind>
void no_arguments(const StepSyntax& syntax, Tokens args, Step& step) {
    arity(syntax, args, 0);
    step.action = Kind{};
}

void write(const StepSyntax& syntax, Tokens args, Step& step, bool with_response) {
    if (args.empty()) throw expected(syntax);
    // Braces evaluate left to right, so a bad handle is reported before bad bytes. With nothing
    // after the handle the value is empty.
    step.action = Write{handle(args[0]), hex_bytes(args.subspan(1)), with_response};
}

// The table holds plain function pointers of one signature, so these two wrappers fix the flag
// that write() needs.
void write_request(const StepSyntax& syntax, Tokens args, Step& step) { write(syntax, args, step, true); }
void write_command(const StepSyntax& syntax, Tokens args, Step& step) { write(syntax, args, step, false); }

void read(const StepSyntax& syntax, Tokens args, Step& step) {
    arity(syntax, args, 1);
    step.action = Read{handle(args[0])};
}

void mtu(const StepSyntax& syntax, Tokens args, Step& step) {
    arity(syntax, args, 1);
    step.action = ExchangeMtu{static_cast<std::uint16_t>(number(args[0], 0xFFFF, "MTU"))};
}

// The most passes that virtual time can hold, at one a microsecond: a longer wait
// could never end, and counting on from the board's passes would wrap.
constexpr std::uint64_t kMaxPasses = sim::VirtualClock::duration::max() / std::chrono::microseconds(1);

void wait(const StepSyntax& syntax, Tokens args, Step& step) {
    // Both `wait` rows lead here, so the words choose the form: "20002 passes" is a count, "500ms"
    // a duration. "5 pass" fits neither and fails in arity().
    if (args.size() == 2 && args[1] == "passes") {
        step.action = WaitPasses{number(args[0], kMaxPasses, "pass count")};
        return;
    }
    arity(syntax, args, 1);
    step.action = WaitFor{parse_duration(args[0])};
}

// Declared ahead to break a cycle: kSteps points to at(), at() calls parse_step(), and
// parse_step() searches kSteps.
void at(const StepSyntax& syntax, Tokens args, Step& step);

void expect_error(const StepSyntax& syntax, Tokens args, Step& step) {
    arity(syntax, args, 1);
    step.action = ExpectOutcome{static_cast<std::uint8_t>(number(args[0], 0xFF, "error code"))};
}

// Takes any number of words, so there is no arity check; none at all means an empty value.
void expect_value(const StepSyntax&, Tokens args, Step& step) { step.action = ExpectValue{hex_bytes(args)}; }

void expect_mtu(const StepSyntax& syntax, Tokens args, Step& step) {
    arity(syntax, args, 1);
    step.action = ExpectMtu{static_cast<std::uint16_t>(number(args[0], 0xFFFF, "MTU"))};
}

void expect_servo(const StepSyntax& syntax, Tokens args, Step& step) {
    arity(syntax, args, 3);
    step.action = ExpectServo{leg(args[0]), joint(args[1]), static_cast<std::uint8_t>(number(args[2], 255, "ticks"))};
}

void expect_leg(const StepSyntax& syntax, Tokens args, Step& step) {
    arity(syntax, args, 3);
    step.action = ExpectLegParameter{leg(args[0]), leg_parameter(args[1]), signed_byte(args[2])};
}

// A command by the name the console takes, or by its code.
void expect_command(const StepSyntax& syntax, Tokens args, Step& step) {
    arity(syntax, args, 1);
    if (const std::optional<std::uint8_t> named = command_code(args[0])) {
        step.action = ExpectCommand{*named};
        return;
    }
    // Without this test a mistyped name would reach number() and be called "not a number" instead
    // of bringing up the list of names.
    if (args[0].empty() || std::isdigit(static_cast<unsigned char>(args[0][0])) == 0)
        throw bad(quoted(args[0]) + " is no command (" + word_list(command_short_names(), ", ") + " or a code 0..255)");
    step.action = ExpectCommand{static_cast<std::uint8_t>(number(args[0], 255, "command"))};
}

void expect_pin(const StepSyntax& syntax, Tokens args, Step& step) {
    arity(syntax, args, 2);
    // The level must be in lower case, unlike the pin's name, which pin() matches in either case.
    if (args[1] != "high" && args[1] != "low") throw bad("a pin is 'high' or 'low', not " + quoted(args[1]));
    step.action = ExpectPin{pin(args[0]), args[1] == "high"};
}

void expect_pulse(const StepSyntax& syntax, Tokens args, Step& step) {
    arity(syntax, args, 2);
    step.action = ExpectPulse{pin(args[0]), parse_duration(args[1])};
}

// Central actions, the power switch, waits, expectations about the last central action, then
// about the robot.
constexpr std::array<StepSyntax, 23> kSteps{{
    {"connect", "", "connect at the robot's next advertising event", no_arguments<Connect>},
    {"disconnect", "", "end the connection", no_arguments<Disconnect>},
    {"write", "HANDLE [BYTES]", "ATT Write Request, value in hex (08, 05 09); handles 23 command, 25 angle, 27 joint",
     write_request},
    {"write-without-response", "HANDLE [BYTES]", "ATT Write Command", write_command},
    {"read", "HANDLE", "ATT Read Request", read},
    {"mtu", "N", "ATT Exchange MTU Request with this receive MTU", mtu},
    {"pair", "", "SMP Pairing Request", no_arguments<Pair>},
    {"power-cycle", "", "switch the robot off and on: the central loses its link, the firmware starts again",
     no_arguments<PowerCycle>},
    {"wait", "DURATION", "let the robot run for that much virtual time (250us, 500ms, 1.5s, 2min)", wait},
    {"wait", "N passes", "let the robot run that many main-loop passes", wait},
    {"expect ok", "", "the last central action succeeded", no_arguments<ExpectOutcome>},
    {"expect error", "CODE", "the last central action ended with that ATT error code (or Pairing Failed reason)",
     expect_error},
    {"expect value", "BYTES", "what the last read returned, in hex", expect_value},
    {"expect mtu", "N", "the MTU the last exchange settled on", expect_mtu},
    {"expect servo", "LEG JOINT TICKS", "Servo_Position: leg 0..3, joint coxa/femur/tibia or 0..2", expect_servo},
    {"expect leg", "LEG PARAMETER VALUE", "Leg_Parameter by its column's name, e.g. expect leg 1 Foot_Lift 5",
     expect_leg},
    {"expect command", "NAME|CODE", "RobotCMD, by the console's name for it (walk, stand, ...) or its code",
     expect_command},
    {"expect pin", "PIN high|low", "a pin's level (LED_B is low while connected before the first write)", expect_pin},
    {"expect pulse", "PIN DURATION", "the last complete high pulse on a pin, e.g. expect pulse L3T 1.5ms",
     expect_pulse},
    {"expect body.z", "> METRES|< METRES|METRES +-TOLERANCE", "with --physics: the body's height above the floor",
     parse_expect_height},
    {"expect travel", "> METRES|< METRES|METRES +-TOLERANCE",
     "with --physics: how far the body has gone along the floor from its start", parse_expect_travel},
    {"expect upright", "", "with --physics: the body is tilted less than 30 degrees", parse_expect_upright},
    {"at", "TIME STEP", "wait until that virtual time, then do the step", at},
}};

std::string_view first_word(std::string_view name) { return name.substr(0, name.find(' ')); }

// Whether `verb` is the first word of `name`.
bool first_word_is(std::string_view name, std::string_view verb) {
    // The space after the verb matters: without that test "write" would also match
    // "write-without-response".
    return name.starts_with(verb) && (name.size() == verb.size() || name[verb.size()] == ' ');
}

// What follows the first word of a two-word name ("servo" of "expect servo"), or nothing.
std::string_view second_word(std::string_view name) {
    const auto space = name.find(' ');
    return space == std::string_view::npos ? std::string_view{} : name.substr(space + 1);
}

std::invalid_argument unknown_step(std::string_view verb) {
    std::vector<std::string_view> verbs;
    // Keeps the table's order and lists a verb such as "expect" once, however many rows it has.
    for (const StepSyntax& syntax : kSteps)
        if (std::find(verbs.begin(), verbs.end(), first_word(syntax.name)) == verbs.end())
            verbs.push_back(first_word(syntax.name));
    return bad("unknown step " + quoted(verb) + " (" + word_list(verbs, ", ") + ")");
}

// The step in `tokens` (at least one), found by its first word and, for
// expectations, the word after it.
void parse_step(Tokens tokens, Step& step) {
    const std::string_view verb = tokens[0];
    const auto of_verb = [&](const StepSyntax& syntax) { return first_word_is(syntax.name, verb); };
    const auto first = std::find_if(kSteps.begin(), kSteps.end(), of_verb);
    if (first == kSteps.end()) throw unknown_step(verb);
    // The verb's first row decides: if its name is one word, its function gets all the remaining
    // words. A verb therefore cannot mix one-word and two-word names in the table.
    if (second_word(first->name).empty()) return first->parse(*first, tokens.subspan(1), step);

    // For "expect servo 1 coxa 27" the row "expect servo" matches and its function gets "1 coxa
    // 27". The second word must match exactly, case included.
    if (tokens.size() >= 2)
        for (const StepSyntax& syntax : kSteps)
            if (of_verb(syntax) && second_word(syntax.name) == tokens[1])
                return syntax.parse(syntax, tokens.subspan(2), step);
    // Reached only when no row took the step, to list what may follow the verb.
    std::vector<std::string_view> subjects;
    for (const StepSyntax& syntax : kSteps)
        if (of_verb(syntax)) subjects.push_back(second_word(syntax.name));
    if (tokens.size() < 2) throw bad(std::string(verb) + " what? " + word_list(subjects, " or "));
    throw bad("cannot " + std::string(verb) + " " + quoted(tokens[1]) + " (" + word_list(subjects, ", ") + ")");
}

// A prefix that delays another step; a step has one time at most.
void at(const StepSyntax& syntax, Tokens args, Step& step) {
    // In "at 1s at 2s connect" the second `at` finds the time already set and is refused, which
    // also limits the recursion to one level.
    if (step.at) throw unknown_step("at");
    if (args.size() < 2) throw expected(syntax);
    // Set before parse_step so that a nested `at` sees it. The time counts from reset, not from
    // the previous step: "at 3s disconnect" stores kReset plus 3 s, then reads "disconnect" into
    // the same step.
    step.at = sim::kReset + parse_duration(args[0]);
    parse_step(args.subspan(1), step);
}

// The next line into `line`, without its end; false at the end of the input.
// A line over the limit comes back a byte longer than the limit.
bool read_line(std::istream& in, std::string& line) {
    std::array<char, kMaxLineBytes + 2> buffer;  // a byte over the limit, and the terminator
    in.getline(buffer.data(), buffer.size());
    // An empty line still counts its newline, so a count of 0 means nothing was left. The fail bit
    // is not tested because a line over the limit sets it too.
    if (in.bad() || in.gcount() == 0) return false;
    // Only a line that ended with its newline leaves the stream good; the newline is counted, not stored.
    line.assign(buffer.data(), static_cast<std::size_t>(in.gcount() - (in.good() ? 1 : 0)));
    return true;
}

std::string_view trimmed(std::string_view text) {
    // The carriage return is stripped as well, so files with CRLF line ends parse alike.
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

}  // namespace

std::string StepSyntax::usage() const {
    return arguments.empty() ? std::string(name) : std::string(name) + " " + std::string(arguments);
}

// The span views a constant table, so it stays valid for the whole run.
std::span<const StepSyntax> scenario_steps() { return kSteps; }

Scenario parse_scenario(std::istream& in, const std::string& file) {
    Scenario scenario{file, {}};
    // Blank and comment lines count too, so messages match the numbers an editor shows.
    int line_number = 0;
    std::vector<std::string_view> tokens;  // one vector serves every line
    std::string quoted;                    // the line as messages quote it
    for (std::string line; read_line(in, line);) {
        ++line_number;
        // This must throw: when a long line fills the buffer, getline sets the fail bit, and the
        // next read would end the loop as if the file were over. The comment counts towards the
        // length.
        if (line.size() > kMaxLineBytes)
            throw ScenarioError(file + ":" + std::to_string(line_number) + ": line longer than " +
                                std::to_string(kMaxLineBytes) + " bytes");
        // A '#' starts a comment anywhere in the line; without one, find gives npos and the whole
        // line is kept.
        const std::string_view text = trimmed(std::string_view(line).substr(0, line.find('#')));
        // The words come from the escaped form, while the step keeps the plain text. `tokens`
        // holds views, so `quoted` must not change until the step is parsed.
        escape_line(text, quoted);
        split_words(quoted, tokens);
        if (tokens.empty()) continue;
        try {
            // Connect{} only fills the variant until the step's function replaces it. The text is
            // copied because it views `line`, which the next read overwrites.
            Step step{line_number, std::string(text), std::nullopt, Connect{}};
            parse_step(tokens, step);
            scenario.steps.push_back(std::move(step));
        } catch (const std::invalid_argument& e) {
            throw ScenarioError(file + ":" + std::to_string(line_number) + ": " + e.what());
        }
    }
    // read_line returns false for the end and for a read error alike; this tells them apart, so a
    // partly read scenario is not returned as complete.
    if (in.bad()) throw ScenarioError(file + ": cannot read: " + std::strerror(errno));
    return scenario;
}

std::uint8_t parse_joint(std::string_view token) { return joint(token); }

namespace {

// Hands on what it reads from `source` and keeps a copy of it: the parser
// stops at a line too long, so a file without end is read no further.
class KeepingBuffer final : public std::streambuf {
public:
    // Both arguments are held by reference and must outlive the buffer. `kept` is appended to, not
    // cleared.
    KeepingBuffer(std::streambuf& source, std::string& kept) : source_(source), kept_(kept) {}

protected:
    int_type underflow() override {
        const std::streamsize n = source_.sgetn(block_.data(), static_cast<std::streamsize>(block_.size()));
        if (n <= 0) return traits_type::eof();
        // Bytes are kept a block at a time before the parser sees them, so after a failed parse
        // the copy can run past the bad line.
        kept_.append(block_.data(), static_cast<std::size_t>(n));
        setg(block_.data(), block_.data(), block_.data() + n);
        // The conversion keeps a byte such as 0xFF from being taken for the end of the file.
        return traits_type::to_int_type(block_[0]);
    }

private:
    std::streambuf& source_;
    std::string& kept_;
    std::array<char, 4096> block_{};
};

}  // namespace

Scenario load_scenario(const std::filesystem::path& path, std::string* text) {
    std::ifstream file(path);
    if (!file) throw ScenarioError(path.string() + ": cannot open: " + std::strerror(errno));
    if (!text) return parse_scenario(file, path.string());
    KeepingBuffer keeping(*file.rdbuf(), *text);
    // The stream reads through `keeping`, which reads through the file's own buffer, so the three
    // must be declared in this order to be destroyed in reverse.
    std::istream in(&keeping);
    return parse_scenario(in, path.string());
}

}  // namespace zy::app
