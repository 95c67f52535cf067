#include "sim/trace/vcd.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <stdexcept>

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

std::runtime_error write_error(const std::filesystem::path& path) {
    return std::runtime_error("vcd: cannot write " + path.string() + ": " + std::strerror(errno));
}

}  // namespace

VcdWriter::VcdWriter(const std::filesystem::path& path, Gpio& gpio, TimePoint now)
    : path_(path), gpio_(&gpio), file_(std::fopen(path.c_str(), "wb")) {
    if (!file_) throw std::runtime_error("vcd: cannot create " + path.string() + ": " + std::strerror(errno));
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
    if (file_) std::fwrite(pending_.data(), 1, pending_.size(), file_.get());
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
    // Errors of this write are kept by the stream and reported by the next flush().
    if (pending_.size() >= kBlockBytes) {
        std::fwrite(pending_.data(), 1, pending_.size(), file_.get());
        pending_.clear();
    }
}

void VcdWriter::flush() {
    if (!pending_.empty() && std::fwrite(pending_.data(), 1, pending_.size(), file_.get()) != pending_.size())
        throw write_error(path_);
    pending_.clear();
    if (std::fflush(file_.get()) != 0 || std::ferror(file_.get())) throw write_error(path_);
}

void VcdWriter::close(TimePoint end) {
    detach();
    // The end time tells viewers how long the last levels lasted.
    stamp(to_us(end));
    flush();
    if (std::fclose(file_.release()) != 0) throw write_error(path_);
}

}  // namespace zy::sim::trace
