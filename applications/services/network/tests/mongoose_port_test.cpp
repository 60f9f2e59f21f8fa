// The framework's port: the DNS server a manager gets, and the log-line
// head and body it writes.
#include "../mongoose_glue_internal.h"

#include "rova/testing/log_capture.h"
#include "rova_hal/rova_hal_random.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

uint32_t ipv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    const uint8_t bytes[4] = {a, b, c, d};
    uint32_t address;
    memcpy(&address, bytes, sizeof(address));
    return address;
}

TEST(MongoosePort, DnsUrlOfAnAddress) {
    EXPECT_EQ(mongoose_dns_url(0), MONGOOSE_DNS_DEFAULT_URL);
    EXPECT_EQ(mongoose_dns_url(ipv4(192, 168, 1, 1)), "udp://192.168.1.1:53");
    EXPECT_EQ(mongoose_dns_url(ipv4(255, 255, 255, 255)), "udp://255.255.255.255:53");
    EXPECT_EQ(std::string(MONGOOSE_DNS_DEFAULT_URL).rfind("udp://", 0), 0u);
}

// Applying again replaces the URL and closes the DNS connection of the old
// server, so the next lookup asks the new one; the framework's constant
// default is never freed (the sanitizer builds would catch it).
TEST(MongoosePort, ApplyReplacesServerAndClosesItsConnection) {
    struct mg_mgr mgr {};
    mgr.dns4.url = "udp://8.8.4.4:53"; // a constant, as the framework's default
    struct mg_connection old_dns {};
    mgr.dns4.c = &old_dns;

    LogCapture log;
    mongoose_dns_apply(&mgr, ipv4(192, 168, 1, 1));
    EXPECT_STREQ(mgr.dns4.url, "udp://192.168.1.1:53");
    EXPECT_EQ(mgr.dns4.c, nullptr);
    EXPECT_TRUE(old_dns.is_closing);

    struct mg_connection second_dns {};
    mgr.dns4.c = &second_dns;
    mongoose_dns_apply(&mgr, 0);
    EXPECT_STREQ(mgr.dns4.url, MONGOOSE_DNS_DEFAULT_URL);
    EXPECT_TRUE(second_dns.is_closing);
    EXPECT_EQ(mgr.dns4.c, nullptr);

    mongoose_dns_apply(&mgr, ipv4(10, 0, 2, 3));
    mongoose_dns_deinit(&mgr);
    EXPECT_STREQ(mgr.dns4.url, MONGOOSE_DNS_DEFAULT_URL);
    // The default after deinit is the constant: deinit again frees nothing.
    mongoose_dns_deinit(&mgr);
    EXPECT_STREQ(mgr.dns4.url, MONGOOSE_DNS_DEFAULT_URL);
    (void)log;
}

TEST(MongoosePort, InitTakesTheServerFromTheCell) {
    static MongooseDnsCell cell{ipv4(10, 0, 2, 3)};
    rova_record_create(RECORD_MONGOOSE_DNS, &cell);
    struct mg_mgr mgr {};
    mongoose_dns_init(&mgr);
    EXPECT_STREQ(mgr.dns4.url, "udp://10.0.2.3:53");
    cell.store(0);
    mongoose_dns_init(&mgr);
    EXPECT_STREQ(mgr.dns4.url, MONGOOSE_DNS_DEFAULT_URL);
    mongoose_dns_deinit(&mgr);
    rova_record_destroy(RECORD_MONGOOSE_DNS);
}

TEST(MongoosePort, NullManagerStops) {
    EXPECT_DEATH(mongoose_dns_apply(nullptr, 0), "");
    EXPECT_DEATH(mongoose_dns_init(nullptr), "");
    EXPECT_DEATH(mongoose_dns_deinit(nullptr), "");
}

TEST(MongoosePort, LogLineHeadPerLevel) {
    struct Case {
        int level;
        const char* head;
    };
    const Case cases[] = {
        {1, "42 \033[0;31m[E][Mongoose] \033[0mmg_connect:17 "},
        {2, "42 \033[0;32m[I][Mongoose] \033[0mmg_connect:17 "},
        {3, "42 \033[0;34m[D][Mongoose] \033[0mmg_connect:17 "},
        {4, "42 \033[0;35m[T][Mongoose] \033[0mmg_connect:17 "},
        {0, "42 \033[0m[ ][Mongoose] \033[0mmg_connect:17 "},
        {5, "42 \033[0m[ ][Mongoose] \033[0mmg_connect:17 "},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.level);
        EXPECT_EQ(mg_log_prefix_text(42, c.level, "mg_connect", 17), c.head);
    }
}

// The framework's lines go to the log handlers whatever the log level.
TEST(MongoosePort, LogLinesBypassTheLevelFilter) {
    mg_init_early();
    EXPECT_EQ(mg_log_level, MG_LL_INFO);
    RovaLogLevel level = rova_log_get_level();
    rova_log_set_level(RovaLogLevelNone);
    LogCapture log;
    MG_ERROR(("failed %d times", 3));
    rova_log_set_level(level);
    const std::string text = log.text();
    EXPECT_NE(text.find("\033[0;31m[E][Mongoose] \033[0m"), std::string::npos) << text;
    EXPECT_NE(text.find("failed 3 times\r\n"), std::string::npos) << text;
}

TEST(MongoosePort, ClockAndRandomSource) {
    rova_hal_random_init();
    const uint64_t start = mg_millis();
    rova_delay_ms(5);
    EXPECT_GE(mg_millis() - start, 5u);
    uint8_t buffer[37] = {};
    EXPECT_TRUE(mg_random(buffer, sizeof(buffer)));
    uint8_t zero[37] = {};
    EXPECT_NE(memcmp(buffer, zero, sizeof(buffer)), 0);
}

} // namespace
