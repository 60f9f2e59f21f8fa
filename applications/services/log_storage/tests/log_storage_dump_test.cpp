// Log storage against the storage service and the board's USART2: what a
// dump holds of both logs, how it fails, the co-processor capture's suspend
// and resume, overruns while the service is busy, and the "log_dump"
// command.
#include "log_storage/log_storage.h"

#include "device_info/device_info.h"

#include "coprocessor/coprocessor.h"
#include "coprocessor/coprocessor_debug_log.h"

#include "rova/testing/log_capture.h"
#include "cli/testing/shell_harness.h"
#include "storage/testing/storage_test_support.h"
#include "board/testing/serial_test_support.h"

#include <string>

using namespace storage_test;

namespace {

constexpr uint8_t kUsart2 = 1;
// Repeats the text of the service's internal constants, so a change to a header there needs the
// same change here.
const std::string kLocalHeader = "\r\n[------ STM32U5 ------]\r\n";
const std::string kRemoteHeader = "\r\n[------ SiWG917 ------]\r\n";

struct Sections {
    std::string device_info;
    std::string local;
    std::string remote;
};

// Runs the real service on its own thread for each test, on top of a storage service. TearDown
// gives back the record but does not join the thread, since no request ends the service's event
// loop.
class LogStorageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        serial_board_once();
        thread = rova_thread_alloc_ex("LogStorageSrv", 8192, log_storage_srv, nullptr);
        rova_thread_set_appid(thread, "log_storage");
        rova_thread_start(thread);
        // Waits for the record, which the service creates after its setup, so the tests start with
        // capture in place.
        log_storage = static_cast<LogStorage*>(rova_record_open(RECORD_LOG_STORAGE));
    }
    void TearDown() override {
        rova_record_close(RECORD_LOG_STORAGE);
    }

    // The dump's three sections; fails the test when a header is missing.
    Sections dump_sections(const char* path = nullptr) {
        EXPECT_TRUE(log_storage_dump(log_storage, path));
        // The card is addressed without the leading slash: "/ext/flood.txt" is read as
        // "ext/flood.txt".
        std::string text = service.card().read(std::string(path ? path + 1 : "ext/log.txt"));
        Sections sections;
        const std::string head = "[------ Device Info ------]\r\n";
        size_t local = text.find(kLocalHeader);
        size_t remote = text.find(kRemoteHeader);
        if(text.rfind(head, 0) != 0 || local == std::string::npos || remote == std::string::npos) {
            ADD_FAILURE() << "not a dump: " << ShellHarness::escaped(text.substr(0, 200));
            return sections;
        }
        // Each section is what lies between the end of one header and the start of the next. The
        // first header is 29 bytes long, so the device info starts at byte 29.
        sections.device_info = text.substr(head.size(), local - head.size());
        sections.local = text.substr(local + kLocalHeader.size(), remote - local - kLocalHeader.size());
        sections.remote = text.substr(remote + kRemoteHeader.size());
        return sections;
    }
    // Plays the co-processor's side of the wire: the bytes arrive at the service through its
    // USART2 receive callback.
    static void coprocessor_says(const std::string& text) {
        host_serial_peer_write(kUsart2, reinterpret_cast<const uint8_t*>(text.data()), text.size(), 1000);
    }

    StorageService service;
    RovaThread* thread = nullptr;
    LogStorage* log_storage = nullptr;
};

