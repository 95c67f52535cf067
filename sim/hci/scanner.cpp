#include "sim/hci/scanner.h"

#include <algorithm>
#include <cstddef>

#include "sim/hci/hci_defs.h"

namespace zy::sim::hci {

std::uint8_t Scanner::set_parameters(ByteReader& p) {
    const std::uint8_t type = p.u8();
    const std::uint16_t interval = p.u16();
    const std::uint16_t window = p.u16();
    const std::uint8_t own_address_type = p.u8();
    const std::uint8_t filter_policy = p.u8();
    // Ranges of Core v5.3, Vol 4, Part E, 7.8.10 (the legacy filter policies only).
    if (type > 1 || interval < 4 || interval > 0x4000 || window < 4 || window > interval || own_address_type > 3 ||
        filter_policy > 1)
        return status::kInvalidParameters;
    active_ = type == 1;
    use_white_list_ = filter_policy == 1;
    return status::kSuccess;
}

std::uint8_t Scanner::set_enable(ByteReader& p) {
    const std::uint8_t enable = p.u8();
    const std::uint8_t filter_duplicates = p.u8();
    // Core v5.3, Vol 4, Part E, 7.8.11.
    if (enable > 1 || filter_duplicates > 1) return status::kInvalidParameters;
    // Hosts give up when a scan cannot be started or stopped, so switching to the
    // state already in force succeeds too.
    if (enable && !enabled_) reported_.clear();
    enabled_ = enable == 1;
    filter_duplicates_ = filter_duplicates == 1;
    return status::kSuccess;
}

void Scanner::reset() {
    active_ = false;
    use_white_list_ = false;
    enabled_ = false;
    filter_duplicates_ = false;
    reported_.clear();
}

ble::ScanMode Scanner::mode() const {
    if (!enabled_) return ble::ScanMode::Off;
    return active_ ? ble::ScanMode::Active : ble::ScanMode::Passive;
}

std::optional<Bytes> Scanner::report(const ble::AdvertisingReport& report, std::int8_t rssi) {
    const Peer advertiser{report.address_type, report.address};
    if (!enabled_ || (use_white_list_ && !white_list_.contains(advertiser))) return std::nullopt;
    if (filter_duplicates_ && !reported_.emplace(advertiser, report.type).second) return std::nullopt;
    // Legacy advertising carries at most 31 bytes (Core v5.3, Vol 4, Part E, 7.7.65.2).
    const auto data = report.data.first(std::min<std::size_t>(report.data.size(), 31));
    return ByteWriter()
        .u8(1)
        .u8(static_cast<std::uint8_t>(report.type))
        .u8(report.address_type)
        .bytes(report.address)
        .u8(static_cast<std::uint8_t>(data.size()))
        .bytes(data)
        .u8(static_cast<std::uint8_t>(rssi))
        .take();
}

}  // namespace zy::sim::hci
