// A scenario of centrals that come and go at random, made from a seed as the
// soak bench makes its visits: each connects, writes the robot's commands
// (mostly defined ones) and random bytes to its characteristics, exchanges the
// MTU, asks for pairing, reads the device name, waits, and leaves or stays
// into the next visit. The same seed gives the same scenario on every build.
// zy-sim --central-seed N runs it; a sweep varies N.
#pragma once

#include <cstdint>
#include <string>

namespace zy::app {

// The scenario's text, in the scenario language.
std::string random_central_visits(std::uint32_t seed);

}  // namespace zy::app
