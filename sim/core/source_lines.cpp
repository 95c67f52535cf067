/*
 * Reads an ELF image from memory once, in the constructor, and keeps its own copies of what it
 * finds, so neither the bytes nor the library handles are needed afterwards. The executable
 * sections come first, since symbols, decoded branches and line rows are all held against them.
 * Mapping symbols then steer the decoding of branches, and the DWARF rows, if there are any,
 * become sorted ranges without overlap. Lookups by address search those ranges, which is why
 * functions get their source lines last.
 */
#include "sim/core/source_lines.h"

#include <dwarf.h>
#include <elfutils/libdw.h>
#include <gelf.h>

#include <algorithm>
#include <map>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <tuple>

#include "sim/core/thumb_timing.h"

namespace zy::sim::core {
namespace {

[[noreturn]] void refuse(const std::string& why) { throw std::invalid_argument("ELF image: " + why); }

struct CloseElf {
    void operator()(Elf* elf) const { elf_end(elf); }
};
struct CloseDwarf {
    void operator()(Dwarf* dwarf) const { dwarf_end(dwarf); }
};

// The bytes belong to the Elf handle, so a section is good only until that handle is closed.
struct CodeSection {
    std::uint32_t address;
    std::span<const std::uint8_t> bytes;
    bool holds(std::uint32_t begin, std::uint32_t end) const {
        return begin >= address && end <= address + bytes.size();
    }
};

// A mapping symbol: Thumb code ($t) or data ($d) from its address on.
struct Mapping {
    std::uint32_t address;
    bool code;
};

struct Symbols {
    std::vector<CodeFunction> functions;
    std::vector<Mapping> mappings;
};

std::vector<CodeSection> code_sections(Elf* elf) {
    std::vector<CodeSection> sections;
    for (Elf_Scn* section = elf_nextscn(elf, nullptr); section; section = elf_nextscn(elf, section)) {
        GElf_Shdr header;
        // PROGBITS leaves out sections that take up memory but have no bytes in the file.
        if (!gelf_getshdr(section, &header) || header.sh_type != SHT_PROGBITS) continue;
        if ((header.sh_flags & (SHF_ALLOC | SHF_EXECINSTR)) != (SHF_ALLOC | SHF_EXECINSTR)) continue;
        const Elf_Data* data = elf_getdata(section, nullptr);
        if (!data || data->d_size != header.sh_size) refuse("a code section that cannot be read");
        sections.push_back({static_cast<std::uint32_t>(header.sh_addr),
                            {static_cast<const std::uint8_t*>(data->d_buf), data->d_size}});
    }
    return sections;
}

// Accepts the bare form and one with a suffix after a dot: $t and $t.12 match, $text does not.
bool is_mapping(std::string_view name, char kind) {
    return name.size() >= 2 && name[0] == '$' && name[1] == kind && (name.size() == 2 || name[2] == '.');
}

Symbols read_symbols(Elf* elf, const std::vector<CodeSection>& sections) {
    Symbols symbols;
    const auto in_code = [&](std::uint32_t address, std::uint32_t size) {
        return std::ranges::any_of(sections, [&](const CodeSection& s) { return s.holds(address, address + size); });
    };
    for (Elf_Scn* section = elf_nextscn(elf, nullptr); section; section = elf_nextscn(elf, section)) {
        GElf_Shdr header;
        if (!gelf_getshdr(section, &header) || header.sh_type != SHT_SYMTAB || header.sh_entsize == 0) continue;
        Elf_Data* data = elf_getdata(section, nullptr);
        if (!data) refuse("a symbol table that cannot be read");
        const std::size_t count = header.sh_size / header.sh_entsize;
        for (std::size_t i = 0; i < count; ++i) {
            GElf_Sym symbol;
            if (!gelf_getsym(data, static_cast<int>(i), &symbol)) continue;
            const char* text = elf_strptr(elf, header.sh_link, symbol.st_name);
            if (!text) continue;
            const std::string_view name(text);
            const auto address = static_cast<std::uint32_t>(symbol.st_value);
            if (GELF_ST_TYPE(symbol.st_info) == STT_FUNC && symbol.st_size > 0) {
                // Bit 0 of a Thumb function's symbol marks the instruction set and is no part of
                // the address: 0x101 is the function at 0x100.
                const std::uint32_t entry = address & ~1u;
                const auto size = static_cast<std::uint32_t>(symbol.st_size);
                if (in_code(entry, size)) symbols.functions.push_back({std::string(name), entry, size, std::nullopt});
            } else if ((is_mapping(name, 't') || is_mapping(name, 'd')) && in_code(address, 0)) {
                symbols.mappings.push_back({address, name[1] == 't'});
            }
        }
    }
    // Several names may share one address; the name as second key keeps their order the same from
    // run to run.
    std::ranges::sort(symbols.functions, [](const CodeFunction& a, const CodeFunction& b) {
        return std::tie(a.address, a.name) < std::tie(b.address, b.name);
    });
    std::ranges::sort(symbols.mappings, {}, &Mapping::address);
    return symbols;
}

std::uint16_t halfword(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

// Decodes the Thumb code of each section, from each $t up to the next mapping
// symbol (the whole section when it has none).
std::vector<std::uint32_t> find_conditional_branches(const std::vector<CodeSection>& sections,
                                                     const std::vector<Mapping>& mappings) {
    std::vector<std::uint32_t> branches;
    for (const CodeSection& section : sections) {
        const std::uint32_t end = section.address + static_cast<std::uint32_t>(section.bytes.size());
        std::vector<Mapping> marks;
        for (const Mapping& mapping : mappings)
            if (mapping.address >= section.address && mapping.address < end) marks.push_back(mapping);
        // Makes the marks cover the section from its first byte. Without marks all of it is code;
        // otherwise what precedes the first mark is passed over as data, as with 0x100 to 0x120 in
        // a section at 0x100 whose first $t is at 0x120.
        if (marks.empty() || marks.front().address != section.address)
            marks.insert(marks.begin(), {section.address, marks.empty()});
        for (std::size_t i = 0; i < marks.size(); ++i) {
            if (!marks[i].code) continue;
            const std::uint32_t stop = i + 1 < marks.size() ? marks[i + 1].address : end;
            for (std::uint32_t pc = marks[i].address; pc + 2 <= stop;) {
                const std::size_t at = pc - section.address;
                // The second halfword must lie before the stop too: with stop 0x108 and pc 0x106
                // it is taken as 0, so bytes of the data or section that follows are not decoded
                // as code.
                const std::uint16_t second = pc + 4 <= stop ? halfword(section.bytes, at + 2) : 0;
                const InstructionCost cost = price_instruction(halfword(section.bytes, at), second);
                if (cost.kind == InstructionKind::ConditionalBranch) branches.push_back(pc);
                // At least one halfword on, so that the loop ends whatever size the pricing gives.
                pc += std::max<std::uint32_t>(cost.size, 2);
            }
        }
    }
    std::ranges::sort(branches);
    return branches;
}

std::string compilation_folder(Dwarf_Die& unit) {
    Dwarf_Attribute attribute;
    const char* folder = dwarf_formstring(dwarf_attr(&unit, DW_AT_comp_dir, &attribute));
    return folder ? folder : "";
}

struct LineTable {
    std::vector<std::string> files;
    std::vector<CodeRange> ranges;  // ascending
};

LineTable read_line_table(Dwarf* dwarf, const std::vector<CodeSection>& sections) {
    LineTable table;
    std::map<std::string, std::uint32_t, std::less<>> file_index;
    Dwarf_Off offset = 0, next = 0;
    std::size_t header_size = 0;
    while (dwarf_nextcu(dwarf, offset, &next, &header_size, nullptr, nullptr, nullptr) == 0) {
        Dwarf_Die unit;
        Dwarf_Lines* lines = nullptr;
        std::size_t count = 0;
        // The unit's first entry lies right behind its header, hence offset plus header_size. A
        // unit whose line rows cannot be had is skipped, and the walk goes on at the next.
        if (dwarf_offdie(dwarf, offset + header_size, &unit) && dwarf_getsrclines(&unit, &lines, &count) == 0) {
            const std::string folder = compilation_folder(unit);
            // libdw gives the rows by address, each sequence's end before
            // what starts there: a row's code runs up to the next row.
            for (std::size_t i = 0; i + 1 < count; ++i) {
                Dwarf_Line* row = dwarf_onesrcline(lines, i);
                Dwarf_Addr begin = 0, end = 0;
                int line = 0;
                bool sequence_end = false;
                dwarf_lineendsequence(row, &sequence_end);
                // The end row of a sequence only closes the row before it: a gap up to the next
                // sequence belongs to no line.
                if (sequence_end || dwarf_lineaddr(row, &begin) != 0 ||
                    dwarf_lineaddr(dwarf_onesrcline(lines, i + 1), &end) != 0 || dwarf_lineno(row, &line) != 0)
                    continue;
                const char* file = dwarf_linesrc(row, nullptr, nullptr);
                if (end <= begin || line <= 0 || !file) continue;
                const auto range_begin = static_cast<std::uint32_t>(begin);
                const auto range_end = static_cast<std::uint32_t>(end);
                if (std::ranges::none_of(sections,
                                         [&](const CodeSection& s) { return s.holds(range_begin, range_end); }))
                    continue;  // code the link left out
                std::string path = file;
                if (!path.starts_with('/') && !folder.empty()) path.insert(0, folder + '/');
                // One index per path over all units, so a header used by many sources is listed
                // once. The index is the list's size before the path is appended, so map and list
                // must grow together.
                const auto [entry, added] =
                    file_index.try_emplace(path, static_cast<std::uint32_t>(table.files.size()));
                if (added) table.files.push_back(path);
                table.ranges.push_back({range_begin, range_end, {entry->second, static_cast<std::uint32_t>(line)}});
            }
        }
        offset = next;
    }
    std::ranges::sort(table.ranges, [](const CodeRange& a, const CodeRange& b) { return a.begin < b.begin; });
    // Comparing neighbours is enough, since the ranges are sorted and none is empty. at() depends
    // on this, as it looks at one range alone.
    for (std::size_t i = 1; i < table.ranges.size(); ++i)
        if (table.ranges[i].begin < table.ranges[i - 1].end) refuse("line table rows that overlap");
    return table;
}

}  // namespace

SourceLines::SourceLines(std::span<const std::uint8_t> bytes) {
    // libelf wants its version set before its other calls.
    elf_version(EV_CURRENT);
    // libelf reads the image in place and never writes it (ELF_C_READ).
    const std::unique_ptr<Elf, CloseElf> elf(
        elf_memory(const_cast<char*>(reinterpret_cast<const char*>(bytes.data())), bytes.size()));
    if (!elf || elf_kind(elf.get()) != ELF_K_ELF) refuse("not an ELF file");
    const std::vector<CodeSection> sections = code_sections(elf.get());
    Symbols symbols = read_symbols(elf.get(), sections);

    conditional_branches_ = find_conditional_branches(sections, symbols.mappings);
    functions_ = std::move(symbols.functions);
    // Declared after the Elf handle and so closed before it, because the Dwarf handle reads
    // through it. Without a Dwarf handle, files and ranges stay empty.
    const std::unique_ptr<Dwarf, CloseDwarf> dwarf(dwarf_begin_elf(elf.get(), DWARF_C_READ, nullptr));
    if (dwarf) {
        LineTable table = read_line_table(dwarf.get(), sections);
        files_ = std::move(table.files);
        ranges_ = std::move(table.ranges);
    }
    // at() searches ranges_, so this has to follow the line table.
    for (CodeFunction& function : functions_) function.source = at(function.address);
}

std::optional<SourceLine> SourceLines::at(std::uint32_t address) const {
    // Finds the first range that starts after the address; the one before it is the only
    // candidate. With ranges 0x100 to 0x104 and 0x110 to 0x114, 0x102 gets the first one's source,
    // while 0x106 lies past its end and gets none.
    const auto after = std::ranges::upper_bound(ranges_, address, {}, &CodeRange::begin);
    if (after == ranges_.begin()) return std::nullopt;
    const CodeRange& range = *std::prev(after);
    if (address >= range.end) return std::nullopt;
    return range.source;
}

}  // namespace zy::sim::core
