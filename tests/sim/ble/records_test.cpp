// The robot's BLE configuration records as the firmware image holds them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/ble_config.h"
#include "sim/ble/attribute_table.h"
#include "sim/firmware_state.h"

namespace zy::sim::ble {
namespace {

// True for the records that open a group, a service or a characteristic. Values and descriptors
// are the rest.
bool is_declaration(const CYBLE_GATTS_DB_T& record) {
    return record.attType == CYBLE_UUID_PRIMARY_SERVICE || record.attType == CYBLE_UUID_CHARACTERISTIC;
}

// The properties byte is packed into the permission word, so it is masked and shifted down before
// it can be compared.
std::uint8_t properties(const CYBLE_GATTS_DB_T& record) {
    return static_cast<std::uint8_t>((record.permission & CYBLE_GATT_DB_PROPERTIES_MASK) >>
                                     CYBLE_GATT_DB_PROPERTIES_SHIFT);
}

class Records : public ::testing::Test {
protected:
    // The records are globals of the firmware that other tests in the same process may have
    // changed, so the initial state is put back before each test.
    void SetUp() override { restore_firmware_state(); }
    AttributeTable table;
};

TEST_F(Records, ThirtyOneAttributesInHandleOrder) {
    ASSERT_EQ(std::size(cyBle_gattDB), 31u);
    // The handle is the index plus one. Other tests here rely on this when they index the table
    // with handle - 1, or with the handle itself to get the record that follows.
    for (std::size_t i = 0; i < std::size(cyBle_gattDB); ++i) EXPECT_EQ(cyBle_gattDB[i].attHandle, i + 1);
    EXPECT_EQ(table.last_handle(), 31);
}

TEST_F(Records, EndHandlesCloseEachServiceAndCharacteristic) {
    for (const CYBLE_GATTS_DB_T& record : cyBle_gattDB) {
        SCOPED_TRACE("handle " + std::to_string(record.attHandle));
        if (!is_declaration(record)) {
            // Values and descriptors open no group, so they end at their own handle.
            EXPECT_EQ(record.attEndHandle, record.attHandle);
            continue;
        }
        // A group runs up to the next declaration of its own kind or above.
        std::uint16_t end = record.attHandle;
        // As an index, end names the record after handle end. For the characteristic at 13, the
        // records of handles 14 and 15 are taken in and the service at 16 stops the loop, so its
        // end handle is 15. The bound of 31 stops the last group before the index leaves the
        // table.
        while (end < 31) {
            const CYBLE_GATTS_DB_T& next = cyBle_gattDB[end];
            if (next.attType == CYBLE_UUID_PRIMARY_SERVICE) break;
            // A characteristic ends at the next characteristic, while a service runs on across the
            // characteristics it contains.
            if (record.attType == CYBLE_UUID_CHARACTERISTIC && next.attType == CYBLE_UUID_CHARACTERISTIC) break;
            ++end;
        }
        EXPECT_EQ(record.attEndHandle, end);
    }
}

TEST_F(Records, PermissionWordsFollowTheirRules) {
    for (const CYBLE_GATTS_DB_T& record : cyBle_gattDB) {
        SCOPED_TRACE("handle " + std::to_string(record.attHandle));
        // The read-access event on every value and descriptor, on no declaration.
        EXPECT_EQ((record.permission & CYBLE_GATT_DB_ATTR_CHAR_VAL_RD_EVENT) != 0, !is_declaration(record));
        // Handles 28 and 30, the bootloader service and its command, are the two records flagged
        // for a 128-bit UUID.
        const bool uuid128 = record.attHandle == 28 || record.attHandle == 30;
        EXPECT_EQ((record.permission & CYBLE_GATT_DB_ATTR_UUID_FMT_128) != 0, uuid128);
        // No security anywhere, and every declaration can be read.
        EXPECT_EQ(record.permission & (CYBLE_GATT_DB_READ_SECURITY_MASK | CYBLE_GATT_DB_WRITE_SECURITY_MASK |
                                       CYBLE_GATT_DB_ENC_KEY_SIZE_MASK),
                  0u);
        if (is_declaration(record)) {
            EXPECT_EQ(record.permission & (CYBLE_GATT_DB_READ | CYBLE_GATT_DB_WRITE), CYBLE_GATT_DB_READ);
        }
        // A characteristic's properties byte is copied into its declaration and its value.
        if (record.attType == CYBLE_UUID_CHARACTERISTIC) {
            // Indexed by its own handle, the table gives the record after the declaration, which
            // is the characteristic's value: handle 13 leads to index 13, the record of handle 14.
            EXPECT_EQ(properties(record), properties(cyBle_gattDB[record.attHandle]));
        }
    }
}

TEST_F(Records, AccessOfEachAttribute) {
    const std::vector<std::uint16_t> write_only{23, 25, 27, 30};
    const std::vector<std::uint16_t> read_write{15, 20, 31};
    for (const CYBLE_GATTS_DB_T& record : cyBle_gattDB) {
        const std::uint16_t h = record.attHandle;
        // The two lists share no handle, so the sum is 1 for a writable attribute and 0 for the
        // rest.
        const bool writes = std::ranges::count(write_only, h) + std::ranges::count(read_write, h) > 0;
        // Handle 14 can be neither read nor written. Its declaration has the properties byte 0x20,
        // which is indication alone.
        const bool reads = h != 14 && std::ranges::count(write_only, h) == 0;
        EXPECT_EQ(AttributeTable::readable(record), reads) << "handle " << h;
        EXPECT_EQ(AttributeTable::writable(record), writes) << "handle " << h;
    }
}

struct InitialValue {
    std::uint16_t handle;
    Bytes value;
};

// Compares what the attribute table serves with literal bytes, so a change to the firmware's
// records shows up here by handle.
TEST_F(Records, InitialValues) {
    // Multi-byte fields are little-endian. A characteristic declaration is a properties byte, the
    // value's handle and the UUID: handle 2 reads 0x02, handle 3, UUID 0x2A00. With a 128-bit UUID
    // it grows to 1 + 2 + 16 = 19 bytes, as at handle 29, which points to handle 0x001E, or 30.
    const std::vector<InitialValue> values{
        {1, {0x00, 0x18}},
        {2, {0x02, 0x03, 0x00, 0x00, 0x2A}},
        {3, {'Z', 'y'}},
        {5, {0x00, 0x00}},
        {7, {0x06, 0x00, 0x28, 0x00, 0x00, 0x00, 0xE8, 0x03}},
        {9, {0x00}},
        {11, {0x00}},
        {13, {0x20, 0x0E, 0x00, 0x05, 0x2A}},
        {14, {0x00, 0x00, 0x00, 0x00}},
        {15, {0x00, 0x00}},
        {18, {0x64}},
        {19, {0x00, 0x00, 0x33, 0x27, 0x01, 0x00, 0x00}},
        {20, {0x00, 0x00}},
        {21, {0xFD, 0x3C}},
        {22, {0x08, 0x17, 0x00, 0xE3, 0xA6}},
        {23, {0x0A}},
        {25, {0x0A}},
        {27, {0x0A}},
        {28, {0x1B, 0xC5, 0xD5, 0xA5, 0x02, 0x00, 0xF4, 0xAB, 0xE4, 0x11, 0xCE, 0xF8, 0x00, 0x00, 0x06, 0x00}},
        {29,
         {0x18, 0x1E, 0x00, 0x1B, 0xC5, 0xD5, 0xA5, 0x02, 0x00, 0xF4, 0xAB, 0xE4, 0x11, 0xCE, 0xF8, 0x01, 0x00, 0x06,
          0x00}},
        {30, Bytes(272, 0x00)},
        {31, {0x00, 0x00}},
    };
    // The result of find() is dereferenced directly, so the list may name existing handles only.
    for (const InitialValue& expected : values)
        EXPECT_EQ(table.value(*table.find(expected.handle)), expected.value) << "handle " << expected.handle;
}

TEST_F(Records, ValuesLieInOneStoreInHandleOrderWithoutGaps) {
    // These are the attributes whose bytes lie in the main store. Client configurations have a
    // store of their own, checked further down.
    const std::vector<std::uint16_t> stored{3, 5, 7, 9, 11, 14, 18, 19, 23, 25, 27, 30};
    // The lengths in handle order are 2 + 2 + 8 + 1 + 1 + 4 + 1 + 7 + 1 + 1 + 1 + 272 = 301.
    ASSERT_EQ(sizeof cyBle_attValues, 301u);
    const std::uint8_t* next = cyBle_attValues;
    for (const std::uint16_t handle : stored) {
        const CYBLE_GATTS_ATT_LEN_T& value = cyBle_gattDB[handle - 1].attValue.attFormatValue;
        // The pointer must equal the running end of the values before it, so a gap, an overlap or
        // a swapped order fails at the first handle affected.
        EXPECT_EQ(value.attGenericValLen->attGenericVal, next) << "handle " << handle;
        // Values start at their full length, which lets maxAttrLength serve as the step to the
        // next one.
        EXPECT_EQ(value.attGenericValLen->actualLength, value.maxAttrLength) << "handle " << handle;
        next += value.maxAttrLength;
    }
    // Ending exactly at the end of the array proves that no stored value is left out of the list.
    EXPECT_EQ(next, std::end(cyBle_attValues));
    ASSERT_EQ(sizeof cyBle_attValuesCCCD, 6u);
    const std::uint16_t client_configurations[] = {15, 20, 31};
    for (std::size_t i = 0; i < 3; ++i) {
        const CYBLE_GATTS_ATT_LEN_T& value = cyBle_gattDB[client_configurations[i] - 1].attValue.attFormatValue;
        // Each client configuration takes two bytes, so handles 15, 20 and 31 sit at offsets 0, 2
        // and 4.
        EXPECT_EQ(value.attGenericValLen->attGenericVal, &cyBle_attValuesCCCD[2 * i]);
    }
}

TEST_F(Records, HandleRecords) {
    // These records repeat handles that the attribute table also defines, so a shift in the table
    // has to be carried over here too.
    EXPECT_EQ(cyBle_gatts.serviceHandle, 12);
    EXPECT_EQ(cyBle_gatts.serviceChangedHandle, 14);
    EXPECT_EQ(cyBle_gatts.cccdHandle, 15);
    EXPECT_EQ(cyBle_bass[0].serviceHandle, 16);
    EXPECT_EQ(cyBle_bass[0].batteryLevelHandle, 18);
    EXPECT_EQ(cyBle_bass[0].cpfdHandle, 19);
    EXPECT_EQ(cyBle_bass[0].cccdHandle, 20);
    EXPECT_EQ(cyBle_btss.serviceHandle, 28);
    EXPECT_EQ(cyBle_btss.commandHandle, 30);
    EXPECT_EQ(cyBle_btss.cccdHandle, 31);
}

TEST_F(Records, AdvertisingDataAndParameters) {
    // Each element is a length, a type and its data, where the length counts the type byte. The
    // three elements take 3 + 4 + 6 = 13 bytes: the flags, the name and a list of the 16-bit
    // service UUIDs 0x180F and 0x3CFD, low byte first.
    const Bytes data{0x02, 0x01, 0x06, 0x03, 0x09, 'Z', 'y', 0x05, 0x03, 0x0F, 0x18, 0xFD, 0x3C};
    EXPECT_EQ(Bytes(cyBle_discoveryData.advData, cyBle_discoveryData.advData + cyBle_discoveryData.advDataLen), data);
    EXPECT_EQ(cyBle_scanRspData.scanRspDataLen, 0);

    // Intervals count in units of 0.625 ms, so 0x20 is 20 ms and 0x30 is 30 ms.
    EXPECT_EQ(cyBle_discoveryParam.advIntvMin, 0x20);
    EXPECT_EQ(cyBle_discoveryParam.advIntvMax, 0x30);
    EXPECT_EQ(cyBle_discoveryParam.advType, CYBLE_GAPP_CONNECTABLE_UNDIRECTED_ADV);
    EXPECT_EQ(cyBle_discoveryParam.ownAddrType, 0);
    EXPECT_EQ(cyBle_discoveryParam.directAddrType, 0);
    EXPECT_EQ(Bytes(std::begin(cyBle_discoveryParam.directAddr), std::end(cyBle_discoveryParam.directAddr)),
              (Bytes{0x00, 0x00, 0x00, 0x50, 0xA0, 0x00}));
    // One bit for each of the three advertising channels, all of them in use.
    EXPECT_EQ(cyBle_discoveryParam.advChannelMap, 0x07);
    EXPECT_EQ(cyBle_discoveryParam.advFilterPolicy, 0);

    EXPECT_EQ(cyBle_discoveryModeInfo.discMode, CYBLE_GAPP_GENERAL_DISC_MODE);
    // The mode record must point at these very objects. A pointer to an equal copy would miss
    // later changes to them, so addresses are compared and not contents.
    EXPECT_EQ(cyBle_discoveryModeInfo.advParam, &cyBle_discoveryParam);
    EXPECT_EQ(cyBle_discoveryModeInfo.advData, &cyBle_discoveryData);
    EXPECT_EQ(cyBle_discoveryModeInfo.scanRspData, &cyBle_scanRspData);
    EXPECT_EQ(cyBle_discoveryModeInfo.advTo, 30);

    const CYBLE_GAPP_ADV_SETTING_T& fast = cyBle_advSettings[CYBLE_ADVERTISING_FAST];
    const CYBLE_GAPP_ADV_SETTING_T& slow = cyBle_advSettings[CYBLE_ADVERTISING_SLOW];
    // 32 and 48 are the 0x20 and 0x30 of the discovery parameters above, so both records have to
    // change together.
    EXPECT_EQ(fast.advIntvMin, 32);
    EXPECT_EQ(fast.advIntvMax, 48);
    EXPECT_EQ(fast.advTo, 30);
    // In the same units, 1600 is 1 s and 16384 is 10.24 s.
    EXPECT_EQ(slow.advIntvMin, 1600);
    EXPECT_EQ(slow.advIntvMax, 16384);
    EXPECT_EQ(slow.advTo, 150);
}

TEST_F(Records, AddressAndSecurity) {
    EXPECT_EQ(Bytes(std::begin(cyBle_deviceAddress.bdAddr), std::end(cyBle_deviceAddress.bdAddr)),
              (Bytes{0x00, 0x00, 0x00, 0x50, 0xA0, 0x00}));
    EXPECT_EQ(cyBle_deviceAddress.type, 0);
    // The copy below takes five raw bytes, so the record has to be exactly that long for the
    // comparison to cover it whole.
    static_assert(sizeof(CYBLE_GAP_AUTH_INFO_T) == 5);
    Bytes security(5);
    std::memcpy(security.data(), &cyBle_authInfo, 5);
    EXPECT_EQ(security, (Bytes{0x10, 0x01, 0x10, 0x00, 0x01}));
}

}  // namespace
}  // namespace zy::sim::ble
