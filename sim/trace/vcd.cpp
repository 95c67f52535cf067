#include "sim/trace/vcd.h"

#include <charconv>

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

}  // namespace

VcdWriter::VcdWriter(Sink sink, Gpio& gpio, TimePoint now) : out_(std::move(sink)), gpio_(&gpio) {
    pending_.reserve(kBlockBytes + 256);
    pending_ +=
        "$comment servo pins and LED of the robot's virtual board $end\n"
        "$timescale 1 us $end\n"
        "$scope module robot $end\n";
    for (std::uint8_t pin = 0; pin < PIN_COUNT; ++pin) {
        pending_ += "$var wire 1 ";
        pending_ += identifier(static_cast<PinId>(pin));
        pending_ += ' ';
        pending_ += kPinMap[pin].name;
        pending_ += " $end\n";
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
