// The robot's attribute table as the ATT server sees it: a view over the
// records of cyBle_gattDB and their value stores, never a copy of them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/ble_config.h"
#include "sim/ble/uuid.h"
#include "sim/bytes.h"

namespace zy::sim::ble {

class AttributeTable {
public:
    // Checks that record n carries handle n + 1; throws std::logic_error otherwise.
    explicit AttributeTable(std::span<const CYBLE_GATTS_DB_T> records = cyBle_gattDB,
                            std::span<const std::uint8_t[16]> uuids128 = cyBle_attUuid128);

    std::uint16_t last_handle() const { return static_cast<std::uint16_t>(records_.size()); }
    // The record of `handle`, or null when the table has none.
    const CYBLE_GATTS_DB_T* find(std::uint16_t handle) const;

    Uuid type(const CYBLE_GATTS_DB_T& record) const;
    static bool readable(const CYBLE_GATTS_DB_T& record) { return record.permission & CYBLE_GATT_DB_READ; }
    static bool writable(const CYBLE_GATTS_DB_T& record) { return record.permission & CYBLE_GATT_DB_WRITE; }
    static bool raises_read_event(const CYBLE_GATTS_DB_T& record) {
        return record.permission & CYBLE_GATT_DB_ATTR_CHAR_VAL_RD_EVENT;
    }
    // Primary and secondary service declarations: the grouping attributes.
    static bool is_service(const CYBLE_GATTS_DB_T& record);
    // Declarations are formed from their records; everything else has a stored value.
    static bool has_stored_value(const CYBLE_GATTS_DB_T& record);

    // The value that a read returns.
    Bytes value(const CYBLE_GATTS_DB_T& record) const;

    enum class StoreResult { Stored, InvalidHandle, NotStored, InvalidOffset, TooLong };
    // Replaces the bytes of a stored value from `offset` on (the value keeps its
    // current length: the table's length records are constant). The firmware
    // stores its battery level on every main-loop pass, so this is one lookup,
    // two comparisons and the copy.
    StoreResult store(std::uint16_t handle, std::uint16_t offset, std::span<const std::uint8_t> bytes) const {
        if (handle == 0 || handle > stores_.size()) return StoreResult::InvalidHandle;
        const ValueStore& target = stores_[handle - 1u];
        if (target.bytes == nullptr) return StoreResult::NotStored;
        if (offset > target.max_length) return StoreResult::InvalidOffset;
        if (bytes.size() > static_cast<std::size_t>(target.max_length - offset)) return StoreResult::TooLong;
        // The battery level is one byte: a plain store, not a call to a general copy.
        if (bytes.size() == 1) {
            target.bytes[offset] = bytes[0];
        } else {
            std::copy(bytes.begin(), bytes.end(), target.bytes + offset);
        }
        return StoreResult::Stored;
    }
    static std::uint16_t max_length(const CYBLE_GATTS_DB_T& record);
    // The handles of the client characteristic configurations.
    std::span<const std::uint16_t> client_configurations() const { return client_configurations_; }

private:
    static bool is_characteristic(const CYBLE_GATTS_DB_T& record) {
        return record.attType == CYBLE_UUID_CHARACTERISTIC;
    }
    bool declares_uuid128(const CYBLE_GATTS_DB_T& record) const;
    static std::span<std::uint8_t> stored_bytes(const CYBLE_GATTS_DB_T& record);

    // Where a handle's value is stored: null for declarations, which have none.
    struct ValueStore {
        std::uint8_t* bytes;
        std::uint16_t max_length;
    };

    std::span<const CYBLE_GATTS_DB_T> records_;
    std::span<const std::uint8_t[16]> uuids128_;
    std::vector<ValueStore> stores_;  // by handle - 1
    std::vector<std::uint16_t> client_configurations_;
};

}  // namespace zy::sim::ble
