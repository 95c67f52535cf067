/*
 * Encodes a run's inputs as a compact byte stream and reads it back. The stream is a header of
 * magic, version and length-prefixed JSON, then inputs of time difference, kind byte, length and
 * data. RecordWriter stamps each input from the clock and appends it through encode_input();
 * decode_record() sums the differences back into absolute times. Bytes that stop among the inputs
 * still give a record, with `cut` set, while damage or an incomplete header throws RecordError.
 */
#include "app/run_record.h"

#include <array>
#include <limits>

#include "io/whole_file.h"

namespace zy::app {
namespace {

// Larger than any header or input a run makes (a scenario's text, a host's
// read of 4 KB): a length beyond it is a broken file, not a big one.
constexpr std::uint64_t kMaxPart = 64ULL * 1024 * 1024;

struct KindName {
    InputKind kind;
    std::string_view name;
};

// decode_record() refuses a kind missing from this table, so a new InputKind needs a row here. The
// array size must match: spare entries would be zeroed and make kind 0 pass known_kind().
constexpr std::array<KindName, 14> kKindNames{{
    {InputKind::HostArrived, "host-arrived"},
    {InputKind::HostSent, "host-sent"},
    {InputKind::HostLeft, "host-left"},
    {InputKind::ConsoleOpened, "console-opened"},
    {InputKind::ConsoleLine, "console-line"},
    {InputKind::ConsoleLineCut, "console-line-cut"},
    {InputKind::ConsoleEnded, "console-ended"},
    {InputKind::PageMessage, "page-message"},
    {InputKind::PageLeft, "page-left"},
    {InputKind::ScenarioStep, "scenario-step"},
    {InputKind::PowerCycle, "power-cycle"},
    {InputKind::Reached, "reached"},
    {InputKind::Stopped, "stopped"},
    {InputKind::Ended, "ended"},
}};

bool known_kind(std::uint8_t kind) {
    for (const KindName& k : kKindNames)
        if (static_cast<std::uint8_t>(k.kind) == kind) return true;
    return false;
}

// Unsigned LEB128: seven bits a byte, the lowest first, the top bit set on all but the last.
void put_number(std::vector<std::uint8_t>& out, std::uint64_t value) {
    // The body runs at least once, so 0 still takes one byte. 300 becomes AC 02: the low seven
    // bits 2C with the top bit set, then 2.
    do {
        const auto low = static_cast<std::uint8_t>(value & 0x7F);
        value >>= 7;
        out.push_back(value != 0 ? low | 0x80 : low);
    } while (value != 0);
}

// Reads the bytes of a record in order; a read past the end is a cut, not an error.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::size_t at() const { return at_; }
    bool at_end() const { return at_ == bytes_.size(); }

    // Empty for two reasons: the bytes ran out, or ten bytes in a row had the top bit set; only
    // the latter sets broken_.
    std::optional<std::uint64_t> number() {
        std::uint64_t value = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (at_end()) return std::nullopt;
            const std::uint8_t byte = bytes_[at_++];
            value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
            if ((byte & 0x80) == 0) return value;
        }
        broken_ = true;  // more than ten bytes: no number of ours
        return std::nullopt;
    }
    std::optional<std::span<const std::uint8_t>> take(std::uint64_t count) {
        // Compared with what is left rather than as at_ + count, which could wrap for a huge count
        // from the file. A failed take leaves at_ where it was.
        if (count > bytes_.size() - at_) return std::nullopt;
        const auto part = bytes_.subspan(at_, count);
        at_ += count;
        return part;
    }
    bool broken() const { return broken_; }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
    bool broken_ = false;
};

std::string text_of(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

}  // namespace

std::string_view input_kind_name(InputKind kind) {
    for (const KindName& k : kKindNames)
        if (k.kind == kind) return k.name;
    return "unknown";
}

