#include "sim/core/emulated_firmware.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/ble.h"
#include "platform/ble_gates.h"
#include "platform/pin_map.h"
#include "sim/core/ble_records.h"
#include "sim/firmware_state.h"

namespace zy::sim::core {
namespace {

// The image's records as the Cortex-M0 lays them out (AAPCS: pointers and
// 32-bit fields 4-byte aligned, 16-bit fields 2-byte aligned). Only the events
// whose parameters carry a pointer need more than a copy of the host's bytes.
constexpr std::uint32_t kWriteRequestSize = 16;  // connHandle, then the pair at 4: val, len, actualLen, attrHandle
// The 16-bit offset ends at byte 18; the pointer inside aligns the record to 4, which rounds it to
// 20.
constexpr std::uint32_t kPrepareWriteSize = 20;  // the same, then offset at 16
// 4 bytes of val and three 16-bit fields make 10, padded to 12. Behind the connection handle at
// offset 4 that gives the 16 of a write request.
constexpr std::uint32_t kPairSize = 12;

// Checks no bounds: the block must already have its full size. The bytes go in host order, which
// matches the image's on a little-endian host.
template <typename T>
void put(std::vector<std::uint8_t>& bytes, std::size_t at, T value) {
    std::memcpy(bytes.data() + at, &value, sizeof value);
}

// Events whose parameter is all bytes and 16-bit fields: the same layout on both.
std::size_t plain_parameter_size(std::uint32_t code) {
    switch (code) {
    case CYBLE_EVT_GAP_DEVICE_CONNECTED: return sizeof(CYBLE_GAP_CONNECTED_PARAM_T);
    case CYBLE_EVT_GAP_DEVICE_DISCONNECTED: return 1;
    case CYBLE_EVT_GATT_CONNECT_IND:
    case CYBLE_EVT_GATT_DISCONNECT_IND: return sizeof(CYBLE_CONN_HANDLE_T);
    case CYBLE_EVT_GAP_AUTH_REQ: return sizeof(CYBLE_GAP_AUTH_INFO_T);
    case CYBLE_EVT_GATTS_XCNHG_MTU_REQ: return sizeof(CYBLE_GATT_XCHG_MTU_PARAM_T);
    case CYBLE_EVT_GATTS_EXEC_WRITE_REQ: return sizeof(CYBLE_GATTS_EXEC_WRITE_REQ_T);
    // 0 tells deliver_event to pass the callback a null parameter.
    default: return 0;
    }
}

// Each of the robot's variables in the image, of the size its field reads.
std::array<std::uint32_t, kStateVariables.size()> locate_state_variables(const ElfImage& image) {
    std::array<std::uint32_t, kStateVariables.size()> addresses{};
    for (std::size_t i = 0; i < kStateVariables.size(); ++i) {
        const StateVariable& wanted = kStateVariables[i];
        const ElfSymbol symbol = image.require(wanted.name);
        if (symbol.size != wanted.size)
            throw std::invalid_argument(std::string("ELF image: ") + wanted.name + " is " +
                                        std::to_string(symbol.size) + " bytes, the robot's state reads " +
                                        std::to_string(wanted.size));
        addresses[i] = symbol.address;
    }
    return addresses;
}

// Where the image's BLE operations begin, each with its gate; the board serves
// them there (an entry that is its gate's SVC already traps by itself).
std::vector<std::pair<std::uint32_t, m0::BleGate>> locate_ble_entry_points(const ElfImage& image) {
    std::vector<std::pair<std::uint32_t, m0::BleGate>> entries;
    for (const m0::BleEntryPoint& operation : m0::kBleEntryPoints) {
        const std::optional<ElfSymbol> symbol = image.symbol(operation.symbol);
        if (!symbol)
            throw std::invalid_argument(
                std::string("ELF image: no entry point of the BLE operation ") + operation.name + " (symbol " +
                operation.symbol +
                "), which the board serves: this image's BLE component is not linked as calls; use "
                "target/m0's zy_m0.elf, or zy_m0_sim.elf with the operations as call gates");
        entries.emplace_back(image.require(operation.symbol).address, operation.gate);
    }
    return entries;
}

constexpr std::uint16_t svc(std::uint8_t number) { return static_cast<std::uint16_t>(0xDF00u | number); }

}  // namespace

EmulatedFirmware::EmulatedFirmware(Board& board, const ElfImage& image, CoreOptions options)
    : board_(board),
      ble_entry_points_(locate_ble_entry_points(image)),
      state_addresses_(locate_state_variables(image)),
      core_(image, *this, options),
      stack_limit_(image.require("__stack_limit__").address),
      stack_top_(image.require("__stack_top__").address) {
    for (const auto& [entry, gate] : ble_entry_points_)
        if (core_.read_value<std::uint16_t>(entry) != svc(gate)) core_.serve_entry(entry, gate);
    // The board's stack serves its own copy of the BLE records: the image's must be the same.
    restore_firmware_state();
    check_ble_records(image, core_);
}

// The factory holds the image by reference and the options by value, so the image must outlive the
// factory as well as the runners it makes.
Board::RunnerFactory EmulatedFirmware::factory(const ElfImage& image, CoreOptions options) {
    return [&image, options](Board& board) { return std::make_unique<EmulatedFirmware>(board, image, options); };
}

void EmulatedFirmware::run() {
    // The board's BLE records (its stack's own) start from their reset values too.
    restore_firmware_state();
    core_.reset();
    // No callback is registered until the restarted image passes one through the start gate.
    callback_ = 0;
    // The first pass after a restart has no beginning to measure from, so profile_pass only opens
    // it. That also clears the elapse sums left from the run before.
    pass_open_ = false;
    profile_ = {};
    core_.run();
}

// Brings the board up to the core: one core cycle is one clock cycle after kReset, and each
// exception not yet reported counts as one tick. With 7 counted and 9 in the statistics,
// count_tick runs twice.
void EmulatedFirmware::sync_clock() {
    board_.clock().advance_to(kReset + Cycles{static_cast<std::int64_t>(core_.cycles())});
    for (; counted_exceptions_ < core_.statistics().exceptions; ++counted_exceptions_) board_.count_tick();
}

void EmulatedFirmware::fail(const std::string& what) {
    throw CoreFault(FaultKind::Other, what, core_.registers(), core_.cycles());
}

void EmulatedFirmware::elapse(Cycles duration) {
    const std::uint64_t began = core_.cycles();
    const std::uint64_t in_handlers = core_.statistics().handler_cycles;
    waiting_ = Waiting{began, in_handlers};
    // Over also when a tick handler faults.
    const struct WaitingEnds {
        std::optional<Waiting>& waiting;
        ~WaitingEnds() { waiting.reset(); }
    } ends{waiting_};
    core_.elapse(static_cast<std::uint64_t>(duration.count()));
    const std::uint64_t handlers = core_.statistics().handler_cycles - in_handlers;
    pass_elapse_cycles_ += core_.cycles() - began;
    pass_elapse_handlers_ += handlers;
    waited_cycles_ += core_.cycles() - began - handlers;
    sync_clock();
}

std::uint64_t EmulatedFirmware::waited_before(std::uint64_t cycle) const {
    if (!waiting_) return waited_cycles_;
    return waited_cycles_ + (cycle - waiting_->began) - (core_.statistics().handler_cycles - waiting_->handlers_began);
}

RobotState EmulatedFirmware::robot_state(const Gpio& gpio) const {
    return read_robot_state(gpio, [this](std::size_t index, std::span<std::byte> bytes) {
        EmulatedFirmware::read_state_variable(index, bytes);
    });
}

void EmulatedFirmware::read_state_variable(std::size_t index, std::span<std::byte> bytes) const {
    core_.read(state_addresses_[index], {reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()});
}

void EmulatedFirmware::on_port_levels(std::uint8_t port, std::uint32_t before, std::uint32_t after,
                                      std::uint64_t cycle) {
    // Gpio stamps an edge with the clock's present time, so the clock must reach the write's own
    // cycle first.
    board_.clock().advance_to(kReset + Cycles{static_cast<std::int64_t>(cycle)});
    const std::uint32_t changed = before ^ after;
    for (std::uint8_t pin = 0; pin < PIN_COUNT; ++pin) {
        const PinAssignment& where = kPinMap[pin];
        // Only pins whose bit changed are written. Going from 0b0101 to 0b0110 gives a change mask
        // of 0b0011: bit 0 falls, bit 1 rises and bit 2 causes no write. Edges from one port write
        // share one time and come in PinId order.
        if (where.port == port && (changed >> where.pin) & 1u)
            board_.gpio().write(static_cast<PinId>(pin), static_cast<std::uint8_t>((after >> where.pin) & 1u));
    }
}

std::uint32_t EmulatedFirmware::call_gate(std::uint8_t number, std::span<const std::uint32_t, 4> arguments) {
    // The image has run since the last sync, so the stack must see the present time before it
    // acts.
    sync_clock();
    ble::Stack& ble = board_.ble();
    switch (number) {
    case m0::kGateStart:
        if (arguments[0] == 0) return CYBLE_ERROR_INVALID_PARAMETER;
        // Stored before the stack starts, so an event raised during start already finds its
        // callback.
        callback_ = arguments[0];
        return ble.start([this](std::uint32_t code, void* param) { deliver_event(code, param); });
    case m0::kGateProcessEvents:
        // The pass boundary lies before the board's work, so time elapsed in main_loop_pass
        // belongs to the pass that opens here.
        profile_pass();
        board_.main_loop_pass();
        sync_clock();
        return 0;
    case m0::kGateStartAdvertisement: return ble.start_advertisement(static_cast<std::uint8_t>(arguments[0]));
    case m0::kGateWriteResponse:
        // The two-byte handle arrives packed in one word, first byte lowest: 0x0403 becomes {3,
        // 4}.
        return ble.write_response(
            CYBLE_CONN_HANDLE_T{static_cast<std::uint8_t>(arguments[0]), static_cast<std::uint8_t>(arguments[0] >> 8)});
    case m0::kGateWriteAttributeValue: return write_attribute_value(arguments);
    default: fail("call gate " + std::to_string(number) + " is no BLE operation");
    }
}

bool EmulatedFirmware::gate_stays_outside_image(std::uint8_t number) const {
    // A local write of an attribute notifies nobody; the other operations may
    // raise events, and the event processing lets time go by.
    return number == m0::kGateWriteAttributeValue;
}

void EmulatedFirmware::profile_pass() {
    // The firmware's own cycles of the pass that ends here: less the event
    // processing's modelled time (with the ticks inside it) and the ticks that
    // preempted the rest.
    const std::uint64_t now = core_.cycles();
    const std::uint64_t in_handlers = core_.statistics().handler_cycles;
    if (pass_open_) {
        // Handler cycles inside elapse are already part of pass_elapse_cycles_, so only the rest
        // is taken off separately. For a pass of 4000 cycles with 3000 elapsed, and 260 handler
        // cycles of which 200 fell within that time, 60 lie outside and 940 are the firmware's
        // own.
        const std::uint64_t handlers_outside = in_handlers - pass_began_in_handlers_ - pass_elapse_handlers_;
        profile_.add(profile_.passes, now - pass_began_ - pass_elapse_cycles_ - handlers_outside);
    }
    pass_open_ = true;
    pass_began_ = now;
    pass_began_in_handlers_ = in_handlers;
    pass_elapse_cycles_ = 0;
    pass_elapse_handlers_ = 0;
}

std::uint32_t EmulatedFirmware::write_attribute_value(std::span<const std::uint32_t, 4> arguments) {
    if (arguments[0] == 0) return CYBLE_ERROR_INVALID_PARAMETER;
    std::array<std::uint8_t, kPairSize> pair{};
    // The pair is read as raw bytes because its val is an address in the image, not a host
    // pointer.
    core_.read(arguments[0], pair);
    std::uint32_t val = 0;
    std::uint16_t len = 0, actual_len = 0, handle = 0;
    std::memcpy(&val, pair.data(), 4);
    std::memcpy(&len, pair.data() + 4, 2);
    std::memcpy(&actual_len, pair.data() + 6, 2);
    std::memcpy(&handle, pair.data() + 8, 2);
    std::vector<std::uint8_t> value(len);
    // A null val stays null in the host's pair, with its length kept; a length of zero reads
    // nothing.
    if (len != 0 && val != 0) core_.read(val, value);
    CYBLE_GATT_HANDLE_VALUE_PAIR_T host_pair{{val == 0 ? nullptr : value.data(), len, actual_len}, handle};
    CYBLE_CONN_HANDLE_T connection{};
    if (arguments[2] != 0) core_.read(arguments[2], {&connection.bdHandle, 2});
    return board_.ble().write_attribute_value(&host_pair, static_cast<std::uint16_t>(arguments[1]),
                                              arguments[2] != 0 ? &connection : nullptr,
                                              static_cast<std::uint8_t>(arguments[3]));
}

void EmulatedFirmware::deliver_event(std::uint32_t code, const void* param) {
    sync_clock();
    // The parameter block lives on the image's own stack below this point. Restoring the pointer
    // after the callback releases it.
    const std::uint32_t saved_sp = core_.stack_pointer();
    std::uint32_t address = 0;
    if (param != nullptr) {
        std::vector<std::uint8_t> block;
        if (code == CYBLE_EVT_GATTS_WRITE_REQ || code == CYBLE_EVT_GATTS_WRITE_CMD_REQ ||
            code == CYBLE_EVT_GATTS_PREP_WRITE_REQ || code == CYBLE_EVT_GATTS_INDICATION_ENABLED ||
            code == CYBLE_EVT_GATTS_INDICATION_DISABLED) {
            // The record, then the value bytes it points to.
            const auto& request = *static_cast<const CYBLE_GATTS_WRITE_REQ_PARAM_T*>(param);
            const CYBLE_GATT_VALUE_T& value = request.handleValPair.value;
            const std::uint32_t header = code == CYBLE_EVT_GATTS_PREP_WRITE_REQ ? kPrepareWriteSize : kWriteRequestSize;
            // Header and value share one block: a 3-byte write request takes 19 bytes, with the
            // value at offset 16.
            block.assign(header + value.len, 0);
            // The space is reserved before the record is filled, because val must hold the address
            // the value will have in the image.
            address = core_.reserve_stack(static_cast<std::uint32_t>(block.size()));
            put(block, 0, request.connHandle);
            put(block, 4, value.val == nullptr ? std::uint32_t{0} : address + header);
            put(block, 8, value.len);
            put(block, 10, value.actualLen);
            put(block, 12, request.handleValPair.attrHandle);
            if (code == CYBLE_EVT_GATTS_PREP_WRITE_REQ)
                put(block, 16, static_cast<const CYBLE_GATTS_PREP_WRITE_REQ_PARAM_T*>(param)->offset);
            if (value.len != 0 && value.val != nullptr) std::memcpy(block.data() + header, value.val, value.len);
        } else if (const std::size_t size = plain_parameter_size(code); size != 0) {
            block.assign(static_cast<const std::uint8_t*>(param), static_cast<const std::uint8_t*>(param) + size);
            address = core_.reserve_stack(static_cast<std::uint32_t>(size));
        }
        // Any other parameter is one the firmware does not read: it gets none.
        if (!block.empty()) core_.write(address, block);
    }
    // The callback may itself use call gates, so call_gate can be entered again before this
    // returns.
    core_.call(callback_, code, address);
    core_.set_stack_pointer(saved_sp);
    // The callback used cycles and may have been preempted by ticks; the board needs both before
    // it goes on.
    sync_clock();
}

}  // namespace zy::sim::core
