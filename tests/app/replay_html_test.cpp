// zy-sim --replay-html as users meet it: a web root that lacks what the file
// carries is refused before the run; the file names nothing outside itself
// and carries every module of the page and the whole run, which its gzip
// streams hold; a stop signal leaves it whole; JUnit failures name it.
#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/program.h"
#include "zy_sim_fixture.h"

namespace zy::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::Finished;
using testing::Process;
using testing::read_file;
using testing::ZySim;

const fs::path kWebRoot = ZY_WEB_ROOT;

std::string unbase64(std::string_view text) {
    constexpr std::string_view kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::uint32_t group = 0;
    int bits = 0;
    for (const char c : text) {
        if (c == '=') break;
        const std::size_t digit = kDigits.find(c);
        if (digit == std::string_view::npos) throw std::invalid_argument("no base64 digit");
        group = (group << 6) | static_cast<std::uint32_t>(digit);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((group >> bits) & 0xFF);
        }
    }
    return out;
}

std::string gunzip(const std::string& bytes) {
    z_stream stream{};
    EXPECT_EQ(inflateInit2(&stream, 15 + 16), Z_OK);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    std::string out;
    std::array<char, 64 * 1024> block{};
    int result = Z_OK;
    while (result == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(block.data());
        stream.avail_out = block.size();
        result = inflate(&stream, Z_NO_FLUSH);
        out.append(block.data(), block.size() - stream.avail_out);
    }
    inflateEnd(&stream);
    EXPECT_EQ(result, Z_STREAM_END) << "a whole gzip stream";
    return out;
}

// The text of the <script> with this id.
std::string script(const std::string& html, const std::string& id) {
    const std::size_t open = html.find("id=\"" + id + "\"");
    if (open == std::string::npos) return {};
    const std::size_t start = html.find('>', open) + 1;
    return html.substr(start, html.find("</script>", start) - start);
}

// The page without the text of its scripts and its style: its markup.
std::string markup(std::string html) {
    for (const auto& [open, close] : {std::pair{"<script", "</script>"}, std::pair{"<style>", "</style>"}}) {
        for (std::size_t at = html.find(open); at != std::string::npos; at = html.find(open, at + 1)) {
            const std::size_t body = html.find('>', at) + 1;
            html.erase(body, html.find(close, body) - body);
        }
    }
    return html;
}

std::vector<json> run_lines(const std::string& html) {
    std::vector<json> lines;
    std::istringstream in(gunzip(unbase64(script(html, "zy-run"))));
    for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
    return lines;
}

// A copy of the page's files (three.js with them) to take a part away from.
fs::path copy_of_web_root(const fs::path& to) {
    fs::copy(kWebRoot, to, fs::copy_options::recursive);
    return to;
}

struct MissingPart {
    const char* name;
    const char* remove;    // a file taken from the web root, or none
    const char* reworded;  // or a line of index.html that the file needs, taken away
    const char* message;   // what the refusal says
};

// Test output names the case.
void PrintTo(const MissingPart& part, std::ostream* out) { *out << part.name; }

class ReplayMissingPart : public ZySim, public ::testing::WithParamInterface<MissingPart> {};

TEST_P(ReplayMissingPart, IsRefusedBeforeTheRunNamingTheFile) {
    const MissingPart& part = GetParam();
    const fs::path root = copy_of_web_root(file("web"));
    if (part.remove != nullptr) fs::remove(root / part.remove);
    if (part.reworded != nullptr) {
        std::string index = read_file(root / "index.html");
        index.erase(index.find(part.reworded), std::string_view(part.reworded).size());
        std::ofstream(root / "index.html") << index;
    }
    const Finished run = zy_sim({"--fast", "--duration", "100ms", "--hci", "off", "--web-root", "web", "--trace",
                                 "t.jsonl", "--replay-html", "r.html"});
    EXPECT_EQ(run.exit_code, 2) << run.err;
    EXPECT_NE(run.err.find("zy-sim: --replay-html: the web root web " + std::string(part.message)), std::string::npos)
        << run.err;
    EXPECT_FALSE(fs::exists(file("r.html")));
    EXPECT_FALSE(fs::exists(file("t.jsonl"))) << "no output is made before the run";
}

