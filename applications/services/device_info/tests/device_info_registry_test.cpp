// The device-information registry: segment order, the one last flag of a
// whole query, removal of every entry of a callback, and the command's
// column layout.
#include "../device_info_internal.h"

#include "cli/testing/command_output.h"
#include "rova_hal/rova_hal_info.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Drives the registry with small fake segments and compares the pairs that come out, flags
// included. Two tests build a private registry and free it; the third runs the real start-up hook,
// opens the record it creates, and checks the printed text of the command declared here. The query
// helper gathers the pairs of a whole run through collect, so a wrong order, a leftover entry or a
// misplaced last flag shows up as an unequal vector.
extern "C" void cli_command_device_info(PipeSide* pipe, RovaString* args, void* context);

namespace {

struct Pair {
    std::string key;
    std::string value;
    bool last;
    // Compares last too, so the expected lists also pin down which pair carries the flag.
    bool operator==(const Pair&) const = default;
};

void collect(const char* key, const char* value, bool last, void* context) {
    static_cast<std::vector<Pair>*>(context)->push_back({key, value, last});
}

// Two pairs, the second flagged last, keys joined with the separator.
void segment_a(PropertyValueCallback out, char separator, void*, void* out_context) {
    // The joined key is a temporary that dies after this call, which is enough because collect
    // copies it into a std::string.
    out((std::string("a") + separator + "one").c_str(), "1", false, out_context);
    out("a_two", "2", true, out_context);
}

// One pair whose value is the registered context.
void segment_b(PropertyValueCallback out, char, void* context, void* out_context) {
    out("b", static_cast<const char*>(context), true, out_context);
}

std::vector<Pair> query(DeviceInfo* info, char separator = '_') {
    std::vector<Pair> pairs;
    device_info_query(info, collect, separator, &pairs);
    return pairs;
}

TEST(DeviceInfoRegistry, OnlyTheFinalPairOfTheQueryIsLast) {
    DeviceInfo* info = device_info_alloc();
    device_info_register_segment(info, segment_a, nullptr);
    device_info_register_segment(info, segment_b, const_cast<char*>("x"));
    // Only the first key of segment_a is built with the separator, so '.' changes it to "a.one"
    // and leaves "a_two" alone. The true that segment_a gives for "a_two" comes out as false, as
    // segment_b follows.
    const std::vector<Pair> expected = {{"a.one", "1", false}, {"a_two", "2", false}, {"b", "x", true}};
    EXPECT_EQ(query(info, '.'), expected);

    // A segment that re-registers moves to the end and carries the flag.
    device_info_unregister_segment(info, segment_a);
    device_info_register_segment(info, segment_a, nullptr);
    const std::vector<Pair> moved = {{"b", "x", false}, {"a_one", "1", false}, {"a_two", "2", true}};
    EXPECT_EQ(query(info), moved);
    device_info_free(info);
}

TEST(DeviceInfoRegistry, UnregisterRemovesEveryEntryOfTheCallback) {
    DeviceInfo* info = device_info_alloc();
    device_info_register_segment(info, segment_b, const_cast<char*>("first"));
    device_info_register_segment(info, segment_a, nullptr);
    device_info_register_segment(info, segment_b, const_cast<char*>("second"));
    // Both entries go although their contexts, "first" and "second", differ: matching looks at the
    // callback alone.
    device_info_unregister_segment(info, segment_b);
    const std::vector<Pair> expected = {{"a_one", "1", false}, {"a_two", "2", true}};
    EXPECT_EQ(query(info), expected);
    device_info_unregister_segment(info, segment_a);
    EXPECT_TRUE(query(info).empty());
    device_info_free(info);
}

TEST(DeviceInfoRegistry, HookPublishesTheHardwareFactsFirstAndTheCommandPrintsColumns) {
    std::vector<Pair> hardware;
    // Asked directly from the hardware layer as the reference. The hook registers a single
    // segment, so its last flag must come through the registry unchanged.
    rova_hal_info_get(collect, '_', &hardware);

    device_info_on_system_start();
    auto* info = static_cast<DeviceInfo*>(rova_record_open(RECORD_DEVICE_INFO));
    EXPECT_EQ(query(info), hardware);
    device_info_register_segment(info, segment_b, const_cast<char*>("value"));
    rova_record_close(RECORD_DEVICE_INFO);

    std::string expected;
    for(const Pair& pair : hardware) {
        // The key column, the colon and space, the line end and the terminator take 35 bytes,
        // which leaves 93 for a value when the key fits its 30 columns.
        char line[128];
        snprintf(line, sizeof(line), "%-30s: %s\r\n", pair.key.c_str(), pair.value.c_str());
        expected += line;
    }
    // The key "b" is padded with 29 spaces to fill the 30 columns.
    expected += "b                             : value\r\n";
    EXPECT_EQ(cli_command_output(cli_command_device_info, ""), expected);
}

} // namespace
