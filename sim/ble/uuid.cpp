/*
 * Widens UUIDs to 128 bits, the form in which equality compares them, and formats them as text.
 */
#include "sim/ble/uuid.h"

#include <cstdio>

namespace zy::sim::ble {

std::array<std::uint8_t, 16> Uuid::as128() const {
    if (size_ == 16) return bytes_;
    // 0000xxxx-0000-1000-8000-00805F9B34FB, least significant byte first.
    std::array<std::uint8_t, 16> full{0xFB, 0x34, 0x9B, 0x5F, 0x80, 0x00, 0x00, 0x80,
                                      0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    // For 0x180F, byte 12 becomes 0x0F and byte 13 becomes 0x18.
    full[12] = bytes_[0];
    full[13] = bytes_[1];
    return full;
}

std::string Uuid::to_string() const {
    char text[40];
    if (is16()) {
        std::snprintf(text, sizeof text, "0x%04X", value16());
        return text;
    }
    std::string out;
    // Runs from the most significant byte down; the dashes leave groups of 4, 2, 2, 2 and 6 bytes.
    for (int i = 15; i >= 0; --i) {
        std::snprintf(text, sizeof text, "%02X", bytes_[static_cast<std::size_t>(i)]);
        out += text;
        if (i == 12 || i == 10 || i == 8 || i == 6) out += '-';
    }
    return out;
}

}  // namespace zy::sim::ble
