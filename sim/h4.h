// The packet indicator that leads each HCI packet on a UART or socket (Core
// v5.3, Vol 4, Part A, 2). The controller and its framer name packet types by
// it, and the btsnoop log, whose H4 datalink keeps it as each record's first
// byte, tells commands and events from data by it.
#pragma once

#include <cstdint>

namespace zy::sim {

enum class H4Type : std::uint8_t { Command = 0x01, Acl = 0x02, Event = 0x04 };

}  // namespace zy::sim
