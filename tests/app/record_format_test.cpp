// The record of a run as bytes: the header and the inputs written and read
// back, a record cut at any byte read up to its last whole input, files that
// are no record refused with the reason, the run's settings carried through
// the header, and the digest that names a chip image; the format's document
// holds the same kinds and header fields (the body's figures among them) as
// the code.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "app/options.h"
#include "app/run_record.h"
#include "app/run_settings.h"
#include "app/sha256.h"
#include "app/version.h"
#include "tests/app/record_bytes.h"
#include "tests/support/markdown_table.h"

namespace zy::app {
namespace {

using testing::bytes_of;
using testing::encode_record;

// Two fields are enough for the tests of the bytes, since encode_header and decode_record carry
// settings through whole; reading them as options is take_run_settings' work, tested further down
// with headers from run_settings.
RunSettings some_settings() { return {{"program", version_line()}, {"pass_us", 50}}; }

// A run's inputs as the writer would stamp them: each kind once, data of every
// size the lengths' encoding meets (one byte, two, three), times that need
// one, five and nine bytes.
std::vector<RecordedInput> sample_inputs() {
    // Times are absolute here and must never go back, as encode_record stores each one's
    // difference from the one before; equal times give a difference of 0. The packet's explicit
    // length of 4 keeps its last zero byte, which a plain C string would drop. NamesEveryKindApart
    // needs each kind in this list, so a new kind needs a row here.
    return {
        {sim::TimePoint{sim::Cycles{0}}, InputKind::HostArrived, "127.0.0.1:4321"},
        {sim::TimePoint{sim::Cycles{100}}, InputKind::HostSent, std::string("\x01\x03\x0c\x00", 4)},
        {sim::TimePoint{sim::Cycles{100}}, InputKind::HostSent, std::string(300, '\x02')},
        {sim::TimePoint{sim::Cycles{48'000'000}}, InputKind::ConsoleOpened, ""},
        {sim::TimePoint{sim::Cycles{48'000'001}}, InputKind::ConsoleLine, "command walk"},
        {sim::TimePoint{sim::Cycles{48'000'001}}, InputKind::ConsoleLineCut, std::string(20'000, 'x')},
        {sim::TimePoint{sim::Cycles{1'000'000'000'000}}, InputKind::PageMessage, R"({"type":"connect"})"},
        {sim::TimePoint{sim::Cycles{1'000'000'000'001}}, InputKind::PageLeft, ""},
        {sim::TimePoint{sim::Cycles{1'000'000'000'001}}, InputKind::ScenarioStep, "3 write 23 08"},
        {sim::TimePoint{sim::Cycles{1'000'000'000'002}}, InputKind::PowerCycle, ""},
        {sim::TimePoint{sim::Cycles{1'000'000'000'003}}, InputKind::Reached, ""},
        {sim::TimePoint{sim::Cycles{1'000'000'000'004}}, InputKind::ConsoleEnded, ""},
        {sim::TimePoint{sim::Cycles{1'000'000'000'004}}, InputKind::HostLeft, "the host closed the link"},
        {sim::TimePoint{sim::Cycles{1'000'000'000'005}}, InputKind::Stopped, "15"},
        {sim::TimePoint{sim::Cycles{1'000'000'000'005}}, InputKind::Ended, "143"},
    };
}

void expect_same_inputs(const std::vector<RecordedInput>& read, std::span<const RecordedInput> written) {
    // The loop indexes both lists by the first one's size, so unequal sizes must stop it here. The
    // ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(read.size(), written.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
        SCOPED_TRACE("input " + std::to_string(i));
        EXPECT_EQ(read[i].time, written[i].time);
        EXPECT_EQ(read[i].kind, written[i].kind);
        EXPECT_EQ(read[i].data, written[i].data);
    }
}

TEST(RecordFormat, ReadsBackWhatWasWrittenAsAWholeRecord) {
    const std::vector<RecordedInput> inputs = sample_inputs();
    const RunRecord record = decode_record(encode_record(some_settings(), inputs), "r");
    EXPECT_EQ(record.settings, some_settings());
    expect_same_inputs(record.inputs, inputs);
    // The message after << is evaluated only when the expectation fails, which is when cut holds a
    // value, so the dereference never meets an empty optional.
    EXPECT_FALSE(record.cut) << *record.cut;
}

TEST(RecordFormat, BeginsWithItsMagicAndVersionAndKeepsASmallInputSmall) {
    const std::vector<std::uint8_t> header = encode_header(some_settings());
    // Guards the fixed offsets below: the magic fills bytes 0 to 7 and the version is the single
    // byte at 8.
    ASSERT_GT(header.size(), kRecordMagic.size());
    EXPECT_EQ(std::string(header.begin(), header.begin() + 8), "ZYSIMREC");
    EXPECT_EQ(header[8], kRecordFormatVersion);
    // A host's four-byte packet 50 us after the last input: time, kind, length, bytes.
    std::vector<std::uint8_t> input;
    // At 48 cycles per microsecond, 50 us are 2400 cycles, too large for one byte, so the time
    // takes two; the kind and the length 4 take one each, which makes 8 bytes with the packet.
    encode_input(input, sim::Cycles{2400}, InputKind::HostSent, bytes_of(std::string(4, '\x01')));
    EXPECT_EQ(input.size(), 2u + 1u + 1u + 4u);
}

// However a killed run or a copy cut it, the record reads up to its last whole input.
TEST(RecordFormat, ACutRecordReadsUpToItsLastWholeInputAtEveryByte) {
    const std::vector<RecordedInput> inputs = sample_inputs();
    const std::vector<std::uint8_t> whole = encode_record(some_settings(), inputs);
    const std::size_t header = encode_header(some_settings()).size();
    std::vector<std::size_t> ends;  // where each input ends
    // An input's bytes depend only on itself and the time before it, so encoding the first `count`
    // inputs gives exactly the start of the whole record, and its size is the offset where input
    // `count` ends.
    for (std::size_t count = 1; count <= inputs.size(); ++count)
        ends.push_back(encode_record(some_settings(), std::span(inputs).first(count)).size());
    // Starts with a header and no input, and stops one byte short of the whole. Anything shorter
    // than the header is refused instead, as the test of refusals shows.
    for (std::size_t size = header; size < whole.size(); ++size) {
        SCOPED_TRACE("cut at " + std::to_string(size));
        const RunRecord cut = decode_record(std::span(whole).first(size), "r");
        // Counts the inputs that end at or before the cut: a cut exactly at ends[0] keeps one
        // input, a cut one byte earlier keeps none.
        std::size_t complete = 0;
        while (complete < ends.size() && ends[complete] <= size) ++complete;
        expect_same_inputs(cut.inputs, std::span(inputs).first(complete));
        // Holds also where the cut falls exactly between two inputs: no half input is left there,
        // yet the record must still say that it is cut. It also guards the dereference below.
        ASSERT_TRUE(cut.cut);
        EXPECT_NE(cut.cut->find(std::to_string(complete) + " whole inputs"), std::string::npos) << *cut.cut;
    }
}

TEST(RecordFormat, RefusesWhatIsNoRecordOfThisFormatWithTheReason) {
    const std::vector<std::uint8_t> good = encode_record(some_settings(), sample_inputs());
    // Each call changes one byte in a fresh copy, so `good` stays whole for the other cases.
    const auto changed = [&](std::size_t at, std::uint8_t value) {
        std::vector<std::uint8_t> bytes = good;
        bytes[at] = value;
        return bytes;
    };
    std::vector<std::uint8_t> unknown_kind = encode_header(some_settings());
    // A whole input in form: time difference 0, kind 0x63, which is 99, and data length 0. Only
    // the kind can be the reason to refuse it.
    unknown_kind.insert(unknown_kind.end(), {0x00, 0x63, 0x00});
    std::vector<std::uint8_t> endless_number = encode_header(some_settings());
    // Every 0xFF says that the number goes on, so these twelve bytes are one number where the
    // input's time is expected. It has to be refused, not wrapped into 64 bits.
    endless_number.insert(endless_number.end(), 11, 0xFF);
    endless_number.push_back(0x01);
    // A header by hand: the magic, version 1, length 3, then the three bytes {x}, which have the
    // right length but do not parse as JSON.
    const std::string not_json = "ZYSIMREC\x01\x03{x}";
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* reason;
    };
    const std::vector<Case> cases{
        {"empty", {}, "is no zy-sim record"},
        {"text", std::vector<std::uint8_t>{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'},
         "is no zy-sim record"},
        {"another version", changed(8, 2), "is a record of format 2; this zy-sim reads format 1"},
        {"cut in the header", std::vector<std::uint8_t>(good.begin(), good.begin() + 12), "cut off in its header"},
        {"header no JSON", std::vector<std::uint8_t>(not_json.begin(), not_json.end()), "no JSON object"},
        {"unknown kind", unknown_kind, "unknown kind 99"},
        {"endless number", endless_number, "longer than 64 bits"},
    };
    // Every refusal must be a RecordError that carries the name given to decode_record as well as
    // the reason. An exception of another type is not caught here and fails the test.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            (void)decode_record(c.bytes, "rec.zyrec");
            ADD_FAILURE() << "read as a record";
        } catch (const RecordError& e) {
            EXPECT_NE(std::string(e.what()).find("rec.zyrec: "), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
    }
}

// A record from a bug report is outside input: any bytes read as a record, or
// fail with the reason, and nothing else (a crash, another exception, a huge
// allocation from a broken length).
TEST(RecordFormat, ReadsAnyChangedBytesOrRefusesThem) {
    const std::vector<std::uint8_t> good = encode_record(some_settings(), sample_inputs());
    const std::size_t header = encode_header(some_settings()).size();
    // The standard fixes the numbers mt19937 gives for a seed, so the rounds are the same on each
    // run and the round number in a failure can be found again.
    std::mt19937 random(20270103);
    int read = 0;
    int refused = 0;
    for (int round = 0; round < 20000; ++round) {
        std::vector<std::uint8_t> bytes = good;
        const int changes = 1 + static_cast<int>(random() % 4);
        // About one change in eight may land anywhere, the header included; the others take an
        // offset from `header` up to the last byte. Two changes may hit the same byte, or write
        // the value it already had.
        for (int i = 0; i < changes; ++i) {
            // Mostly past the header, whose JSON would only be refused.
            const std::size_t at =
                random() % 8 == 0 ? random() % bytes.size() : header + random() % (bytes.size() - header);
            bytes[at] = static_cast<std::uint8_t>(random());
        }
        // About one round in four also loses its end, down to anything from no bytes to one less
        // than the whole, so changed bytes and cuts are tried together.
        if (random() % 4 == 0) bytes.resize(random() % bytes.size());
        try {
            const RunRecord record = decode_record(bytes, "r");
            // Even a broken time difference must not make the sum of the times wrap, so a record
            // that reads has times that never go back.
            for (std::size_t i = 1; i < record.inputs.size(); ++i)
                EXPECT_GE(record.inputs[i].time, record.inputs[i - 1].time) << "round " << round;
            ++read;
        } catch (const RecordError&) {
            ++refused;
        }
    }
    // If every round ended the same way, one half of the test would have checked nothing.
    EXPECT_GT(read, 0);
    EXPECT_GT(refused, 0);
}

TEST(RecordFormat, NamesEveryKindApart) {
    std::set<InputKind> kinds;
    std::set<std::string_view> names;
    for (const RecordedInput& input : sample_inputs()) {
        EXPECT_NE(input_kind_name(input.kind), "unknown");
        kinds.insert(input.kind);
        names.insert(input_kind_name(input.kind));
    }
    // Kinds are numbered from 1 without gaps and Ended is the last, so its value is their count. A
    // kind added before it but missing from the sample fails here.
    EXPECT_EQ(kinds.size(), static_cast<std::size_t>(InputKind::Ended)) << "the sample has every kind";
    // Two kinds that shared a name would leave fewer names than kinds.
    EXPECT_EQ(names.size(), kinds.size()) << "each kind with its own name";
}

// What the header holds comes back as the options of the run that wrote it.
TEST(RunSettings, CarryTheRunsShapeThroughTheHeader) {
    Options recorded;
    recorded.pass_us = 80;
    recorded.speed = 0;
    recorded.duration = std::chrono::seconds(12);
    recorded.script = "walk.zy";
    recorded.console_json = true;
    recorded.physics = true;
    recorded.physics_step_us = 500;
    recorded.core = Core::M0;
    recorded.flash_wait_states = 1;
    recorded.hci = io::TcpEndpoint{"::1", 7450};
    recorded.wait_for_host = true;
    recorded.http = io::HttpEndpoint{{"127.0.0.1", 8080}, {}};
    // The script's text and the image's digest come in beside the options, so the header holds
    // what the script said and not only the name walk.zy.
    const RunSettings settings = run_settings(recorded, RunFiles{"connect\n", "abc123"});
    EXPECT_EQ(recorded_script_text(settings), "connect\n");
    EXPECT_EQ(recorded_chip_image_sha256(settings), "abc123");

    Options replayed;
    // Goes through JSON text, as a file would, so that a value which changes its type or loses
    // digits when written shows up here.
    take_run_settings(RunSettings::parse(settings.dump()), "r", replayed);
    EXPECT_EQ(replayed.pass_us, 80u);
    EXPECT_EQ(replayed.speed, 0);
    EXPECT_EQ(replayed.duration, recorded.duration);
    EXPECT_EQ(replayed.script, recorded.script);
    EXPECT_TRUE(replayed.console_json);
    EXPECT_TRUE(replayed.physics);
    EXPECT_EQ(replayed.physics_step_us, 500u);
    EXPECT_EQ(replayed.core, Core::M0);
    EXPECT_EQ(replayed.flash_wait_states, 1u);
    ASSERT_TRUE(replayed.hci);
    // get_if gives null when the variant holds another kind of endpoint, so a wrong kind fails the
    // assertion below instead of throwing.
    const auto* hci = std::get_if<io::TcpEndpoint>(&*replayed.hci);
    ASSERT_NE(hci, nullptr);
    EXPECT_EQ(hci->host, "::1");
    EXPECT_EQ(hci->port, 7450);
    EXPECT_TRUE(replayed.wait_for_host);
    ASSERT_TRUE(replayed.http);
    EXPECT_EQ(replayed.http->where.port, 8080);

    Options plain;
    // The header of a plain run still has keys such as script, hci, http and duration_cycles, as
    // the next test shows. They must come back as options not given, not as empty text or zero.
    take_run_settings(RunSettings::parse(run_settings(Options{}, RunFiles{}).dump()), "r", plain);
    EXPECT_FALSE(plain.script);
    EXPECT_FALSE(plain.hci);
    EXPECT_FALSE(plain.http);
    EXPECT_FALSE(plain.duration);
    EXPECT_EQ(plain.core, Core::Host);
}

// A run that gives no seed and no body figure has the header records had
// before those options came: the same fields in the same order.
TEST(RunSettings, LeaveOutTheSeedAndTheBodyOfARunWithout) {
    Options plain;
    // With physics on, the body is missing because no figure differs from its default, not because
    // the run has no physics.
    plain.physics = true;
    const RunSettings settings = run_settings(plain, RunFiles{});
    std::vector<std::string> keys;
    for (const auto& [key, value] : settings.items()) keys.push_back(key);
    // Compares the order too, so a field moved or added for plain runs fails here as well as one
    // lost.
    EXPECT_EQ(keys,
              (std::vector<std::string>{"program", "pass_us", "speed", "duration_cycles", "script", "console_json",
                                        "physics", "physics_step_us", "core", "hci", "wait_for_host", "http"}));
}

TEST(RunSettings, CarryTheSeedAndEveryBodyFigureThroughTheHeader) {
    // One figure at a time is moved from its default, so a value stored under another figure's
    // name cannot hide behind the others.
    for (const BodyFigure& figure : kBodyFigures) {
        SCOPED_TRACE(figure.name);
        Options recorded;
        recorded.physics = true;
        // Above 2,147,483,647, so a signed 32-bit step on the way through the header would spoil
        // it.
        recorded.central_seed = 4'000'000'000U;
        recorded.connection_interval = 0x0C7F;  // 3998.75 ms
        // A third of the way into the range: mostly a number that needs every digit of its double.
        const double number = figure.low + (figure.high - figure.low) / 3;
        // body_figure gives a reference into the options, so this sets the member that belongs to
        // the table's row.
        body_figure(recorded, figure) = number;
        const RunSettings settings = run_settings(recorded, RunFiles{});
        ASSERT_TRUE(settings.contains("body"));
        EXPECT_EQ(settings.at("body").size(), 1U) << "only the figure that differs: " << settings.at("body").dump();

        Options replayed;
        take_run_settings(RunSettings::parse(settings.dump()), "r", replayed);
        EXPECT_EQ(replayed.central_seed, recorded.central_seed);
        EXPECT_EQ(replayed.connection_interval, recorded.connection_interval);
        // Compares every figure exactly, with no tolerance: the changed one must keep its last
        // digit through the text, and the rest must stay at their defaults.
        for (const BodyFigure& other : kBodyFigures)
            EXPECT_EQ(body_figure(replayed, other), body_figure(recorded, other)) << other.name;
    }
}

TEST(RunSettings, RefuseABodyFigureTheOptionsWouldNotTake) {
    struct Case {
        const char* name;
        RunSettings body;
        const char* reason;
    };
    // A brace list of pairs that begin with a string becomes a JSON object; the last case uses
    // array() to get something else. The text for servo_speed must end as a RecordError too, not
    // as the JSON library's own exception.
    const std::vector<Case> cases{
        {"unknown figure", {{"tail_mass", 0.01}}, "has a body figure this zy-sim does not know: tail_mass"},
        {"below the range", {{"body_mass", 0.0}}, "has a body figure body_mass of 0.0, outside what --body-mass takes"},
        {"above the range", {{"floor_slope", 60}}, "has a body figure floor_slope of 60, outside what --floor-slope"},
        {"no number", {{"servo_speed", "fast"}}, "has a header this zy-sim cannot read"},
        {"no object", RunSettings::array({1, 2}), "has a body that is no JSON object"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from a header that is good in every other field, so only the body put in below
        // can be refused.
        RunSettings settings = run_settings(Options{}, RunFiles{});
        settings["body"] = c.body;
        Options options;
        try {
            take_run_settings(settings, "edited.zyrec", options);
            ADD_FAILURE() << "taken";
        } catch (const RecordError& e) {
            EXPECT_NE(std::string(e.what()).find(std::string("edited.zyrec: ") + c.reason), std::string::npos)
                << e.what();
        }
    }
}

TEST(RunSettings, RefuseAConnectionIntervalTheOptionWouldNotTake) {
    // 6.25 is five steps of 1.25 but below 7.5; 4001.25 is one step above 4000; 30.1 is in range
    // but lies between steps, as 24 steps make 30. The last is text, not a number.
    for (const RunSettings& ms : {RunSettings(6.25), RunSettings(4001.25), RunSettings(30.1), RunSettings("30")}) {
        SCOPED_TRACE(ms.dump());
        RunSettings settings = run_settings(Options{}, RunFiles{});
        settings["connection_interval_ms"] = ms;
        Options options;
        try {
            take_run_settings(settings, "edited.zyrec", options);
            ADD_FAILURE() << "taken";
        } catch (const RecordError& e) {
            // A number gets the reason with the range and its own value as JSON writes it; text
            // fails earlier, as a header that cannot be read.
            const std::string reason = ms.is_number() ? "edited.zyrec: has a connection interval of " + ms.dump() +
                                                            " ms, none from 7.5 to 4000 ms in steps of 1.25 ms"
                                                      : "edited.zyrec: has a header this zy-sim cannot read";
            EXPECT_NE(std::string(e.what()).find(reason), std::string::npos) << e.what();
        }
    }
}

TEST(RunSettings, RefuseARecordOfAnotherProgram) {
    RunSettings settings = run_settings(Options{}, RunFiles{});
    // Only the program's line is changed, so a record whose other fields are all good is still
    // refused, and the message names both programs.
    settings["program"] = "zy-sim 0.0.1 (elsewhere)";
    Options options;
    try {
        take_run_settings(settings, "old.zyrec", options);
        ADD_FAILURE() << "taken";
    } catch (const RecordError& e) {
        EXPECT_NE(
            std::string(e.what()).find("old.zyrec: was made by zy-sim 0.0.1 (elsewhere); this is " + version_line()),
            std::string::npos)
            << e.what();
    }
}

// The rows of docs/record-format.md's table whose header line is `header`.
std::vector<std::string> doc_table(const std::string& header) {
    return testing::markdown_table(ZY_RECORD_FORMAT_DOC, header);
}

TEST(RecordFormatDocument, ListsEveryKindWithItsNumberAndName) {
    const std::vector<std::string> rows = doc_table("| kind | name | data | what it is |");
    // One row for each kind, with Ended's number as the count; it also ensures that the cast below
    // makes only known kinds.
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(InputKind::Ended));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Row 0 is kind 1, so the document has to list the kinds in the order of their numbers.
        const auto kind = static_cast<InputKind>(i + 1);
        EXPECT_TRUE(
            rows[i].starts_with("| " + std::to_string(i + 1) + " | `" + std::string(input_kind_name(kind)) + "` | "))
            << rows[i];
    }
}

TEST(RecordFormatDocument, NamesEveryFieldOfTheHeader) {
    std::string fields;
    std::string body_row;
    for (const std::string& row : doc_table("| field | what it holds |")) {
        // Keeps the first cell only: the search starts at 2, past the row's opening bar, and "|
        // `core` | ..." gives "| `core`". A field merely mentioned in another row's description
        // does not count.
        fields += row.substr(0, row.find(" | ", 2));
        if (row.starts_with("| `body` | ")) body_row = row;
    }
    // A run that has every field the header can hold.
    Options every;
    every.core = Core::M0;
    every.central_seed = 1;
    every.connection_interval = 6;
    // Each figure at the top of its range, so that the header has to write all of them; the size
    // check below proves that none was left out for being a default.
    for (const BodyFigure& figure : kBodyFigures) body_figure(every, figure) = figure.high;
    const RunSettings settings = run_settings(every, RunFiles{});
    // The backquotes are part of the search, so a key is not found inside a longer name.
    for (const auto& [key, value] : settings.items()) EXPECT_NE(fields.find("`" + key + "`"), std::string::npos) << key;
    ASSERT_TRUE(settings.contains("body"));
    EXPECT_EQ(settings.at("body").size(), kBodyFigures.size());
    for (const auto& [key, value] : settings.at("body").items())
        EXPECT_NE(body_row.find("`" + key + "`"), std::string::npos) << "body's " << key;
}

TEST(Sha256, GivesTheDigestsThatSha256sumPrints) {
    struct Case {
        std::string text;
        const char* digest;
    };
    // Padding adds at least one byte and an eight-byte length to the text: 3 + 9 bytes fit a block
    // of 64, while 56 + 9 make 65 and do not. A million bytes are exactly 15,625 blocks, so there
    // the padding takes a block of its own.
    const std::vector<Case> cases{
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // 56 bytes: the length no longer fits the block, a second one follows.
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) EXPECT_EQ(sha256_hex(bytes_of(c.text)), c.digest) << c.text.size() << " bytes";
}

}  // namespace
}  // namespace zy::app
