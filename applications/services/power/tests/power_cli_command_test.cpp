// The "power" command run from a shell over a pipe, against the power
// service on the charger model with storage on a temporary card (one case
// per process).
#include "power_cli/power_cli.h"
#include "power/power_service.h"

#include "chips/testing/i2c_test_support.h"
#include "cli/testing/shell_harness.h"
#include "storage/testing/storage_test_support.h"
#include "rova/testing/test_support.h"

#include <cctype>
#include <memory>
#include <string>

namespace {

// The leading line break is part of the prompt, so run() strips it too and a command that prints
// nothing yields an empty string.
const std::string kPrompt = "\r\n>: ";

// Runs the command along its whole path: a line typed into the shell reaches power_cli_command,
// which asks the real service, which programs the charger model. Tests compare the printed text
// and then the model's registers, so a command that prints correctly but changes nothing still
// fails.
class PowerCliTest : public I2cBusTest {
  protected:
    void SetUp() override {
        I2cBusTest::SetUp();
        // Set before the service thread starts, so that its first tick already reads a battery
        // giving 100 mA; the info case expects exactly these values.
        chip.set_battery(true, 3700, -100);
        // The real service first: the storage stand-in then uses its record.
        RovaThread* thread = rova_thread_alloc_ex("PowerSrv", 8192, power_srv_app, nullptr);
        // The settings file read by ValuesInRangeReachTheCharger lies in a folder of this name.
        rova_thread_set_appid(thread, "power_srv");
        rova_thread_start(thread);
        // The service creates its record on its own thread, so the start call alone does not prove
        // it exists. Storage must not be set up earlier, or it would find no power record to use.
        ASSERT_TRUE(wait_for([] { return rova_record_exists(RECORD_POWER); }));
        storage = std::make_unique<storage_test::StorageService>();
        registry = cli_registry_alloc();
        cli_registry_add_command_ex(registry, "power", CliCommandFlagDefault, power_cli_command, nullptr, 2048);
        shell = std::make_unique<ShellHarness>(registry);
        shell->wait_ready();
    }
    void TearDown() override {
        // The shell goes first because it was built on the registry, which is freed on the next
        // line.
        shell.reset();
        cli_registry_free(registry);
    }
    // Types the line; the output up to the next prompt, without the echo.
    std::string run(const std::string& line) {
        // The carriage return acts as the Enter key.
        shell->type(line + "\r");
        std::string out = shell->wait_for_text(kPrompt);
        // The echo is the line plus "\r\n". For "power ch 0" that is 10 + 2 = 12 characters cut
        // from the front, and the prompt is cut from the end.
        const size_t echo = line.size() + 2;
        return out.substr(echo, out.size() - echo - kPrompt.size());
    }
    // Reads the charge enable bit from the chip model, not the service's own flag, to see what
    // really reached the charger.
    bool charge_enabled_bit() {
        return chip.reg(0x0F) & 0x20;
    }