INSTANTIATE_TEST_SUITE_P(
    WebRoot, ReplayMissingPart,
    ::testing::Values(MissingPart{"ThreeJs", "vendor/three.module.js", nullptr,
                                  "has no vendor/three.module.js, which the replay "
                                  "file carries (web/vendor.sh puts three.js there"},
                      MissingPart{"ReplayModule", "js/replay.js", nullptr, "has no js/replay.js"},
                      MissingPart{"Loader", "js/replay_boot.js", nullptr, "has no js/replay_boot.js"},
                      MissingPart{"Index", "index.html", nullptr, "has no index.html"},
                      MissingPart{"Style", "style.css", nullptr, "has no style.css"},
                      MissingPart{"ModuleScript", nullptr, "<script type=\"module\" src=\"js/main.js\"></script>",
                                  "has no single <script type=\"module\" src=\"js/main.js\"></script> in index.html"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(ZySim, WebRootIsTakenForTheReplayAndStillNeedsAUserOtherwise) {
    copy_of_web_root(file("web"));
    const Finished alone = zy_sim({"--fast", "--duration", "10ms", "--hci", "off", "--web-root", "web"}, "alone");
    EXPECT_EQ(alone.exit_code, 2);
    EXPECT_NE(alone.err.find("it needs --http or --replay-html"), std::string::npos) << alone.err;
    const Finished replay = zy_sim(
        {"--fast", "--duration", "10ms", "--hci", "off", "--web-root", "web", "--replay-html", "r.html"}, "replay");
    EXPECT_EQ(replay.exit_code, 0) << replay.err;
    EXPECT_TRUE(fs::exists(file("r.html")));
}

// Nothing in the markup loads a file or an address: the one link is the empty
// icon, a data: URL. Every module of the page and of three.js is inside.
TEST_F(ZySim, ReplayNamesNothingOutsideItselfAndCarriesEveryModule) {
    std::ofstream(file("s.zy")) << "connect\nwrite 23 08\nwait 200ms\nexpect command 2\n";
    const Finished run = zy_sim({"--fast", "--physics", "--script", "s.zy", "--log", "l.jsonl", "--replay-html",
                                 "r.html", "--trace", "t.jsonl"});
    ASSERT_EQ(run.exit_code, 1) << run.err;
    const std::string html = read_file(file("r.html"));
    const std::string tags = markup(html);
    std::vector<std::string> references;
    const std::regex reference(R"re(\b(src|href|action|srcset|poster|data)\s*=\s*"([^"]*)")re");
    for (auto it = std::sregex_iterator(tags.begin(), tags.end(), reference); it != std::sregex_iterator(); ++it)
        references.push_back((*it)[1].str() + "=" + (*it)[2].str());
    EXPECT_EQ(references, std::vector<std::string>{"href=data:,"}) << tags;
    EXPECT_EQ(tags.find("url("), std::string::npos);
    EXPECT_EQ(html.find("<link rel=\"stylesheet\""), std::string::npos);

    const json modules = json::parse(gunzip(unbase64(script(html, "zy-modules"))));
    for (const char* folder : {"js", "vendor"})
        for (const auto& entry : fs::recursive_directory_iterator(kWebRoot / folder))
            if (entry.path().extension() == ".js") {
                const std::string name = entry.path().lexically_relative(kWebRoot).generic_string();
                ASSERT_TRUE(modules.contains(name)) << name;
                EXPECT_EQ(modules[name], read_file(entry.path())) << name;
            }
    EXPECT_NE(script(html, "zy-modules").size(), 0u);

    const std::vector<json> lines = run_lines(html);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front()["type"], "hello");
    const json& last = lines.back();
    EXPECT_EQ(last["type"], "replay");
    EXPECT_EQ(last["physics"], true);
    EXPECT_EQ(last["stopped"], false);
    ASSERT_EQ(last["steps"].size(), 4u);
    const json& failure = last["steps"][3];
    EXPECT_EQ(failure["result"], "failed");
    EXPECT_EQ(failure["failure"], "expected 2, got 8");
    // The failure's frame is the board at that moment, as the trace's line of that pass has it.
    const json& frame = lines[1 + failure["frame"].get<std::size_t>()];
    EXPECT_EQ(frame["time_us"], failure["time_us"]);
    EXPECT_EQ(frame["command"], 8);
    EXPECT_TRUE(frame.contains("body"));
    EXPECT_EQ(last["frames"].get<std::size_t>(), lines.size() - 2);
}

// Stopped in the middle of a real-time run, the file is written whole, with what ran.
TEST_F(ZySim, StopSignalLeavesAWholeReplayOfWhatRan) {
    std::ofstream(file("walk.zy")) << "connect\nwrite 23 08\nwait 1h\n";
    Process zy({testing::kZySim.string(), "--script", "walk.zy", "--log", "l.jsonl", "--replay-html", "r.html"}, dir_,
               "zy-sim");
    ASSERT_TRUE(
        testing::eventually([&] { return read_file(file("l.jsonl")).find("\"line\":2") != std::string::npos; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    zy.signal(SIGTERM);
    const Finished run = zy.wait();
    EXPECT_EQ(run.exit_code, 128 + SIGTERM) << run.err;
    const std::vector<json> lines = run_lines(read_file(file("r.html")));
    ASSERT_GE(lines.size(), 10u);
    EXPECT_EQ(lines.back()["type"], "replay");
    EXPECT_EQ(lines.back()["stopped"], true);
    EXPECT_EQ(lines[lines.size() - 2]["command"], 8) << "the last frame: walking";
}

// Each failing case's message names the replay and the moment of the failure;
// without a replay the message is the failure alone.
TEST_F(ZySim, JunitFailuresNameTheReplayFile) {
    std::ofstream(file("s.zy")) << "wait 20ms\nexpect command 8\nexpect command 2\n";
    const Finished with =
        zy_sim({"--fast", "--script", "s.zy", "--log", "l.jsonl", "--junit", "with.xml", "--replay-html", "out/r.html"},
               "with");
    // No folder out/: refused before the run.
    EXPECT_EQ(with.exit_code, 3) << with.err;
    fs::create_directory(file("out"));
    const Finished again =
        zy_sim({"--fast", "--script", "s.zy", "--log", "l.jsonl", "--junit", "with.xml", "--replay-html", "out/r.html"},
               "again");
    EXPECT_EQ(again.exit_code, 1) << again.err;
    const std::string report = read_file(file("with.xml"));
    EXPECT_NE(report.find("message=\"expected 8, got 2 (replay: out/r.html at 0.020000 s)\""), std::string::npos)
        << report;
    EXPECT_EQ(report.find("replay:", report.find("expect command 2")), std::string::npos) << "a case that passed";
    const Finished without =
        zy_sim({"--fast", "--script", "s.zy", "--log", "l.jsonl", "--junit", "without.xml"}, "without");
    EXPECT_EQ(without.exit_code, 1);
    EXPECT_NE(read_file(file("without.xml")).find("message=\"expected 8, got 2\""), std::string::npos);
}

}  // namespace
}  // namespace zy::app
