// The pin writes of the host build of the firmware, for tick_store_check.py
// through ctypes: the firmware runs on the unit tests' recording platform
// (tests/firmware/fake_platform.cpp), whose record these functions read.
#include <cstddef>
#include <cstdint>

#include "tests/firmware/fake_platform.h"

extern "C" {

std::size_t zy_pin_write_count() { return zy::unit::fake_platform().pin_writes.size(); }
std::uint8_t zy_pin_write_pin(std::size_t index) { return zy::unit::fake_platform().pin_writes.at(index).pin; }
std::uint8_t zy_pin_write_value(std::size_t index) { return zy::unit::fake_platform().pin_writes.at(index).value; }
void zy_forget_pin_writes() { zy::unit::fake_platform().pin_writes.clear(); }

}  // extern "C"
