// The store as the intercom receiver fills it: lookups, the device
// information segment, and messages that do not belong.
#include "intercom_protocol/sl_info_frame.h"
#include "../sl_info_internal.h"

#include "rova/testing/log_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// Drives the store's receiver directly, with no link or intercom thread: bytes of a frame go in,
// and what was stored is read back by key, through the segment or from the store's fields. Each
// test has its own SlInfo and calls the receiver on its own thread, so a result can be checked at
// once. The frame built here starts zeroed, so a text shorter than its field ends in a NUL, while
// a longer one is cut to the field and has none.
std::vector<uint8_t> fact(const std::string& key, const std::string& value, bool last) {
    SlInfoIntercomFrame frame{};
    memcpy(frame.key, key.data(), std::min(key.size(), sizeof(frame.key)));
    memcpy(frame.value, value.data(), std::min(value.size(), sizeof(frame.value)));
    frame.is_last = last;
    std::vector<uint8_t> record(sizeof(frame));
    memcpy(record.data(), &frame, sizeof(frame));
    return record;
}

void receive(SlInfo& info, const std::vector<uint8_t>& record) {
    sl_info_receive(record.data(), record.size(), &info);
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The entries of lasts run parallel to pairs: lasts[i] is the last flag that came with pairs[i].
struct Segment {
    Pairs pairs;
    std::vector<bool> lasts;
};

// The lambda captures nothing, so it can serve as a plain C callback; the result reaches it
// through the out context. A null info is allowed and stands for a segment without a store.
Segment segment_of(SlInfo* info) {
    Segment segment;
    sl_info_device_info_segment(
        [](const char* key, const char* value, bool last, void* context) {
            auto* out = static_cast<Segment*>(context);
            out->pairs.emplace_back(key, value);
            out->lasts.push_back(last);
        },
        '_', info, &segment);
    return segment;
}

TEST(SlInfoStore, LookupsWaitForTheWholeList) {
    SlInfo info;
    const char* value = nullptr;
    receive(info, fact("sl_nwp_firmware", "1ab.2.11.1.4.0.0", false));
    // The fact is already in items, but readiness is tested before the keys are searched.
    EXPECT_EQ(sl_info_get_value(&info, "sl_nwp_firmware", &value), SlInfoStatusNotReady);
    receive(info, fact("sl_wifi_mac", "first", false));
    // A repeated key is stored twice; the lookup scans from the front and so answers "first".
    receive(info, fact("sl_wifi_mac", "second", true));

    ASSERT_EQ(sl_info_get_value(&info, "sl_nwp_firmware", &value), SlInfoStatusOk);
    EXPECT_STREQ(value, "1ab.2.11.1.4.0.0");
    ASSERT_EQ(sl_info_get_value(&info, "sl_wifi_mac", &value), SlInfoStatusOk);
    EXPECT_STREQ(value, "first");
    // Keys match whole and case-sensitively: neither a prefix nor another case finds the fact.
    EXPECT_EQ(sl_info_get_value(&info, "sl_wifi", &value), SlInfoStatusNotFound);
    EXPECT_EQ(sl_info_get_value(&info, "SL_WIFI_MAC", &value), SlInfoStatusNotFound);
}

TEST(SlInfoStore, SegmentReportsErrorUntilTheListIsComplete) {
    const Segment unknown = segment_of(nullptr);
    EXPECT_EQ(unknown.pairs, (Pairs{{"sl_intercom_status", "error"}}));
    EXPECT_EQ(unknown.lasts, (std::vector<bool>{true}));

    SlInfo info;
    receive(info, fact("sl_nwp_signature", "true", false));
    // The one stored fact is held back, so a partial list never shows.
    EXPECT_EQ(segment_of(&info).pairs, (Pairs{{"sl_intercom_status", "error"}}));

    receive(info, fact("sl_m4_encrypt", "false", true));
    const Segment ready = segment_of(&info);
    EXPECT_EQ(ready.pairs,
              (Pairs{{"sl_nwp_signature", "true"}, {"sl_m4_encrypt", "false"}, {"sl_intercom_status", "ok"}}));
    // Facts are always passed with false; only the status pair closes the segment.
    EXPECT_EQ(ready.lasts, (std::vector<bool>{false, false, true}));
}

// The co-processor's messages are outside input: what does not fit is
// dropped with a warning and what is stored stays.
TEST(SlInfoStore, MalformedOrLateFactsAreDropped) {
    SlInfo info;
    LogCapture log;
    std::vector<uint8_t> short_record = fact("sl_a", "1", false);
    // One byte short of the 259-byte frame gives the 258 in the log text checked below.
    short_record.pop_back();
    receive(info, short_record);
    std::vector<uint8_t> long_record = fact("sl_a", "1", false);
    long_record.push_back(0);
    receive(info, long_record);
    std::vector<uint8_t> unterminated(sizeof(SlInfoIntercomFrame), 'k');
    // A flag of 1 is valid, so the frame passes the flag check and is refused for its texts, which
    // have no NUL in their fields.
    unterminated.back() = 1;
    receive(info, unterminated);
    std::vector<uint8_t> not_a_bool = fact("sl_a", "1", true);
    // 'm' is 109, the number expected in the log. The flag is read as a raw byte before the frame
    // is copied, so no bool ever holds it.
    not_a_bool.back() = 'm';
    receive(info, not_a_bool);
    EXPECT_TRUE(info.items.empty());
    // Two of the refused frames had a nonzero last byte, yet a dropped frame does not complete the
    // list.
    EXPECT_FALSE(info.is_ready);

    receive(info, fact("sl_a", "1", true));
    receive(info, fact("sl_a", "2", true));
    ASSERT_EQ(info.items.size(), 1u);
    const char* value = nullptr;
    ASSERT_EQ(sl_info_get_value(&info, "sl_a", &value), SlInfoStatusOk);
    EXPECT_STREQ(value, "1");
    EXPECT_NE(log.text().find("Dropped a fact of 258 bytes"), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("Dropped a fact after the list was complete"), std::string::npos);
    EXPECT_NE(log.text().find("Dropped a fact with a last flag of 109"), std::string::npos);
}

TEST(SlInfoStore, AListPastItsCapKeepsTheFirstAndEnds) {
    SlInfo info;
    LogCapture log;
    // Sends 74 facts: sl_0 to sl_63 fill the 64 places, and sl_64 to sl_73 are dropped.
    for(size_t i = 0; i < SlInfoMaxItems + 10; i++)
        receive(info, fact("sl_" + std::to_string(i), "v", false));
    // This fact is dropped too, but its last flag still counts; otherwise a list past the cap
    // would stay NotReady for good.
    receive(info, fact("sl_last", "v", true));
    EXPECT_EQ(info.items.size(), SlInfoMaxItems);
    EXPECT_TRUE(info.is_ready);
    const char* value = nullptr;
    EXPECT_EQ(sl_info_get_value(&info, "sl_63", &value), SlInfoStatusOk);
    EXPECT_EQ(sl_info_get_value(&info, "sl_64", &value), SlInfoStatusNotFound);
    EXPECT_NE(log.text().find("Dropped a fact past the 64 kept"), std::string::npos);
}

// Keys and values of the full 128 characters are kept whole.
TEST(SlInfoStore, LongestTextsAreKept) {
    SlInfo info;
    // With its NUL, a text of 128 fills its 129-byte field exactly; one more character would leave
    // no terminator and the fact would be dropped.
    const std::string key(128, 'k');
    const std::string value(128, 'v');
    receive(info, fact(key, value, true));
    const char* stored = nullptr;
    ASSERT_EQ(sl_info_get_value(&info, key.c_str(), &stored), SlInfoStatusOk);
    EXPECT_EQ(std::string(stored), value);
}

TEST(SlInfoStore, NullArgumentsStop) {
    SlInfo info;
    const char* value = nullptr;
    // Each call dies in a child process, so the test goes on to the next. The arguments are
    // checked before readiness, so this empty store stops as well instead of answering NotReady.
    EXPECT_DEATH(sl_info_get_value(nullptr, "k", &value), "");
    EXPECT_DEATH(sl_info_get_value(&info, nullptr, &value), "");
    EXPECT_DEATH(sl_info_get_value(&info, "k", nullptr), "");
}

} // namespace
