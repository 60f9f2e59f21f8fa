// The store filled by the simulated co-processor: after link-up it sends its
// list on the SlInfo channel, and the store answers from it.
#include "../sl_info_internal.h"

#include "coprocessor/coprocessor.h"
#include "coprocessor/coprocessor_sl_info.h"
#include "device_info/device_info.h"
#include "intercom/intercom.h"
#include "board/testing/serial_test_support.h"
#include "rova/testing/test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Runs the whole path of a fact: the simulated peer sends its list over the intercom, the service
// thread passes it to the store, and the test reads it back by key and through the device
// information. The board and the peer are set up before the intercom thread starts, and a separate
// hook thread does the start-up work. The test thread therefore waits for each stage before it
// checks the result.
TEST(SlInfoLink, FactsArriveAfterLinkUp) {
    serial_board_once();
    Coprocessor& peer = Coprocessor::install();
    rova_thread_start(rova_thread_alloc_service("IntercomSrv", 2048, intercom_srv, nullptr));
    RovaThread* hook = rova_thread_alloc_ex(
        "Hook thread", 1024,
        [](void*) -> int32_t {
            // Comes first because the store's start-up opens the device information record to
            // register its segment.
            device_info_on_system_start();
            sl_info_on_system_start();
            return 0;
        },
        nullptr);
    rova_thread_start(hook);

    auto* info = static_cast<SlInfo*>(rova_record_open(RECORD_SL_INFO));
    ASSERT_TRUE(peer.wait_linked(10000));
    // Set by the fact flagged last. Once it is seen set, nothing more is appended, so the test may
    // read items without a lock.
    ASSERT_TRUE(wait_for([&] { return info->is_ready.load(); }));

    const auto facts = coprocessor_sl_info_facts();
    ASSERT_EQ(info->items.size(), facts.size());
    for(const CoprocessorSlInfoFact& fact : facts) {
        const char* value = nullptr;
        ASSERT_EQ(sl_info_get_value(info, std::string(fact.key).c_str(), &value), SlInfoStatusOk) << fact.key;
        EXPECT_EQ(value, fact.value);
    }
    const char* firmware = nullptr;
    ASSERT_EQ(sl_info_get_value(info, "sl_nwp_firmware", &firmware), SlInfoStatusOk);
    EXPECT_STREQ(firmware, "1ab.2.11.1.4.0.0");

    // The facts, then the link's status, in the device information.
    auto* device_info = static_cast<DeviceInfo*>(rova_record_open(RECORD_DEVICE_INFO));
    std::string listing;
    device_info_query(
        device_info,
        [](const char* key, const char* value, bool, void* context) {
            *static_cast<std::string*>(context) += std::string(key) + "=" + value + "\n";
        },
        '_', &listing);
    rova_record_close(RECORD_DEVICE_INFO);
    // The newline closes the match, so a longer value with the same beginning would not pass.
    EXPECT_NE(listing.find("sl_nwp_firmware=1ab.2.11.1.4.0.0\n"), std::string::npos) << listing;
    EXPECT_NE(listing.find("sl_intercom_status=ok\n"), std::string::npos) << listing;
    // The list can be complete before the hook has returned from opening the channel, so its end
    // is awaited separately.
    ASSERT_TRUE(wait_for([&] { return rova_thread_get_state(hook) == RovaThreadStateStopped; }));
    rova_record_close(RECORD_SL_INFO);
}

} // namespace
