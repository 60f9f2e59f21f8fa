// Hexadecimal text, string-table lookups and property output.
#include "text/hex.h"
#include "text/property.h"
#include "text/value_index.h"
#include "text/testing/test_string.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(TextTables, HexOfBytes) {
    const uint8_t bytes[] = {0x00, 0x0f, 0xa5, 0xff, 0x10};
    // Starts with text in it, so the first check shows that the output is replaced and not
    // appended to.
    TestString out("old");
    hex_bytes_to_string(bytes, sizeof(bytes), out.get());
    EXPECT_EQ(out.str(), "000fa5ff10");
    // With no bytes to convert, the earlier digits must still be cleared.
    hex_bytes_to_string(bytes, 0, out.get());
    EXPECT_EQ(out.str(), "");
}

TEST(TextTables, ValueIndexAndMap) {
    // The null entry has to be skipped, and "low" stands at 2 and 4 so that the lookup must return
    // the first match.
    const char* const values[] = {"off", nullptr, "low", "high", "low"};
    EXPECT_EQ(value_index_string("off", values, 5), 0u);
    EXPECT_EQ(value_index_string("low", values, 5), 2u);
    EXPECT_EQ(value_index_string("mid", values, 5), 5u);
    EXPECT_EQ(value_index_string("high", values, 3), 3u); // outside the counted part
    const char* const mapped[] = {"0", "1", "2", "3", "4"};
    EXPECT_STREQ(value_index_map_string(values, mapped, 5, "high"), "3");
    EXPECT_EQ(value_index_map_string(values, mapped, 5, "mid"), nullptr);
}

// Holds copies of the texts, because the context's two strings serve all three calls before the
// results are checked.
struct Emitted {
    std::string key, value;
    bool last;
};

void collect(const char* key, const char* value, bool last, void* context) {
    static_cast<std::vector<Emitted>*>(context)->push_back({key, value, last});
}

TEST(TextTables, PropertyOutputJoinsKeyPartsAndFormatsTheValue) {
    std::vector<Emitted> out;
    TestString key, value;
    PropertyValueContext ctx = {key.get(), value.get(), collect, '.', false, &out};
    // The 2 counts the key parts that follow it; the remaining arguments belong to the format, so
    // 4 and 5 become "4.05".
    property_value_out(&ctx, "%d.%02d", 2, "power", "battery", 4, 5);
    // Without a format, the argument after the key parts is itself the value.
    property_value_out(&ctx, nullptr, 3, "hardware", "radio", "name", "radio one");
    ctx.last = true;
    ctx.sep = '_';
    property_value_out(&ctx, "%s", 1, "end", "yes");
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].key, "power.battery");
    EXPECT_EQ(out[0].value, "4.05");
    EXPECT_FALSE(out[0].last);
    EXPECT_EQ(out[1].key, "hardware.radio.name");
    EXPECT_EQ(out[1].value, "radio one");
    EXPECT_EQ(out[2].key, "end");
    EXPECT_EQ(out[2].value, "yes");
    EXPECT_TRUE(out[2].last);
}

} // namespace
