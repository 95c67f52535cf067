/*
 * Compares the BLE configuration records in the firmware image with the board's own copies and
 * throws at the first difference. ImageRecords finds a record by symbol name and fetches the bytes
 * it has at reset. Records without pointers are compared as whole blocks; those with pointers are
 * taken apart field by field at the core's offsets, because a host pointer differs from the
 * image's in size and value. A pointer is therefore matched by what it names: a symbol's address,
 * or an offset in a value store.
 */
#include "sim/core/ble_records.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/ble_config.h"
#include "sim/ble/attribute_table.h"
#include "sim/hex.h"

namespace zy::sim::core {
namespace {

// Record layouts of the Cortex-M0 (AAPCS: 4-byte pointers, natural alignment).
constexpr std::uint32_t kValueLengthSize = 8;  // actualLength, pointer at 4
constexpr std::uint32_t kDbRecordSize = 20;    // handle, type, permission at 4, end at 8, value at 12 (pointer at 16)
constexpr std::uint32_t kModeInfoSize = 20;    // mode, three pointers from 4, timeout at 16

// Keeps references to the image and the core, so both must outlive it. The three linker symbols
// that bound the initialised data are resolved once, in the constructor.
class ImageRecords {
public:
    ImageRecords(const ElfImage& image, const CortexM0& core)
        : image_(image),
          core_(core),
          data_start_(image.require("__data_start__").address),
          data_end_(image.require("__data_end__").address),
          data_load_(image.require("__data_load__").address) {}

    std::uint32_t address(const char* name) const { return image_.require(name).address; }