std::vector<std::uint8_t> encode_header(const RunSettings& settings) {
    std::vector<std::uint8_t> out(kRecordMagic.begin(), kRecordMagic.end());
    out.push_back(kRecordFormatVersion);
    const std::string text = settings.dump();
    put_number(out, text.size());
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

// Appends without clearing `out`. The difference must not be negative, since the cast would make
// it huge. HostLeft with "bye" after 300 cycles gives AC 02 03 03 62 79 65.
void encode_input(std::vector<std::uint8_t>& out, sim::Cycles since_previous, InputKind kind,
                  std::span<const std::uint8_t> data) {
    put_number(out, static_cast<std::uint64_t>(since_previous.count()));
    out.push_back(static_cast<std::uint8_t>(kind));
    put_number(out, data.size());
    out.insert(out.end(), data.begin(), data.end());
}

RunRecord decode_record(std::span<const std::uint8_t> bytes, const std::string& name) {
    // Throws on every call, so the code after each check may dereference its optionals.
    const auto fail = [&name](const std::string& reason) { throw RecordError(name + ": " + reason); };
    Reader in(bytes);
    const auto magic = in.take(kRecordMagic.size());
    if (!magic || text_of(*magic) != kRecordMagic) fail("is no zy-sim record (it does not begin with ZYSIMREC)");
    const auto version = in.take(1);
    if (!version) fail("is cut off in its header");
    if ((*version)[0] != kRecordFormatVersion)
        fail("is a record of format " + std::to_string((*version)[0]) + "; this zy-sim reads format " +
             std::to_string(kRecordFormatVersion));
    const auto header_size = in.number();
    if (!header_size || *header_size > kMaxPart) fail("has a broken or cut-off header");
    const auto header = in.take(*header_size);
    if (!header) fail("is cut off in its header");
    RunRecord record;
    // With exceptions off, text that is no JSON parses to a discarded value, which the is_object()
    // test also turns down.
    record.settings = RunSettings::parse(text_of(*header), nullptr, false);
    if (!record.settings.is_object()) fail("has a header that is no JSON object");

    sim::TimePoint time = sim::kReset;
    while (!in.at_end()) {
        const std::size_t start = in.at();
        const auto cut = [&] {
            record.cut = "cut off in an input at byte " + std::to_string(start) + ", after " +
                         std::to_string(record.inputs.size()) + " whole inputs";
        };
        const auto delta = in.number();
        const auto kind = in.take(1);
        const auto size = kind ? in.number() : std::nullopt;
        // Tested before the empty optionals below: a broken number leaves one too and would pass
        // for a cut.
        if (in.broken()) fail("input at byte " + std::to_string(start) + ": a number longer than 64 bits");
        if (!delta || !kind || !size) {
            cut();
            break;
        }
        // Checks the room left before adding, as signed overflow would be undefined: with time 5
        // cycles short of the maximum, a difference of 5 passes and 6 is refused.
        if (*delta >
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() - time.time_since_epoch().count()))
            fail("input at byte " + std::to_string(start) + ": its time lies beyond the end of virtual time");
        if (!known_kind((*kind)[0]))
            fail("input at byte " + std::to_string(start) + ": unknown kind " + std::to_string((*kind)[0]));
        // Without this limit a garbled length would run past the end in take() and be reported as
        // a cut.
        if (*size > kMaxPart)
            fail("input at byte " + std::to_string(start) + ": a length of " + std::to_string(*size) +
                 " bytes, more than any input");
        const auto data = in.take(*size);
        if (!data) {
            cut();
            break;
        }
        time += sim::Cycles{static_cast<std::int64_t>(*delta)};
        record.inputs.push_back({time, static_cast<InputKind>((*kind)[0]), text_of(*data)});
    }
    // Catches a file that stops exactly between two inputs, where the loop ends without a cut. A
    // reason set in the loop is kept.
    if (!record.cut && (record.inputs.empty() || record.inputs.back().kind != InputKind::Ended))
        record.cut = "cut off after " + std::to_string(record.inputs.size()) + " whole inputs, before the run's end";
    return record;
}

RunRecord read_record(const std::filesystem::path& path) {
    const io::WholeFile file = io::read_whole_file(path);
    if (!file) throw RecordUnreadable(path.string() + ": cannot be read: " + file.reason());
    return decode_record(file.bytes, path.string());
}

RecordWriter::RecordWriter(const std::filesystem::path& path, const RunSettings& settings, const sim::Clock& clock)
    : file_(path, "record"), clock_(clock) {
    file_.write(encode_header(settings));
}

void RecordWriter::write(InputKind kind, std::span<const std::uint8_t> data) {
    // Read once, so the difference written and the new last_ agree and no cycles get lost between
    // inputs.
    const sim::TimePoint now = clock_.now();
    buffer_.clear();
    encode_input(buffer_, now - last_, kind, data);
    last_ = now;
    file_.write(buffer_);
}

void RecordWriter::write(InputKind kind, std::string_view text) {
    write(kind, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// write() moves last_ to the current time, so a second call at the same moment adds nothing.
void RecordWriter::note_progress() {
    if (clock_.now() > last_) write(InputKind::Reached);
}

}  // namespace zy::app
