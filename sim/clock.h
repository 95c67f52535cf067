// The board's virtual clock: it moves only when the board advances it.
#pragma once

#include "sim/virtual_time.h"

namespace zy::sim {

class Clock {
public:
    TimePoint now() const { return now_; }
    void advance_to(TimePoint t) {
        if (t > now_) now_ = t;
    }

private:
    TimePoint now_ = kReset;
};

}  // namespace zy::sim
