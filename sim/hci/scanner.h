// The controller's scanning as the host sets it: passive or active, filtered by
// the white list or not, duplicates reported once or every time. It turns what
// the radio hears into the parameters of LE Advertising Report events.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <utility>

#include "sim/ble/link.h"
#include "sim/bytes.h"
#include "sim/hci/white_list.h"

namespace zy::sim::hci {

class Scanner {
public:
    explicit Scanner(const WhiteList& white_list) : white_list_(white_list) {}

    // LE Set Scan Parameters and LE Set Scan Enable, their parameters after the
    // opcode; each returns the status to answer with.
    std::uint8_t set_parameters(ByteReader& parameters);
    std::uint8_t set_enable(ByteReader& parameters);
    // Scanning off and the parameters as after power-up.
    void reset();

    bool enabled() const { return enabled_; }
    // How the radio listens for this scan; Off while the scan is disabled.
    ble::ScanMode mode() const;

    // The parameters of the LE Advertising Report for `report`, with `rssi`;
    // nothing when the scan is off or its filters hold the report back.
    std::optional<Bytes> report(const ble::AdvertisingReport& report, std::int8_t rssi);

private:
    const WhiteList& white_list_;
    bool active_ = false;
    bool use_white_list_ = false;
    bool enabled_ = false;
    bool filter_duplicates_ = false;
    std::set<std::pair<Peer, ble::AdvPduType>> reported_;
};

}  // namespace zy::sim::hci