// Three dumps in a row show that the rings are kept between dumps and that text without a line end
// is held back until it is complete.
TEST_F(LogStorageTest, DumpHoldsDeviceInfoAndCompleteLines) {
    Sections first = dump_sections();
    ASSERT_FALSE(first.device_info.empty());
    // "key: value" lines, keys joined with '_'.
    EXPECT_EQ(first.device_info.substr(first.device_info.size() - 2), "\r\n");
    EXPECT_NE(first.device_info.find("_"), std::string::npos);
    EXPECT_NE(first.device_info.find(": "), std::string::npos);
    // The co-processor has sent nothing, so the section is empty, yet its header is still there.
    EXPECT_EQ(first.remote, "");

    ROVA_LOG_I("LogTest", "first line");
    // Captured into the ring like any text, but the snapshot ends at the last line feed, before
    // these bytes.
    rova_log_puts("no line end yet");
    Sections second = dump_sections();
    EXPECT_NE(second.local.find("[I][LogTest] \033[0mfirst line\r\n"), std::string::npos)
        << ShellHarness::escaped(second.local);
    EXPECT_EQ(second.local.find("no line end yet"), std::string::npos);
    // The first dump's own report is there as well.
    EXPECT_NE(second.local.find("[LogStorage] \033[0mLog dump saved to /ext/log.txt\r\n"), std::string::npos);

    // Now a line feed follows the partial text, so the next snapshot reaches past it.
    rova_log_puts("\r\n");
    Sections third = dump_sections("/ext/other.txt");
    EXPECT_NE(third.local.find("no line end yet"), std::string::npos);
    EXPECT_EQ(third.local.substr(third.local.size() - 2), "\r\n");
}

// A segment standing in for those the services register (device name,
// co-processor facts).
void later_segment(PropertyValueCallback out, char separator, void*, void* out_context) {
    // Built with the separator the caller passes in: '_' gives "sl_nwp_firmware", the key the test
    // below looks for.
    const std::string key = std::string("sl") + separator + "nwp" + separator + "firmware";
    out("name", "Desk lamp", false, out_context);
    out(key.c_str(), "2.1.0", true, out_context);
}

void collect(const char* key, const char* value, bool, void* context) {
    *static_cast<std::string*>(context) += std::string(key) + ": " + value + "\r\n";
}

TEST_F(LogStorageTest, DumpListsWhatTheDeviceInfoRegistryReports) {
    // Before the registry's start-up hook: the MCU's own properties.
    const std::string early = dump_sections().device_info;
    // The first dump has to come before this call, since it needs the state without a registry
    // record.
    device_info_on_system_start();
    auto* info = static_cast<DeviceInfo*>(rova_record_open(RECORD_DEVICE_INFO));
    device_info_register_segment(info, later_segment, nullptr);
    std::string expected;
    // Uses the service's separator and line format, so the result can be compared with the dump
    // byte for byte.
    device_info_query(info, collect, '_', &expected);
    rova_record_close(RECORD_DEVICE_INFO);

    const std::string shown = dump_sections().device_info;
    EXPECT_EQ(shown, expected);
    // The registry lists the MCU's own properties first, so the early section must be the exact
    // beginning of the full one.
    EXPECT_EQ(shown.rfind(early, 0), 0u) << ShellHarness::escaped(shown);
    EXPECT_NE(shown.find("\r\nname: Desk lamp\r\nsl_nwp_firmware: 2.1.0\r\n"), std::string::npos)
        << ShellHarness::escaped(shown);
}

TEST_F(LogStorageTest, LongLogKeepsTheNewestWholeLines) {
    // Each line plus the previous dump's own report fits in the stream
    // buffer, and each dump drains it: nothing overruns however late the
    // service thread runs on a loaded machine.
    const std::string filler(100, '.');
    for(int i = 0; i < 100; i++) {
        ROVA_LOG_I("LogFlood", "flood %03d %s", i, filler.c_str());
        // Dumping after each line keeps the stream from filling up. It also adds a report line per
        // round, which helps to push the ring past its size.
        ASSERT_TRUE(log_storage_dump(log_storage, "/ext/flood.txt"));
    }
    std::string local = dump_sections().local;
    EXPECT_LE(local.size(), 16384u);
    // Up to one cut line may be missing at either end. Allowing 230 bytes for each gives a lower
    // bound of 16384 - 460 = 15924.
    EXPECT_GT(local.size(), 16384u - 2 * 230u);
    // A log line starts with digits, so a digit here shows that the section begins at a line start
    // and not in the middle of a cut line.
    EXPECT_TRUE(local[0] >= '0' && local[0] <= '9') << ShellHarness::escaped(local.substr(0, 80));
    // The oldest line must have been overwritten, which proves that the ring did wrap.
    EXPECT_EQ(local.find("flood 000"), std::string::npos);
    EXPECT_NE(local.find("flood 099 " + filler + "\r\n"), std::string::npos);
    EXPECT_EQ(local.substr(local.size() - 2), "\r\n");
}

