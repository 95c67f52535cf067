// Which events the host wants: the page of Set Event Mask and the LE subevents
// of LE Set Event Mask (Core v5.3, Vol 4, Part E, 7.3.1, 7.8.1). Events outside
// the mask (Command Complete, Command Status, Number Of Completed Packets) are
// always sent.
#pragma once

#include <cstdint>

namespace zy::sim::hci {

class EventMasks {
public:
    // The masks after power-up and Reset.
    void reset() { *this = EventMasks{}; }
    void set(std::uint64_t mask) { events_ = mask; }
    void set_le(std::uint64_t mask) { le_subevents_ = mask; }

    // The host lets the event with this code through.
    bool allows(std::uint8_t event_code) const;
    // The host lets this LE subevent through LE Set Event Mask; LE Meta itself
    // must pass allows() as well.
    bool allows_le(std::uint8_t subevent) const { return (le_subevents_ & (1ULL << (subevent - 1))) != 0; }

private:
    // The default page of Set Event Mask, and the five LE subevents that LE Set
    // Event Mask enables by default.
    std::uint64_t events_ = 0x00001FFF'FFFFFFFF;
    std::uint64_t le_subevents_ = 0x1F;
};

}  // namespace zy::sim::hci
