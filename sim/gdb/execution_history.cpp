/*
 * Writes an order as one line of five tab-separated fields and reads it back, refusing a line with
 * another field count, an unknown kind or bad settings.
 */
#include "sim/gdb/execution_history.h"

#include <charconv>
#include <vector>

namespace zy::sim::gdb {
namespace {

constexpr char kField = '\t';

// Empty fields are kept, so an order without a reply still splits into five.
std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t end = line.find(kField);
        parts.push_back(line.substr(0, end));
        if (end == std::string_view::npos) return parts;
        line.remove_prefix(end + 1);
    }
}

}  // namespace

std::string Order::encode() const {
    std::string line = std::to_string(static_cast<int>(kind));
    line += kField;
    line += std::to_string(position);
    line += kField;
    line += step ? '1' : '0';
    line += kField;
    // The reply goes in as it is, so it must hold no tab, or decode() would count six fields and
    // refuse the line.
    line += reply;
    line += kField;
    line += settings.encode();
    return line;
}

std::optional<Order> Order::decode(std::string_view line) {
    const std::vector<std::string_view> parts = fields(line);
    if (parts.size() != 5) return std::nullopt;
    Order order;
    int kind = 0;
    // Kill is the upper bound here, so it must stay the last kind.
    if (std::from_chars(parts[0].data(), parts[0].data() + parts[0].size(), kind).ec != std::errc{} || kind < 0 ||
        kind > static_cast<int>(Kind::Kill))
        return std::nullopt;
    order.kind = static_cast<Kind>(kind);
    if (std::from_chars(parts[1].data(), parts[1].data() + parts[1].size(), order.position).ec != std::errc{})
        return std::nullopt;
    order.step = parts[2] == "1";
    order.reply = parts[3];
    const auto settings = DebugSettings::decode(parts[4]);
    if (!settings) return std::nullopt;
    order.settings = *settings;
    return order;
}

}  // namespace zy::sim::gdb
