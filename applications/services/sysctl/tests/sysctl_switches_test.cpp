// The system switches on a card of the test's own: what the file holds
// after the start-up hook, the NVM Debug flag following it, the "sysctl"
// rows, and a reader that comes before the hook. Each case runs in a
// process of its own (the switches are loaded once).
#include "sysctl/sysctl.h"

#include "cli/cli_registry.h"
#include "cli/testing/command_output.h"
#include "rova_hal/rova_hal_nvm.h"
#include "storage/testing/storage_test_support.h"
#include "rova/testing/test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

// Checks that the getters, the NVM debug flag and the settings file agree after start-up and after
// commands. A case sets the flag or writes the file first and then calls sysctl_on_system_start,
// because the load reads both at that moment. The fixture brings up storage before that call, as
// the hook opens the storage record. The last case turns the order round and starts a reader
// before the hook.
extern "C" void cli_command_sysctl(PipeSide* pipe, RovaString* args, void* context);

namespace {

using testing::HasSubstr;

// No leading slash: this path is read through the test card, while the storage calls below take
// the absolute form.
constexpr const char* SettingsFile = "ext/apps_data/sysctl/settings.json";

class SysctlSwitches : public testing::Test {
  protected:
    void SetUp() override {
        storage_ = std::make_unique<storage_test::StorageService>();
        // The debug row refreshes the main registry's debug commands.
        rova_record_create(RECORD_CLI, cli_registry_alloc());
    }

    void write_settings(const std::string& json) {
        ASSERT_EQ(storage_common_mkdir(storage_->storage(), "/ext/apps_data"), FSE_OK);
        ASSERT_EQ(storage_common_mkdir(storage_->storage(), "/ext/apps_data/sysctl"), FSE_OK);
        ASSERT_TRUE(storage_test::write_file(storage_->storage(), "/ext/apps_data/sysctl/settings.json", json));
    }

    // Reads the file past the getters, so a value held only in memory is noticed.
    std::string stored() {
        return storage_->card().read(SettingsFile);
    }

