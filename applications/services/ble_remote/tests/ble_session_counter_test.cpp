// The repeater's "Uart Cnt" through a phone's exchanges: what each close
// writes, and what a reset (the phone's 0, a lost answer) brings back.
#include "../ble_remote_internal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// 'c' a connection comes up, 'x' it closes (the value written is kept), 'r'
// a reset.
std::vector<uint32_t> written(const std::string& events) {
    BleSessionCounter counter;
    std::vector<uint32_t> out;
    for(char e : events) {
        if(e == 'c') counter.connected();
        if(e == 'x') out.push_back(counter.closed());
        if(e == 'r') counter.reset();
    }
    return out;
}

TEST(BleSessionCounter, EachAnsweredConnectionCountsOnce) {
    struct Case {
        const char* name;
        const char* events;
        std::vector<uint32_t> written;
    };
    const Case cases[] = {
        {"one answer after another", "cxcxcx", {1, 2, 3}},
        // A reset marks the connection to close; its close writes 0 and the
        // next connection starts again at 1
        {"the phone writes 0", "cxcrxcx", {1, 0, 1}},
        // An error resets and the connection closes before a new one is up:
        // the count starts again too
        {"an error before the connection came up", "cxrxcx", {1, 0, 1}},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(written(c.events), c.written);
    }
}

TEST(BleSessionCounter, AConnectionNumbersItsSession) {
    BleSessionCounter counter;
    EXPECT_EQ(counter.connected(), 1u);
    // Up again without a close (a reconnect the counter did not see end):
    // the same session
    EXPECT_EQ(counter.connected(), 1u);
    EXPECT_EQ(counter.closed(), 1u);
    EXPECT_EQ(counter.connected(), 2u);
}

} // namespace