TEST_F(LogStorageTest, DumpThatCannotOpenItsFileFails) {
    LogCapture log;
    // The directory does not exist. The dump gives up at the open, before it drains or writes
    // anything.
    EXPECT_FALSE(log_storage_dump(log_storage, "/ext/missing/x.txt"));
    EXPECT_NE(log.text().find("[E][LogStorage] \033[0mFailed to open file /ext/missing/x.txt\r\n"), std::string::npos);
    EXPECT_FALSE(log_storage_dump(log_storage, "/bkp/log.txt"));
    EXPECT_FALSE(log_storage_dump(log_storage, "/etc/passwd"));
    EXPECT_FALSE(service.card().exists("bkp/log.txt"));
    // Nothing was consumed: a good dump afterwards has the lines.
    ROVA_LOG_I("LogTest", "still kept");
    EXPECT_NE(dump_sections().local.find("still kept\r\n"), std::string::npos);
}

TEST_F(LogStorageTest, RemoteCaptureFollowsSuspendAndResume) {
    coprocessor_says("917 boot\r\n917 half");
    // The half line is left out of the file, but this dump has drained it into the ring, where it
    // stays through the suspension.
    EXPECT_EQ(dump_sections().remote, "917 boot\r\n");

    log_storage_suspend_remote(log_storage);
    // The port is free for another user meanwhile.
    RovaHalSerialHandle* port = rova_hal_serial_control_acquire(RovaHalSerialIdUsart2);
    // Succeeds only if the suspend really released the port before it returned.
    ASSERT_NE(port, nullptr);
    rova_hal_serial_init(port, 115200);
    rova_hal_serial_control_release(port);
    coprocessor_says(" lost\r\nwhile suspended\r\n");
    // The second suspend and the second resume must both change nothing.
    log_storage_suspend_remote(log_storage);
    log_storage_resume_remote(log_storage);
    log_storage_resume_remote(log_storage);
    coprocessor_says("after resume\r\n");
    // The line cut by the suspension ends at the first line end after it.
    EXPECT_EQ(dump_sections().remote, "917 boot\r\n917 halfafter resume\r\n");
}

TEST_F(LogStorageTest, SimulatedCoprocessorWritesItsLogOnUsart2) {
    LogCapture log;
    Coprocessor::install();
    coprocessor_debug_log("Link up");
    // Far longer than one debug line may be, to make the co-processor's side cut it.
    coprocessor_debug_log("%s", std::string(400, 'w').c_str());
    // The line is paced like the real wire: wait until both lines are in.
    std::string remote;
    // Each round makes a full dump, which also drains the stream. As the ring is not consumed, the
    // last round sees everything sent so far. The pattern "ww\r\n" appears only when the second
    // line has ended.
    wait_for([&] {
        rova_delay_ms(20);
        remote = dump_sections().remote;
        return remote.find("ww\r\n") != std::string::npos;
    });
    size_t tag = remote.find(" [917] Link up\r\n");
    ASSERT_NE(tag, std::string::npos) << ShellHarness::escaped(remote);
    // The first character that is not a digit is the start of the tag, so nothing but a number
    // stands before it.
    EXPECT_EQ(remote.find_first_not_of("0123456789"), tag);
    // An over-long text is cut but keeps its line end.
    EXPECT_EQ(remote.substr(remote.size() - 4), "ww\r\n");
    // Both lines together stay below 288 bytes, less than the 400 characters passed in, so the
    // text was cut.
    EXPECT_LT(remote.size(), 256u + 32u);
    EXPECT_EQ(log.text().find("Remote log overrun occurred"), std::string::npos);
}

