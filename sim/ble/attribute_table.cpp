/*
 * Validates the attribute records once, at construction, and from then on answers lookups by
 * position, since handle n sits at index n - 1. The constructor also caches where each stored
 * value lives, so that store() in the header writes the very bytes that value() later reads.
 * Declarations have no such store: value() builds them from the record and, for a characteristic,
 * from its neighbour.
 */
#include "sim/ble/attribute_table.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace zy::sim::ble {

AttributeTable::AttributeTable(std::span<const CYBLE_GATTS_DB_T> records, std::span<const std::uint8_t[16]> uuids128)
    : records_(records), uuids128_(uuids128) {
    // Both find() and store() index by handle - 1 without comparing handles, so a gap or a swapped
    // record would silently give them the wrong attribute.
    for (std::size_t i = 0; i < records_.size(); ++i) {
        if (records_[i].attHandle != i + 1)
            throw std::logic_error("attribute table: record " + std::to_string(i) + " carries handle " +
                                   std::to_string(records_[i].attHandle) + ", expected " + std::to_string(i + 1));
    }
    stores_.reserve(records_.size());
    for (const CYBLE_GATTS_DB_T& record : records_) {
        // The null entry keeps stores_ aligned with the records and makes store() answer NotStored
        // for a declaration.
        stores_.push_back(has_stored_value(record) ? ValueStore{stored_bytes(record).data(), max_length(record)}
                                                   : ValueStore{nullptr, 0});
        if (record.attType == CYBLE_UUID_CHAR_CLIENT_CONFIG) client_configurations_.push_back(record.attHandle);
    }
}

const CYBLE_GATTS_DB_T* AttributeTable::find(std::uint16_t handle) const {
    if (handle == 0 || handle > records_.size()) return nullptr;
    return &records_[handle - 1u];
}

bool AttributeTable::is_service(const CYBLE_GATTS_DB_T& record) {
    return record.attType == CYBLE_UUID_PRIMARY_SERVICE || record.attType == CYBLE_UUID_SECONDARY_SERVICE;
}

bool AttributeTable::has_stored_value(const CYBLE_GATTS_DB_T& record) {
    return !is_service(record) && !is_characteristic(record);
}

Uuid AttributeTable::type(const CYBLE_GATTS_DB_T& record) const {
    // On a declaration the 128-bit flag concerns the value; elsewhere the type.
    if (has_stored_value(record) && (record.permission & CYBLE_GATT_DB_ATTR_UUID_FMT_128)) {
        // With the flag set, attType is an index into uuids128_ and not a UUID itself.
        if (record.attType >= uuids128_.size())
            throw std::logic_error("attribute table: handle " + std::to_string(record.attHandle) +
                                   " names 128-bit UUID " + std::to_string(record.attType) + ", which is not there");
        return Uuid::from128(std::span<const std::uint8_t, 16>(uuids128_[record.attType], 16));
    }
    return Uuid::from16(record.attType);
}

bool AttributeTable::declares_uuid128(const CYBLE_GATTS_DB_T& record) const {
    if (is_service(record)) return record.permission & CYBLE_GATT_DB_ATTR_UUID_FMT_128;
    // A characteristic declaration names the type of the value that follows it.
    const CYBLE_GATTS_DB_T* value = find(static_cast<std::uint16_t>(record.attHandle + 1u));
    // The declaration at handle 5 is judged by the record at handle 6; a declaration that ends the
    // table counts as 16-bit.
    return value != nullptr && (value->permission & CYBLE_GATT_DB_ATTR_UUID_FMT_128);
}

std::span<std::uint8_t> AttributeTable::stored_bytes(const CYBLE_GATTS_DB_T& record) {
    const CYBLE_GATTS_ATT_GEN_VAL_LEN_T& length = *record.attValue.attFormatValue.attGenericValLen;
    // The span covers the current length, while store() checks against the maximum, so bytes
    // stored beyond the current length are not read back.
    return {static_cast<std::uint8_t*>(length.attGenericVal), length.actualLength};
}

std::uint16_t AttributeTable::max_length(const CYBLE_GATTS_DB_T& record) {
    return record.attValue.attFormatValue.maxAttrLength;
}

Bytes AttributeTable::value(const CYBLE_GATTS_DB_T& record) const {
    Bytes out;
    if (is_characteristic(record)) {
        // For a 16-bit type at handle 5 this gives five bytes: the properties, 06 00 for the
        // value's handle, then the UUID, low byte first.
        out.push_back(static_cast<std::uint8_t>((record.permission & CYBLE_GATT_DB_PROPERTIES_MASK) >>
                                                CYBLE_GATT_DB_PROPERTIES_SHIFT));
        put_le16(out, static_cast<std::uint16_t>(record.attHandle + 1u));
    }
    if (has_stored_value(record) || declares_uuid128(record)) {
        append(out, stored_bytes(record));
    } else {
        put_le16(out, record.attValue.attValueUuid);
    }
    return out;
}

}  // namespace zy::sim::ble
