#include "sim/trace/vcd.h"

#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <string_view>

#include "sim/trace/btsnoop.h"

#include "sim/virtual_time.h"

namespace zy::sim::trace {
namespace {

// Written out once this much has gathered: few, large writes keep recording cheap.
constexpr std::size_t kBlockBytes = std::size_t{1} << 18;

// One printable identifier character per pin: '!', '"', '#', ...
constexpr char identifier(PinId pin) { return static_cast<char>('!' + pin); }

void append_number(std::string& out, std::int64_t value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

void append_var(std::string& out, PinId pin, std::string_view name) {
    out += "$var wire 1 ";
    out += identifier(pin);
    out += ' ';
    out += name;
    out += " $end\n";
}

// The pin that each servo of each leg is wired to, [leg][coxa, femur, tibia].
// The wiring follows no pattern of the pin names.
constexpr std::array<std::array<PinId, 3>, 4> kLegPins{{
    {PIN_L3T, PIN_L3C, PIN_L3F},
    {PIN_L1F, PIN_L1C, PIN_L1T},
    {PIN_L4T, PIN_L4C, PIN_L4F},
    {PIN_L2T, PIN_L2C, PIN_L2F},
}};
constexpr std::array<std::string_view, 3> kJointNames{"coxa", "femur", "tibia"};

// "2026-01-01 00:00:00 UTC": the moment virtual time 0 stands for.
std::string origin_date() {
    using namespace std::chrono;
    const auto day = floor<days>(kBtsnoopOrigin);
    const year_month_day date(day);
    const hh_mm_ss time(floor<seconds>(kBtsnoopOrigin - day));
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d UTC", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return text;
}

}  // namespace

VcdWriter::VcdWriter(Sink sink, Gpio& gpio, TimePoint now, std::string_view version)
    : out_(std::move(sink)), gpio_(&gpio) {
    pending_.reserve(kBlockBytes + 2048);
    pending_ += "$date " + origin_date() + " $end\n";
    pending_ += "$version ";
    pending_ += version;
    pending_ += " $end\n";
    pending_ +=
        "$comment servo pins and LED of the robot's virtual board $end\n"
        "$timescale 1 us $end\n"
        "$scope module robot $end\n";
    for (std::uint8_t pin = 0; pin < PIN_COUNT; ++pin) append_var(pending_, static_cast<PinId>(pin), kPinMap[pin].name);
    pending_ += "$upscope $end\n";
    // The servo pins again, by leg and joint: the same identifiers, so no value is written twice.
    pending_ += "$scope module legs $end\n";
    for (std::size_t leg = 0; leg < kLegPins.size(); ++leg) {
        pending_ += "$scope module leg";
        append_number(pending_, static_cast<std::int64_t>(leg));
        pending_ += " $end\n";
        for (std::size_t joint = 0; joint < kJointNames.size(); ++joint)
            append_var(pending_, kLegPins[leg][joint], kJointNames[joint]);
        pending_ += "$upscope $end\n";
    }
    pending_ += "$upscope $end\n$enddefinitions $end\n";
    stamp(to_us(now));
    pending_ += "$dumpvars\n";
    for (std::uint8_t pin = 0; pin < PIN_COUNT; ++pin) {
        pending_ += gpio.level(static_cast<PinId>(pin)) ? '1' : '0';
        pending_ += identifier(static_cast<PinId>(pin));
        pending_ += '\n';
    }
    pending_ += "$end\n";
    flush();
    gpio.add_observer(*this);
}

VcdWriter::~VcdWriter() {
    detach();
    hand_over();
}

void VcdWriter::detach() {
    if (gpio_ == nullptr) return;
    gpio_->remove_observer(*this);
    gpio_ = nullptr;
}

void VcdWriter::stamp(std::int64_t us) {
    if (us == stamped_us_) return;
    stamped_us_ = us;
    pending_ += '#';
    append_number(pending_, us);
    pending_ += '\n';
}

void VcdWriter::on_edge(const PinEdge& edge) {
    stamp(to_us(edge.time));
    pending_ += edge.level ? '1' : '0';
    pending_ += identifier(edge.pin);
    pending_ += '\n';
    ++edges_;
    if (pending_.size() >= kBlockBytes) hand_over();
}

void VcdWriter::hand_over() noexcept {
    out_.write(pending_);
    pending_.clear();
}

void VcdWriter::flush() {
    hand_over();
    out_.rethrow_error();
}

void VcdWriter::close(TimePoint end) {
    detach();
    // The end time tells viewers how long the last levels lasted.
    stamp(to_us(end));
    flush();
}

}  // namespace zy::sim::trace
