#include "app/central_visits.h"

#include <array>
#include <cstdio>
#include <random>

#include "robot.h"

namespace zy::app {
namespace {

// The robot's three characteristics a central writes, and its device name's handle and value.
constexpr std::array<unsigned, 3> kWritable{ROBOT_COMMAND_HANDLE, ROBOT_ANGLE_HANDLE, ROBOT_JOINT_HANDLE};
constexpr unsigned kDeviceNameHandle = 3;
constexpr const char* kDeviceName = "5a 79";  // "Zy"
constexpr unsigned kPairingNotSupported = 5;

class Visits {
public:
    explicit Visits(std::uint32_t seed) : seed_(seed), random_(seed) {}

    std::string make() {
        text_ = "# random central visits from seed " + std::to_string(seed_) + "\n";
        bool connected = false;
        for (std::uint32_t visit = between(3, 8); visit > 0; --visit) {
            if (!connected) line("connect\nexpect ok");
            connected = true;
            for (std::uint32_t n = between(1, 20); n > 0; --n) action();
            const std::uint32_t end = between(0, 99);
            if (end < 70) {
                line("disconnect");
                connected = false;
            }
            // Back within the robot's three minutes of advertising after a disconnection.
            line("wait " + std::to_string(between(100, 20'000)) + "ms");
        }
        return text_;
    }

private:
    // Our own mapping of the generator's numbers, so that every build draws the same.
    std::uint32_t between(std::uint32_t low, std::uint32_t high) {
        return low + static_cast<std::uint32_t>(random_() % (high - low + 1));
    }
    bool percent(std::uint32_t p) { return between(0, 99) < p; }
    void line(const std::string& text) { text_ += text + "\n"; }

    std::string bytes(std::uint32_t most) {
        std::string out;
        for (std::uint32_t n = between(1, most); n > 0; --n) {
            char hex[4];
            std::snprintf(hex, sizeof hex, " %02x", between(0, 255));
            out += hex;
        }
        return out;
    }

    // A value for `handle`: mostly a defined command on the command handle, so that the sequences run.
    std::string value(unsigned handle) {
        if (handle == ROBOT_COMMAND_HANDLE && percent(70)) {
            char hex[4];
            std::snprintf(hex, sizeof hex, " %02x", between(0, CMD_DEMO7));
            return hex;
        }
        return bytes(8);
    }

    void action() {
        const std::uint32_t kind = between(0, 99);
        const unsigned handle = kWritable[between(0, static_cast<std::uint32_t>(kWritable.size() - 1))];
        if (kind < 45) {
            line("write " + std::to_string(handle) + value(handle) + "\nexpect ok");
        } else if (kind < 55) {
            line("write-without-response " + std::to_string(handle) + value(handle));
        } else if (kind < 62) {
            line("mtu " + std::to_string(between(0, 600)));
        } else if (kind < 67) {
            line("pair\nexpect error " + std::to_string(kPairingNotSupported));
        } else if (kind < 77) {
            line("read " + std::to_string(kDeviceNameHandle) + "\nexpect value " + kDeviceName);
        } else {
            line("wait " + std::to_string(between(1, 5000)) + "ms");
        }
    }

    std::uint32_t seed_;
    std::mt19937 random_;
    std::string text_;
};

}  // namespace

std::string random_central_visits(std::uint32_t seed) { return Visits(seed).make(); }

}  // namespace zy::app