    // The record's bytes as they are at reset: initialised data from its load
    // image in flash, zero-initialised data as zeros.
    std::vector<std::uint8_t> bytes(const char* name, std::size_t size) const {
        // Each caller gives the size it expects, and the check against the symbol's size lets
        // field() read at fixed offsets without bounds checks of its own.
        const ElfSymbol symbol = image_.require(name);
        if (symbol.size != size)
            throw std::invalid_argument(std::string("the image's ") + name + " is " + std::to_string(symbol.size) +
                                        " bytes, the board's " + std::to_string(size));
        // Already the answer for zero-initialised data, which has no bytes in flash to read.
        std::vector<std::uint8_t> out(size, 0);
        std::uint32_t at = symbol.address;
        if (at >= kRamBase) {
            if (at < data_start_ || at >= data_end_) return out;  // .bss
            // From the address in RAM to the same place in the load image: a record 0x20 bytes
            // past __data_start__ is read 0x20 bytes past __data_load__. Whatever the firmware has
            // since written to the record in RAM does not count.
            at = at - data_start_ + data_load_;
            if (!in_flash(at, size))
                throw std::invalid_argument(std::string("ELF image: the initial value of ") + name + " (at " +
                                            hex_number(at, 8) + ") lies outside the part's flash");
        }
        // A record below kRamBase arrives here with its address unchanged and is read where it was
        // linked.
        core_.read(at, out);
        return out;
    }

private:
    const ElfImage& image_;
    const CortexM0& core_;
    std::uint32_t data_start_, data_end_, data_load_;
};

// Copies rather than casts, since the bytes at an offset need not be aligned for T. The value is
// taken in the host's byte order, which must therefore be the image's. The caller makes sure that
// the offset plus the size of T lies within the vector.
template <typename T>
T field(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    T value{};
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}

[[noreturn]] void differ(const std::string& what) {
    throw std::invalid_argument("the image's BLE records are not the board's: " + what);
}

// Records without pointers lie out alike on the host and the core; both
// builds zero the padding of static data, so the bytes compare whole.
template <typename T>
void same_bytes(const ImageRecords& image, const char* name, const T& board) {
    // T is deduced as the array type when the record is an array, so sizeof covers every element
    // and not just a pointer.
    const auto ours = image.bytes(name, sizeof board);
    const auto* theirs = reinterpret_cast<const std::uint8_t*>(&board);
    if (!std::equal(ours.begin(), ours.end(), theirs)) differ(name);
}

// Checks the length records first and then the attribute records, since the latter point to the
// former. Once both pass, an attribute leads to the same stored value in the image as on the
// board.
void check_table(const ImageRecords& image) {
    const auto lengths = image.bytes("cyBle_attValuesLen", CYBLE_GATT_DB_LENGTH_RECORD_COUNT * kValueLengthSize);
    // The stores a length record may point into, the board's and the image's.
    struct Store {
        // Where the store begins in the host's memory; the field named image holds its address on
        // the core.
        const std::uint8_t* board;
        std::size_t size;
        std::uint32_t image;
    };
    const std::array<Store, 3> stores{{
        {cyBle_attValues, sizeof cyBle_attValues, image.address("cyBle_attValues")},
        {cyBle_attValuesCCCD, sizeof cyBle_attValuesCCCD, image.address("cyBle_attValuesCCCD")},
        {&cyBle_attUuid128[0][0], sizeof cyBle_attUuid128, image.address("cyBle_attUuid128")},
    }};
    for (std::size_t i = 0; i < CYBLE_GATT_DB_LENGTH_RECORD_COUNT; ++i) {
        const CYBLE_GATTS_ATT_GEN_VAL_LEN_T& board = cyBle_attValuesLen[i];
        const std::string what = "cyBle_attValuesLen[" + std::to_string(i) + "]";
        if (field<std::uint16_t>(lengths, i * kValueLengthSize) != board.actualLength) differ(what + " length");
        const auto pointer = field<std::uint32_t>(lengths, i * kValueLengthSize + 4);
        // The board's pointer decides which store is meant, and the image's pointer must then lie
        // in that same store. A target in none of the three counts as a difference.
        const auto* target = static_cast<const std::uint8_t*>(board.attGenericVal);
        const Store* store = nullptr;
        for (const Store& candidate : stores)
            if (target >= candidate.board && target < candidate.board + candidate.size) store = &candidate;
        // Compares distances from the start of the store: a pointer 12 bytes past the image's
        // cyBle_attValues matches one 12 bytes past the board's. The 64-bit signed subtraction
        // turns an image pointer below the store into a negative distance, which cannot match,
        // instead of wrapping round.
        if (store == nullptr || static_cast<std::int64_t>(pointer) - store->image != target - store->board)
            differ(what + " value");
    }
    const auto records = image.bytes("cyBle_gattDB", CYBLE_GATT_DB_ATTR_COUNT * kDbRecordSize);
    const std::uint32_t length_records = image.address("cyBle_attValuesLen");
    for (std::size_t i = 0; i < CYBLE_GATT_DB_ATTR_COUNT; ++i) {
        const CYBLE_GATTS_DB_T& board = cyBle_gattDB[i];
        const std::size_t at = i * kDbRecordSize;
        const std::string what = "cyBle_gattDB[" + std::to_string(i) + "]";
        if (field<std::uint16_t>(records, at) != board.attHandle ||
            field<std::uint16_t>(records, at + 2) != board.attType ||
            field<std::uint32_t>(records, at + 4) != board.permission ||
            field<std::uint16_t>(records, at + 8) != board.attEndHandle)
            differ(what);
        // The bytes from offset 12 have two readings, and the board's record decides which
        // applies. An attribute with a stored value has its maximum length at 12 and a pointer to
        // its length record at 16; any other has a 16-bit UUID at 12, and the word at 16 is then
        // not compared.
        if (ble::AttributeTable::has_stored_value(board)) {
            if (field<std::uint16_t>(records, at + 12) != board.attValue.attFormatValue.maxAttrLength)
                differ(what + " maximum length");
            // The length record it names, by its place among the length records.
            const std::uint32_t pointer = field<std::uint32_t>(records, at + 16);
            // Pointer subtraction counts in records on the host, while the image's difference is
            // in bytes. An attribute that uses the third length record has index 2, so its image
            // pointer must lie 2 * 8 = 16 bytes past cyBle_attValuesLen.
            const auto index = (board.attValue.attFormatValue.attGenericValLen - cyBle_attValuesLen);
            if (static_cast<std::int64_t>(pointer) - length_records != index * std::int64_t{kValueLengthSize})
                differ(what + " length record");
        } else if (field<std::uint16_t>(records, at + 12) != board.attValue.attValueUuid) {
            differ(what + " UUID");
        }
    }
}

void check_advertising(const ImageRecords& image) {
    const auto mode = image.bytes("cyBle_discoveryModeInfo", kModeInfoSize);
    const CYBLE_GAPP_DISC_MODE_INFO_T& board = cyBle_discoveryModeInfo;
    if (mode[0] != board.discMode || field<std::uint16_t>(mode, 16) != board.advTo) differ("cyBle_discoveryModeInfo");
    // The image's pointer must equal the symbol's address exactly; one into the middle of the
    // right record is refused too. What these three records contain is compared by same_bytes in
    // check_ble_records.
    const auto names = [&](std::size_t at, const char* name) {
        if (field<std::uint32_t>(mode, at) != image.address(name))
            differ(std::string("cyBle_discoveryModeInfo does not name ") + name);
    };
    names(4, "cyBle_discoveryParam");
    names(8, "cyBle_discoveryData");
    names(12, "cyBle_scanRspData");
}

}  // namespace

// Stops at the first difference, so the order here decides which one is reported when there are
// several.
void check_ble_records(const ElfImage& image, const CortexM0& core) {
    const ImageRecords records(image, core);
    same_bytes(records, "cyBle_gatts", cyBle_gatts);
    same_bytes(records, "cyBle_bass", cyBle_bass);
    same_bytes(records, "cyBle_btss", cyBle_btss);
    same_bytes(records, "cyBle_attUuid128", cyBle_attUuid128);
    same_bytes(records, "cyBle_attValues", cyBle_attValues);
    // The image's side holds reset values, so a board whose client configuration values have been
    // written since start-up would differ here.
    same_bytes(records, "cyBle_attValuesCCCD", cyBle_attValuesCCCD);
    same_bytes(records, "cyBle_discoveryData", cyBle_discoveryData);
    same_bytes(records, "cyBle_scanRspData", cyBle_scanRspData);
    same_bytes(records, "cyBle_discoveryParam", cyBle_discoveryParam);
    same_bytes(records, "cyBle_advSettings", cyBle_advSettings);
    same_bytes(records, "cyBle_deviceAddress", cyBle_deviceAddress);
    same_bytes(records, "cyBle_authInfo", cyBle_authInfo);
    check_table(records);
    check_advertising(records);
}

}  // namespace zy::sim::core
