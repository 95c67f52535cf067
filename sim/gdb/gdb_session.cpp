/*
 * Holds a GDB remote-protocol session inside the core's instruction observer, so the core stands
 * still for as long as the debugger is being served. Before each instruction the position is
 * advanced, the current mode decides whether a stop is due, and a stop enters a packet loop that
 * ends when the debugger resumes, detaches or kills. Going back is asked of the history, and the
 * order that comes back sets mode and settings anew. Position, mode and settings are the shared
 * state; a process behind the leader passes control on once it reaches the frontier.
 */
#include "sim/gdb/gdb_session.h"

#include <algorithm>
#include <array>
#include <utility>

#include "sim/core/memory_map.h"
#include "sim/gdb/thumb_access.h"

namespace zy::sim::gdb {
namespace {

// Bytes of the debugger's looked at while the core runs, every this many
// instructions: a Ctrl-C stops it within a few hundred microseconds of virtual time.
constexpr std::uint32_t kPollInterval = 4096;
// The most bytes one 'm' packet reads, within the packet size offered.
constexpr std::uint64_t kMaxRead = 0x800;
constexpr std::size_t kOutputChunk = 512;  // of a monitor command's text, per 'O' packet
constexpr std::uint32_t kThumbState = 1u << 24;

constexpr std::string_view kStepped = "S05";
constexpr std::string_view kInterrupted = "S02";
constexpr std::string_view kBreakpointHit = "T05swbreak:;";

constexpr std::string_view kTargetDescription =
    R"(<?xml version="1.0"?>
<!DOCTYPE target SYSTEM "gdb-target.dtd">
<target version="1.0">
  <architecture>arm</architecture>
  <feature name="org.gnu.gdb.arm.m-profile">
    <reg name="r0" bitsize="32" type="uint32"/>
    <reg name="r1" bitsize="32" type="uint32"/>
    <reg name="r2" bitsize="32" type="uint32"/>
    <reg name="r3" bitsize="32" type="uint32"/>
    <reg name="r4" bitsize="32" type="uint32"/>
    <reg name="r5" bitsize="32" type="uint32"/>
    <reg name="r6" bitsize="32" type="uint32"/>
    <reg name="r7" bitsize="32" type="uint32"/>
    <reg name="r8" bitsize="32" type="uint32"/>
    <reg name="r9" bitsize="32" type="uint32"/>
    <reg name="r10" bitsize="32" type="uint32"/>
    <reg name="r11" bitsize="32" type="uint32"/>
    <reg name="r12" bitsize="32" type="uint32"/>
    <reg name="sp" bitsize="32" type="data_ptr"/>
    <reg name="lr" bitsize="32" type="uint32"/>
    <reg name="pc" bitsize="32" type="code_ptr"/>
    <reg name="xpsr" bitsize="32" type="uint32"/>
  </feature>
</target>
)";

// Target byte order, lowest byte first: 0x08000123 becomes 23010008.
std::string word_hex(std::uint32_t value) {
    const std::array<char, 4> bytes{static_cast<char>(value), static_cast<char>(value >> 8),
                                    static_cast<char>(value >> 16), static_cast<char>(value >> 24)};
    return to_hex({bytes.data(), bytes.size()});
}

std::string hex_text(std::uint64_t value) {
    constexpr std::string_view kDigits = "0123456789abcdef";
    std::string text;
    do {
        text.insert(text.begin(), kDigits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    return text;
}

// "ADDR,LENGTH" as 'm' and 'M' give them.
std::optional<std::pair<std::uint64_t, std::uint64_t>> address_and_length(std::string_view text) {
    const std::size_t comma = text.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    const auto address = parse_hex_number(text.substr(0, comma));
    const auto length = parse_hex_number(text.substr(comma + 1));
    if (!address || !length || *address > UINT32_MAX) return std::nullopt;
    return std::pair{*address, *length};
}

// Half-open ranges, summed in 64 bits so that one ending at the top of the address space does not
// wrap. A watch of 4 bytes at 0x20000004 meets a halfword at 0x20000006 but not one at 0x20000008.
bool overlaps(const Watchpoint& watch, std::uint32_t address, std::uint32_t size) {
    return address < std::uint64_t{watch.address} + watch.length && watch.address < std::uint64_t{address} + size;
}

bool kind_matches(WatchKind kind, bool write) {
    return kind == WatchKind::Access || (kind == WatchKind::Write) == write;
}

}  // namespace

std::string_view target_description() { return kTargetDescription; }

// The observer already installed is kept in next_ before this one takes its place; it goes on
// being called, and the destructor puts it back.
GdbSession::GdbSession(core::CortexM0& core, GdbChannel& channel, std::vector<MonitorCommand> monitor,
                       ExecutionHistory* history)
    : core_(core), next_(core.observer()), channel_(channel), monitor_(std::move(monitor)), history_(history) {
    core_.set_observer(this);
}

GdbSession::~GdbSession() { core_.set_observer(next_); }

void GdbSession::before_instruction(std::uint32_t address, std::uint64_t cycle) {
    watch(address, cycle);
    if (next_) next_->before_instruction(address, cycle);
}

void GdbSession::watch(std::uint32_t address, std::uint64_t cycle) {
    // The first call is the starting position itself, so the count goes up from the second one on,
    // and it goes on while detached too.
    if (started_) ++position_;
    started_ = true;
    pc_ = address;
    cycle_ = cycle;
    if (mode_ == Mode::Detached) return;
    if (mode_ == Mode::Continue && --poll_countdown_ == 0) poll_for_interrupt();
    std::optional<std::string> reply = stop_due(address);
    if (history_) {
        // A due stop asks for a checkpoint at once, before it is served, so that a process started
        // from it can decide afresh.
        if (std::optional<Order> order = history_->checkpoint(position_, cycle, reply.has_value())) {
            // This process starts from the checkpoint: the order says what it is for.
            carry_out(*order);
            // The first answer belonged to the mode before the order. Asking again also lets an
            // order to go to this very position stop at once.
            reply = stop_due(address);
        }
    }
    if (reply) serve(std::move(reply));
    // Tested after serving, since the debugger may just have asked to run on from the frontier;
    // the leader then takes over the continue or step with the current settings.
    if (history_ && (mode_ == Mode::Continue || mode_ == Mode::Step) && history_->at_frontier(position_))
        history_->hand_over(Order::resume(mode_ == Mode::Step, settings_));
}

std::optional<std::string> GdbSession::stop_due(std::uint32_t address) {
    // True when an order to resume was carried out within this same call. Stopping again would
    // then go nowhere; a resume given while serving is next seen one position further on.
    const bool resuming_here = position_ == resumed_at_;
    switch (mode_) {
    case Mode::Attaching: return std::string();  // the debugger asks why ('?') once it has attached
    case Mode::Step:
        if (std::optional<std::string> watch = watched_access(address)) return watch;
        if (resuming_here) return std::nullopt;
        return std::string(kStepped);
    case Mode::Continue:
        // Taking the flag clears it, so one Ctrl-C makes one stop. It goes before a watchpoint,
        // and a watchpoint before a breakpoint on the same instruction.
        if (std::exchange(interrupt_, false)) return std::string(kInterrupted);
        if (std::optional<std::string> watch = watched_access(address)) return watch;
        if (!resuming_here && settings_.breakpoints.contains(address)) return std::string(kBreakpointHit);
        return std::nullopt;
    case Mode::GoTo:
        if (position_ == order_.position) return order_.reply;
        return std::nullopt;
    case Mode::Scan:
        // report_scan() does not return, so the end position itself is not looked at. Each stop
        // found overwrites the one before: with a breakpoint at 100, a watched access at 250 and
        // the end at 300, the result is 251.
        if (position_ == order_.position) history_->report_scan(scan_);
        if (settings_.breakpoints.contains(address)) scan_ = {position_, std::string(kBreakpointHit)};
        // Going back, the debugger meets the access after the instruction and steps back over it
        // itself, as it does forwards: the stop lies after it, and before this one's breakpoint.
        if (std::optional<std::string> watch = watched_access(address)) scan_ = {position_ + 1, std::move(*watch)};
        return std::nullopt;
    case Mode::Detached: return std::nullopt;
    }
    return std::nullopt;
}

// Works out ahead what the instruction will touch, from its first halfword and the registers as
// they stand before it runs, so the stop comes before the access. With no watchpoints it leaves
// before reading anything.
std::optional<std::string> GdbSession::watched_access(std::uint32_t address) const {
    if (settings_.watchpoints.empty() || !core::in_flash_or_ram(address, 2)) return std::nullopt;
    std::uint16_t instruction = 0;
    core_.peek(address, {reinterpret_cast<std::uint8_t*>(&instruction), sizeof instruction});
    const std::optional<MemoryAccess> access = memory_access(instruction, address, core_.registers());
    if (!access) return std::nullopt;
    // The first match in insertion order is reported, with the first byte common to both: a word
    // access at 0x20000000 and a watch at 0x20000002 give 20000002.
    for (const Watchpoint& watch : settings_.watchpoints)
        if (kind_matches(watch.kind, access->write) && overlaps(watch, access->address, access->size))
            return "T05" + std::string(watch_reason(watch.kind)) + ":" +
                   hex_text(std::max(access->address, watch.address)) + ";";
    return std::nullopt;
}

// Runs on every 4096th instruction of a continue. Packets other than a Ctrl-C that arrive
// meanwhile are decoded and dropped.
void GdbSession::poll_for_interrupt() {
    poll_countdown_ = kPollInterval;
    for (const char byte : channel_.poll()) {
        const std::optional<RspEvent> event = decoder_.feed(byte);
        if (event && event->kind == RspEvent::Kind::Interrupt) interrupt_ = true;
    }
}

void GdbSession::send_packet(std::string_view payload) { channel_.send(frame_packet(payload)); }

// Blocks until the debugger resumes or is gone. An empty reply, as on attaching, sends nothing and
// leaves last_reply_ as it was for '?'.
void GdbSession::serve(std::optional<std::string> reply) {
    if (reply && !reply->empty()) {
        last_reply_ = *reply;
        send_packet(*reply);
    }
    for (;;) {
        const std::string bytes = channel_.receive();
        if (bytes.empty()) {
            // The debugger has gone without a word: the run goes on.
            detach();
            return;
        }
        bool run = false;
        for (const char byte : bytes) {
            const std::optional<RspEvent> event = decoder_.feed(byte);
            if (!event || run) continue;  // what comes after a resume is the debugger's next Ctrl-C at most
            if (event->kind == RspEvent::Kind::Interrupt) continue;  // it stands already
            if (event->kind == RspEvent::Kind::BadChecksum) {
                if (!settings_.no_ack) channel_.send("-");
                continue;
            }
            // Acknowledged before the packet is carried out: some packets close the channel or end
            // this process, and QStartNoAckMode itself still gets its plus.
            if (!settings_.no_ack) channel_.send("+");
            std::string answer_text;
            switch (answer(event->payload, answer_text)) {
            case Resumption::Stay: send_packet(answer_text); break;
            case Resumption::Run: run = true; break;
            case Resumption::Rewind:
                // Control came back to this process: standing at the reply, or running on.
                if (mode_ == Mode::GoTo && position_ == order_.position) {
                    // The core will not offer this position again, so the reply goes out here
                    // rather than through stop_due().
                    mode_ = Mode::Continue;
                    resumed_at_ = UINT64_MAX;
                    last_reply_ = order_.reply;
                    send_packet(order_.reply);
                } else {
                    run = true;
                }
                break;
            }
        }
        if (run) {
            if (resumed_) resumed_();
            return;
        }
    }
}

// Stay has serve() send the reply at once, even an empty one. Run lets the core go on, and a stop
// reply follows later if one is due. Rewind means that an order has already been carried out and
// serve() must look at the mode it left.
GdbSession::Resumption GdbSession::answer(const std::string& packet, std::string& reply) {
    const std::string_view p = packet;
    if (p.empty()) return Resumption::Stay;
    switch (p[0]) {
    case '?': reply = last_reply_; return Resumption::Stay;
    case 'g': reply = read_registers(); return Resumption::Stay;
    case 'p': reply = read_register(p.substr(1)); return Resumption::Stay;
    case 'G':
    case 'P': reply = "E01"; return Resumption::Stay;  // the registers are the run's: not written from outside
    case 'm': reply = read_memory(p.substr(1)); return Resumption::Stay;
    case 'M': reply = write_memory(p.substr(1)); return Resumption::Stay;
    case 'Z': reply = change_point(p.substr(1), true); return Resumption::Stay;
    case 'z': reply = change_point(p.substr(1), false); return Resumption::Stay;
    case 'H':
    case 'T': reply = "OK"; return Resumption::Stay;
    case 'c': resume(Mode::Continue); return Resumption::Run;
    case 's': resume(Mode::Step); return Resumption::Run;
    case 'b':
        if ((p == "bc" || p == "bs") && history_ && history_->unavailable().empty()) {
            rewind(p == "bs");
            return Resumption::Rewind;
        }
        return Resumption::Stay;
    case 'D':
        // Sent directly, since Run sends no reply and detach() closes the channel.
        channel_.send(frame_packet("OK"));
        detach();
        return Resumption::Run;
    case 'k': kill(); return Resumption::Run;
    default: break;
    }
    if (p == "vKill" || p.starts_with("vKill;")) {
        channel_.send(frame_packet("OK"));
        kill();
        return Resumption::Run;
    }
    if (p.starts_with("qSupported")) {
        // The size is hexadecimal: 0x1000 characters hold the 0x800 bytes of the largest memory
        // read as hex digits.
        reply = "PacketSize=1000;qXfer:features:read+;swbreak+;hwbreak+;QStartNoAckMode+";
        if (history_ && history_->unavailable().empty()) reply += ";ReverseStep+;ReverseContinue+";
    } else if (p == "QStartNoAckMode") {
        reply = "OK";  // acknowledged already; from the next packet on, none
        settings_.no_ack = true;
    } else if (p.starts_with("qXfer:features:read:")) {
        reply = read_features(p.substr(std::string_view("qXfer:features:read:").size()));
    } else if (p.starts_with("qRcmd,")) {
        reply = monitor(p.substr(6));
    } else if (p == "qC") {
        reply = "QC1";
    } else if (p == "qfThreadInfo") {
        reply = "m1";
    } else if (p == "qsThreadInfo") {
        reply = "l";
    } else if (p == "qAttached") {
        // 1 says the session attached to something already running, so a debugger that quits
        // detaches rather than kills.
        reply = "1";
    } else if (p.starts_with("qSymbol")) {
        reply = "OK";
    }
    // A packet matched nowhere leaves the reply empty, the protocol's word for not supported; the
    // debugger then falls back, as from vCont to plain c and s.
    return Resumption::Stay;
}

void GdbSession::resume(Mode mode) {
    mode_ = mode;
    resumed_at_ = position_;
    poll_countdown_ = kPollInterval;
}

void GdbSession::rewind(bool step) {
    const Order order = history_->rewind(Rewind{.step = step, .from = position_, .settings = settings_});
    carry_out(order);
}

void GdbSession::carry_out(const Order& order) {
    // A Ctrl-C noted before the order must not stop the run that it starts.
    interrupt_ = false;
    settings_ = order.settings;
    order_ = order;
    switch (order.kind) {
    case Order::Kind::GoTo: mode_ = Mode::GoTo; break;
    case Order::Kind::Scan:
        mode_ = Mode::Scan;
        scan_ = {};
        break;
    case Order::Kind::Resume: resume(order.step ? Mode::Step : Mode::Continue); break;
    case Order::Kind::Detach: detach(); break;
    case Order::Kind::Kill: kill(); break;
    }
}

// hand_over() does not return, so the rest runs in the leader or without a history. The Detached
// mode then makes watch() return early at each instruction.
void GdbSession::end_session(Order::Kind how) {
    // Behind the leader, the leader ends it: the run goes on (or ends) from the furthest point.
    if (history_ && history_->behind_leader()) history_->hand_over(Order::end_of_session(how));
    if (history_) history_->forget();
    mode_ = Mode::Detached;
    settings_ = {};
    channel_.close();
}

void GdbSession::detach() { end_session(Order::Kind::Detach); }

void GdbSession::kill() {
    end_session(Order::Kind::Kill);
    // A process behind the leader has handed the kill over and does not get here; the leader does,
    // through carry_out().
    if (killed_) killed_();
}

// A debugger waiting on a continue or step is owed an exit report; in other modes nothing is sent.
// The code's low byte goes out as two hex digits: 3 gives W03, 256 gives W00.
void GdbSession::run_ended(int exit_code) {
    if (mode_ != Mode::Continue && mode_ != Mode::Step) return;
    send_packet("W" + to_hex(std::string(1, static_cast<char>(exit_code))));
    mode_ = Mode::Detached;
    channel_.close();
}

std::string GdbSession::read_registers() const {
    const core::CoreRegisters r = core_.registers();
    std::string hex;
    for (const std::uint32_t value : r.r) hex += word_hex(value);
    // pc_ is the address the observer was given for the instruction about to run. The T bit is set
    // by hand so that the debugger takes the code as Thumb.
    hex += word_hex(r.sp) + word_hex(r.lr) + word_hex(pc_) + word_hex(r.xpsr | kThumbState);
    return hex;
}

std::string GdbSession::read_register(std::string_view number) const {
    const auto index = parse_hex_number(number);
    if (!index || *index >= kRegisterCount) return "E00";
    // Each register is eight digits, so the pc, asked for as "pf", is the eight from 120.
    return read_registers().substr(*index * 8, 8);
}

std::string GdbSession::read_memory(std::string_view arguments) const {
    const auto request = address_and_length(arguments);
    if (!request) return "E01";
    const auto [address, length] = *request;
    std::string bytes(std::min(length, kMaxRead), '\0');
    if (!core_.peek(static_cast<std::uint32_t>(address), {reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()}))
        return "E14";
    return to_hex(bytes);
}

std::string GdbSession::write_memory(std::string_view arguments) {
    // With checkpoints a write would make the run differ from its past.
    if (history_ && history_->unavailable().empty()) return "E01";
    const std::size_t colon = arguments.find(':');
    const auto request = address_and_length(arguments.substr(0, colon));
    if (colon == std::string_view::npos || !request) return "E01";
    const auto bytes = from_hex(arguments.substr(colon + 1));
    // The count announced must match the bytes given, and the whole range must lie in RAM; flash
    // is refused.
    if (!bytes || bytes->size() != request->second || !core::in_ram(request->first, bytes->size())) return "E14";
    core_.write(static_cast<std::uint32_t>(request->first),
                {reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()});
    return "OK";
}

std::string GdbSession::change_point(std::string_view arguments, bool insert) {
    // "TYPE,ADDR,KIND"
    const std::size_t first = arguments.find(',');
    const std::size_t second = arguments.find(',', first + 1);
    if (first == std::string_view::npos || second == std::string_view::npos) return "E01";
    const auto type = parse_hex_number(arguments.substr(0, first));
    const auto address = parse_hex_number(arguments.substr(first + 1, second - first - 1));
    const std::string_view kind_text = arguments.substr(second + 1);
    // Conditions or commands may follow the kind after a semicolon; they are cut off and not acted
    // on.
    const auto kind = parse_hex_number(kind_text.substr(0, kind_text.find(';')));
    if (!type || !address || !kind || *address > UINT32_MAX || *type > 4) return "E01";
    const auto at = static_cast<std::uint32_t>(*address);
    if (*type <= 1) {
        if (insert) {
            // Bit 0 is cleared, since instructions lie at even addresses: 0x08000101 is kept as
            // 0x08000100. Types 0 and 1 share the set, so removing one removes the other.
            settings_.breakpoints.insert(at & ~1u);
        } else {
            settings_.breakpoints.erase(at & ~1u);
        }
        return "OK";
    }
    // Length 0 becomes 1, as an empty range would miss an access that starts at its address.
    const Watchpoint watch{at, static_cast<std::uint32_t>(std::max<std::uint64_t>(*kind, 1)),
                           static_cast<WatchKind>(*type)};
    auto& watches = settings_.watchpoints;
    if (insert) {
        watches.push_back(watch);
    } else if (const auto found = std::find(watches.begin(), watches.end(), watch); found != watches.end()) {
        watches.erase(found);
    }
    return "OK";
}

std::string GdbSession::read_features(std::string_view arguments) const {
    // "target.xml:OFFSET,LENGTH"
    constexpr std::string_view kAnnex = "target.xml:";
    if (!arguments.starts_with(kAnnex)) return "E00";
    const auto request = address_and_length(arguments.substr(kAnnex.size()));
    if (!request) return "E00";
    const std::string_view text = kTargetDescription;
    if (request->first >= text.size()) return "l";
    // substr() stops at the end of the text. A leading l marks the last part, m that more follows.
    const std::string_view part = text.substr(request->first, request->second);
    return (request->first + part.size() >= text.size() ? "l" : "m") + std::string(part);
}

std::string GdbSession::monitor_help() const {
    std::string text = "monitor commands:\n  help         this list\n";
    for (const MonitorCommand& command : monitor_)
        text += "  " + command.name + std::string(command.name.size() < 12 ? 12 - command.name.size() : 1, ' ') + " " +
                command.help + "\n";
    if (history_) text += "  checkpoints  where going back can start from\n";
    return text;
}

std::string GdbSession::monitor(std::string_view hex_command) {
    const std::optional<std::string> command = from_hex(hex_command);
    if (!command) return "E01";
    std::string text;
    if (*command == "help" || command->empty()) {
        text = monitor_help();
    } else if (*command == "checkpoints" && history_) {
        text = history_->describe();
    } else {
        const auto found = std::find_if(monitor_.begin(), monitor_.end(),
                                        [&](const MonitorCommand& known) { return known.name == *command; });
        text = found != monitor_.end() ? found->run() : "no monitor command '" + *command + "': see 'monitor help'\n";
    }
    // The text goes ahead in O packets, 1200 bytes as 512, 512 and 176; serve() then sends the OK
    // that ends the command.
    for (std::size_t at = 0; at < text.size(); at += kOutputChunk)
        send_packet("O" + to_hex(std::string_view(text).substr(at, kOutputChunk)));
    return "OK";
}

}  // namespace zy::sim::gdb
