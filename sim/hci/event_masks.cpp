#include "sim/hci/event_masks.h"

#include <algorithm>
#include <iterator>

#include "sim/hci/hci_defs.h"

namespace zy::sim::hci {
namespace {

// The bit of each maskable event that the controller sends (Core v5.3, Vol 4,
// Part E, 7.3.1).
struct MaskBit {
    std::uint8_t event_code;
    int bit;
};
constexpr MaskBit kMaskBits[] = {
    {evt::kDisconnectionComplete, 4},
    {evt::kEncryptionChange, 7},
    {evt::kReadRemoteVersionComplete, 11},
    {evt::kLeMeta, 61},
};

}  // namespace

bool EventMasks::allows(std::uint8_t event_code) const {
    const auto* row = std::find_if(std::begin(kMaskBits), std::end(kMaskBits),
                                   [&](const MaskBit& m) { return m.event_code == event_code; });
    return row == std::end(kMaskBits) || (events_ & (1ULL << row->bit)) != 0;
}

}  // namespace zy::sim::hci