    std::unique_ptr<storage_test::StorageService> storage_;
};

TEST_F(SysctlSwitches, FileWithoutDebugKeepsTheNvmFlagAndOutOfRangeValuesFallBack) {
    rova_hal_nvm_set_flag(RovaHalNvmFlagDebug);
    // debug_enabled is absent, so debug_default supplies true from the flag. Level 7 lies outside
    // 0 to 3 and becomes the default 0, while mode 2 is the top of its range and stays.
    write_settings("{\"version\":1,\"values\":{\"cli_wifi_enabled\":true,\"websrv_accesslog_level\":7,"
                   "\"ui_debug_mode\":2}}");
    sysctl_on_system_start();
    EXPECT_TRUE(rova_hal_nvm_is_flag_set(RovaHalNvmFlagDebug));
    EXPECT_TRUE(sysctl_get_debug_enabled());
    EXPECT_TRUE(sysctl_get_cli_wifi_enabled());
    EXPECT_EQ(sysctl_get_websrv_accesslog_level(), 0);
    EXPECT_EQ(sysctl_get_ui_debug_mode(), 2);
    // No setter has run, so the start-up itself must have written the completed values back.
    EXPECT_THAT(stored(), HasSubstr("\"debug_enabled\":\ttrue"));
    EXPECT_THAT(stored(), HasSubstr("\"websrv_accesslog_level\":\t0"));
}

TEST_F(SysctlSwitches, StoredDebugOffClearsTheNvmFlag) {
    rova_hal_nvm_set_flag(RovaHalNvmFlagDebug);
    // The stored false wins over the set flag, because debug_default serves only when the member
    // is absent.
    write_settings("{\"version\":1,\"values\":{\"debug_enabled\":false}}");
    sysctl_on_system_start();
    EXPECT_FALSE(rova_hal_nvm_is_flag_set(RovaHalNvmFlagDebug));
}

TEST_F(SysctlSwitches, CommandRowsChangeAndStoreTheSwitches) {
    // With no settings file, the cleared flag makes debug start off, which the first expected list
    // relies on.
    rova_hal_nvm_reset_flag(RovaHalNvmFlagDebug);
    sysctl_on_system_start();
    const std::string list = "Usage:\r\nsysctl <cmd>\r\nCmd list:\r\n"
                             "\tdebug - enable/disable debug mode\r\n"
                             "\tui_debug - configure UI debug overlay (0/1/2: off/main layer/all layers)\r\n"
                             "\tcli_wifi_enabled - enable/disable CLI access over WiFi\r\n"
                             "\twebsrv_accesslog_level - web server access log verbosity (0-3)\r\n";
    struct Case {
        const char* line;
        std::string printed;
    };
    // The rows run in order on one state. storage_bkp_unlock prints the list until debug 1 has run
    // and works after it. Numbers must be whole, so 2x is refused but 03 counts as 3, and blanks
    // alone count as a missing argument.
    const Case cases[] = {
        {"", list},
        {"bogus 1", list},
        {"storage_bkp_unlock 1", list},
        {"websrv_accesslog_level 4",
         "websrv_accesslog_level: illegal option -- 4\r\nusage: websrv_accesslog_level <0|1|2|3>"},
        {"websrv_accesslog_level 2x",
         "websrv_accesslog_level: illegal option -- 2x\r\nusage: websrv_accesslog_level <0|1|2|3>"},
        {"websrv_accesslog_level -1",
         "websrv_accesslog_level: illegal option -- -1\r\nusage: websrv_accesslog_level <0|1|2|3>"},
        {"websrv_accesslog_level 03", "Web server access log level set to 3."},
        {"websrv_accesslog_level 2", "Web server access log level set to 2."},
        {"ui_debug 3", "ui_debug: illegal option -- 3\r\nusage: ui_debug <0|1|2>"},
        {"ui_debug 1", "UI debug overlay enabled for main layer. Restart device for changes to take effect."},
        {"cli_wifi_enabled 1", "CLI over WiFi enabled."},
        {"debug yes", "debug: illegal option -- yes\r\nusage: debug <1|0>"},
        {"debug", "usage: debug <1|0>"},
        {"ui_debug   ", "usage: ui_debug <0|1|2>"},
        {"debug 1", "Debug enabled."},
        {"storage_bkp_unlock 1", "Backup storage unlocked."},
        {"storage_bkp_unlock 0", "Backup storage locked."},
    };
    for(const Case& c : cases) {
        EXPECT_EQ(cli_command_output(cli_command_sysctl, c.line), c.printed) << c.line;
    }
    EXPECT_EQ(sysctl_get_websrv_accesslog_level(), 2);
    EXPECT_EQ(sysctl_get_ui_debug_mode(), 1);
    EXPECT_TRUE(sysctl_get_cli_wifi_enabled());
    EXPECT_TRUE(rova_hal_nvm_is_flag_set(RovaHalNvmFlagDebug));
    EXPECT_THAT(cli_command_output(cli_command_sysctl, ""), HasSubstr("\tstorage_bkp_unlock - "));
    const std::string file = stored();
    EXPECT_THAT(file, HasSubstr("\"websrv_accesslog_level\":\t2"));
    EXPECT_THAT(file, HasSubstr("\"ui_debug_mode\":\t1"));
    EXPECT_THAT(file, HasSubstr("\"cli_wifi_enabled\":\ttrue"));
    EXPECT_THAT(file, HasSubstr("\"debug_enabled\":\ttrue"));
}

TEST_F(SysctlSwitches, ReaderBeforeTheHookWaitsForTheStoredValue) {
    write_settings("{\"version\":1,\"values\":{\"ui_debug_mode\":2}}");
    // -1 is no valid mode, so it shows that the reader has not returned yet.
    std::atomic<int> mode{-1};
    Worker early([&] { mode = sysctl_get_ui_debug_mode(); });
    // Has to hold before the hook runs; otherwise the reader might start late and not wait at all.
    ASSERT_TRUE(early.wait_blocked());
    EXPECT_EQ(mode, -1);
    sysctl_on_system_start();
    ASSERT_TRUE(early.wait_finished());
    // 2 comes from the file; the default 0 would mean the reader got in before the load.
    EXPECT_EQ(mode, 2);
}

} // namespace