TEST_F(LogStorageTest, OverrunsWhileBusyAreReportedOnce) {
    // Holding the dump's file keeps the service waiting inside the dump.
    File* holder = storage_file_alloc(service.storage());
    ASSERT_TRUE(storage_file_open(holder, "/ext/log.txt", FSAM_WRITE, FSOM_CREATE_ALWAYS));
    LogCapture log;
    std::atomic<bool> dumped{false};
    Worker dumper([&] { dumped = log_storage_dump(log_storage, nullptr); });
    // Gives the dump time to reach the service and block on the file before the streams are
    // flooded.
    rova_delay_ms(50);
    // Each line is at least 31 bytes with its tag and line end, so ten lines make 310 or more and
    // overfill the 256-byte stream.
    for(int i = 0; i < 10; i++)
        ROVA_LOG_I("LogTest", "while busy %d", i);
    // 602 bytes against a stream of 256, so the remote side overruns as well.
    coprocessor_says(std::string(600, 'r') + "\r\n");
    // Lets the waiting dump open its file and go on to drain both streams, which is where the
    // warnings are logged.
    storage_file_free(holder);
    ASSERT_TRUE(dumper.wait_finished());
    EXPECT_TRUE(dumped);
    std::string text = log.text();
    EXPECT_NE(text.find("[W][LogStorage] \033[0mLocal log overrun occurred\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[W][LogStorage] \033[0mRemote log overrun occurred\r\n"), std::string::npos) << text;
    // Reported once per drain, not once per lost piece.
    size_t first = text.find("Local log overrun occurred");
    // The warning itself goes into a stream that was just emptied, so it fits and does not raise
    // the flag again.
    EXPECT_EQ(text.find("Local log overrun occurred", first + 1), std::string::npos);
}

TEST_F(LogStorageTest, LogDumpCommand) {
    FakeLoader loader;
    CliRegistry* registry = cli_registry_alloc();
    cli_registry_add_command_ex(registry, "log_dump", CliCommandFlagDefault, log_storage_cli_command_entry, nullptr,
                                2048);
    {
        // The inner scope ends the shell before the registry it uses is freed.
        ShellHarness shell(registry);
        shell.wait_ready();
        auto run = [&](const std::string& line) { return shell.run_line(line); };
        const std::string help = "Usage: log_dump [-h] [path]\r\n"
                                 "Dump captured logs to <path>, or /ext/log.txt if omitted.\r\n"
                                 "  -h, --help    Show this help message\r\n";
        // A second path is refused with a message and the help, and no dump is made.
        EXPECT_EQ(run("log_dump /ext/a.txt b"), "Unexpected argument: b\r\n" + help);
        EXPECT_EQ(run("log_dump -h /ext/a.txt"), help);
        EXPECT_EQ(run("log_dump /ext/a.txt --help"), help);
        // None of the three calls above may have written the file, although each names it or
        // starts with it.
        EXPECT_FALSE(service.card().exists("ext/a.txt"));

        EXPECT_EQ(run("log_dump"), "Log successfully saved to /ext/log.txt.\r\n");
        EXPECT_TRUE(service.card().exists("ext/log.txt"));
        EXPECT_EQ(run("log_dump /ext/a.txt"), "Log successfully saved to /ext/a.txt.\r\n");
        EXPECT_EQ(service.card().read("ext/a.txt").rfind("[------ Device Info ------]\r\n", 0), 0u);
        // The directory is missing, so the open fails and the command prints its failure text
        // instead of the path.
        EXPECT_EQ(run("log_dump /ext/none/a.txt"), "Failed to save log.\r\n");
    }
    cli_registry_free(registry);
}

} // namespace