    Bq25798Model& chip = host_chips_bq25798();
    std::unique_ptr<storage_test::StorageService> storage;
    FakeLoader loader;
    CliRegistry* registry = nullptr;
    std::unique_ptr<ShellHarness> shell;
};

// Compared as a whole, so a new subcommand or a changed wording must be repeated here. The last
// line break belongs to this text; the prompt adds its own after it.
const std::string usage = "Usage:\r\n"
                          "power <cmd> <args>\r\n"
                          "Cmd list:\r\n"
                          "\tinfo\t - power information\r\n"
                          "\toff\t - shutdown power\r\n"
                          "\treboot\t - reboot\r\n"
                          "\tboot\t - reboot to DFU bootloader\r\n"
                          "\tch\t - charge on/off\r\n"
                          "\tch_current\t - charge current limit\r\n"
                          "\tch_limit\t - charge percentage limit\r\n"
                          "\tpd_info\t - USB PD info\r\n"
                          "\tpd_set\t - Request USB PD profile\r\n";

TEST_F(PowerCliTest, BadWordsAndValuesPrintTheirUsageAndChangeNothing) {
    struct Case {
        const char* line;
        std::string expected;
    };
    // Numeric cases sit just outside their range where possible, such as 1501 mA against a maximum
    // of 1500. A word of the command that is known but lacks its value prints the usage alone,
    // without the "illegal option" line.
    const Case cases[] = {
        {"power", usage},
        {"power nonsense", usage},
        {"power pd_list", ""},
        {"power boot", "usage: power boot <u5|917>"},
        {"power reboot later", "power reboot: illegal option -- later\r\nusage: power reboot <sw|hw|u5|917>"},
        {"power ch 2", "power ch: illegal option -- 2\r\nusage: power ch <1|0>"},
        {"power ch -1", "power ch: illegal option -- -1\r\nusage: power ch <1|0>"},
        {"power ch", "usage: power ch <1|0>"},
        {"power ch_current 0", "power ch_current: illegal option -- 0\r\nusage: power ch_current <ma>"},
        {"power ch_current 1501", "power ch_current: illegal option -- 1501\r\nusage: power ch_current <ma>"},
        {"power pd_set 20001", "power pd_set: illegal option -- 20001\r\nusage: power pd_set <mv>"},
        {"power ch_limit 40", "power ch_limit: illegal option -- 40\r\nusage: power ch_limit <percentage>"
                              "\r\n    percentage: 50..100 (enable debug to extend range)"},
    };
    for(const auto& c : cases)
        EXPECT_EQ(run(c.line), c.expected) << c.line;
    // Charging is still on and the current still at its start value, so none of the refused "ch"
    // and "ch_current" lines got through.
    EXPECT_TRUE(charge_enabled_bit());
    EXPECT_EQ(chip.reg16(0x03), 150); // 1500 mA as the service set it
}

TEST_F(PowerCliTest, ValuesInRangeReachTheCharger) {
    // Charging is on from the start, so it is switched off first; otherwise the "on" check would
    // pass without the command doing anything.
    EXPECT_EQ(run("power ch 0"), "");
    EXPECT_FALSE(charge_enabled_bit());
    EXPECT_EQ(run("power ch 1"), "");
    EXPECT_TRUE(charge_enabled_bit());
    EXPECT_EQ(run("power ch_current 1000"), "");
    // The register counts in steps of 10 mA: 1000 / 10 = 100.
    EXPECT_EQ(chip.reg16(0x03), 100);
    EXPECT_EQ(run("power ch_limit 60"), "");
    std::string saved = storage->card().read("ext/apps_data/power_srv/settings.json");
    // White space is dropped so that the check does not depend on how the JSON is laid out. The
    // file is read right after the prompt, so the limit must be saved by the time the command
    // ends.
    std::erase_if(saved, [](char c) { return isspace(static_cast<unsigned char>(c)); });
    EXPECT_NE(saved.find("\"charge_limit\":60"), std::string::npos) << saved;
    // The co-processor-only reboot hands the prompt back.
    EXPECT_EQ(run("power reboot 917"), "");
}

TEST_F(PowerCliTest, InfoShowsTheSnapshotAsProperties) {
    // Three bits are set in the two bytes, and three of the faults below read 1; IBAT_REG stands
    // for the clear ones.
    chip.set_faults(0x41, 0x04);
    Power* power = static_cast<Power*>(rova_record_open(RECORD_POWER));
    // A tick has read the charger once the battery voltage is in.
    ASSERT_TRUE(wait_for([&] {
        // Waiting for the voltage alone is not enough: a tick may have run before set_faults,
        // leaving the old fault bytes in the snapshot.
        PowerInfo info;
        power_get_info(power, &info);
        return info.voltage_battery > 0 && info.debug.charger_fault.data[0] == 0x41;
    }));
    rova_record_close(RECORD_POWER);
    const std::string out = run("power info");
    // Each row is searched for on its own, so rows not listed here may change freely. The 37.8C is
    // what the battery model gives for an NTC reading of 50 %.
    for(const char* line : {
            "state                         : discharging\r\n",
            "BAT.voltage                   : 3700 mV\r\n",
            "BAT.current                   : -100 mA\r\n",
            "BAT.NTC                       : 37.8C\r\n",
            "charger.level_limit           : 100%\r\n",
            "charger.current_limit         : 1500 mA\r\n",
            "charger.fault_raw             : 41, 04\r\n",
            "charger.fault.IBAT_REG        : 0\r\n",
            "charger.fault.VBUS_OVP        : 1\r\n",
            "charger.fault.VAC1_OVP        : 1\r\n",
            "charger.fault.THERM_SHUT      : 1\r\n",
        })
        EXPECT_NE(out.find(line), std::string::npos) << line << out;
    // No charger has offered its supplies in this case, so the list is empty.
    const std::string pd = run("power pd_info");
    EXPECT_NE(pd.find("PD.capabilities_number        : 0\r\n"), std::string::npos) << pd;
}

} // namespace
