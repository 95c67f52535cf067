// The controller's white list: the advertisers that a scan or an initiator
// set to its filter policy listens to (Core v5.3, Vol 6, Part B, 4.3.1).
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "sim/ble/link.h"
#include "sim/hci/hci_defs.h"

namespace zy::sim::hci {

// A device as HCI names it: its address type (0 public, 1 random) and address.
struct Peer {
    std::uint8_t type;
    ble::BdAddr address;
    auto operator<=>(const Peer&) const = default;  // NOLINT(modernize-use-nullptr): a false finding on <=>
};

class WhiteList {
public:
    explicit WhiteList(std::uint8_t capacity) : capacity_(capacity) {}

    std::uint8_t capacity() const { return capacity_; }
    bool contains(const Peer& peer) const { return std::find(peers_.begin(), peers_.end(), peer) != peers_.end(); }
    void clear() { peers_.clear(); }
    // LE Add Device To White List (Core v5.3, Vol 4, Part E, 7.8.16): a device
    // already listed is added once; the status to answer with.
    std::uint8_t add(const Peer& peer) {
        if (peer.type > 1) return status::kInvalidParameters;
        if (contains(peer)) return status::kSuccess;
        if (peers_.size() >= capacity_) return status::kMemoryCapacityExceeded;
        peers_.push_back(peer);
        return status::kSuccess;
    }
    // LE Remove Device From White List (7.8.17): an unlisted device is no fault.
    void remove(const Peer& peer) { std::erase(peers_, peer); }

private:
    std::uint8_t capacity_;
    std::vector<Peer> peers_;
};

}  // namespace zy::sim::hci
