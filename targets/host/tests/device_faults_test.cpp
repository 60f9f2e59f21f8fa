// Real faults of build/ovrelta's process: each kind, on a firmware thread or
// inside an interrupt handler (the control socket's "cpu-fault"), or sent
// from outside with kill, ends in its fault text, the crash report and a
// reboot that keeps the fault data in the NVM record; with the NVM Debug
// flag set the core halts instead.
#include "device_process.h"

#include <signal.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

size_t count(const std::string& text, const std::string& what) {
    size_t found = 0;
    for(size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        found++;
    return found;
}

// The pieces appear in this order in `text`.
::testing::AssertionResult in_order(const std::string& text, const std::vector<std::string>& pieces) {
    size_t at = 0;
    for(const std::string& piece : pieces) {
        const size_t found = text.find(piece, at);
        if(found == std::string::npos)
            return ::testing::AssertionFailure() << "\"" << piece << "\" missing in order in:\n" << text;
        at = found + piece.size();
    }
    return ::testing::AssertionSuccess();
}

uint32_t word_at(const std::string& file, size_t offset) {
    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    uint32_t value = 0;
    if(bytes.size() >= offset + 4) memcpy(&value, bytes.data() + offset, 4);
    return value;
}

constexpr size_t NvmFaultDataOffset = 16;

class DeviceFaults : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "ovrelta-faults-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        scratch = pattern;
        state = (scratch / "state").string();
        control = (scratch / "control").string();
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(scratch, ignored);
    }
    // A whole firmware's boot: on a loaded machine it can take a while.
    bool booted(const DeviceProcess& device, size_t boots) {
        return eventually(
            [&] {
                return count(device.stderr_text(), "Startup complete") >= boots &&
                       control_request(control, "link").find(" mcu_intercom=Ok") != std::string::npos;
            },
            std::chrono::seconds(60));
    }

    // Raw output in a handler is dropped while a thread is in the middle of
    // a log line, the fault's report too: the faults come once the boot's
    // lines are out and the console has been still for half a second.
    static void wait_for_quiet(const DeviceProcess& device) {
        size_t before = device.stderr_text().size();
        for(int tries = 0; tries < 60; tries++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            const size_t now = device.stderr_text().size();
            if(now == before) return;
            before = now;
        }
    }

    fs::path scratch;
    std::string state;
    std::string control;
};

struct FaultCase {
    const char* name;
    // The control socket's command, or nothing for a kill -SEGV.
    const char* command;
    std::vector<std::string> console;
};

void PrintTo(const FaultCase& c, std::ostream* out) {
    *out << c.name;
}

// The console file gets the text without its colour codes.
const FaultCase fault_cases[] = {
    {"MemoryOnAThread",
     "cpu-fault memory Gui",
     {"Mem fault:\r\n - data access violation\r\n -- at 0x00000040\r\n -- NULL pointer dereference",
      "[CRASH][ISR MemMgmt] MemManage"}},
    {"BusErrorOnAThread",
     "cpu-fault bus TimersSrv",
     {"Bus fault:\r\n - precise data access\r\n -- at 0x", "[CRASH][ISR BusFault] BusFault"}},
    {"ArithmeticOnAThread",
     "cpu-fault arithmetic StorageSrv",
     {"Usage fault\r\n - division by zero\r\n", "[CRASH][ISR UsageFault] UsageFault"}},
    {"IllegalInstructionOnAThread",
     "cpu-fault instruction InputSrv",
     {"Usage fault\r\n - undefined instruction\r\n", "[CRASH][ISR UsageFault] UsageFault"}},
    {"MemoryInAnInterruptHandler",
     "cpu-fault memory isr",
     {"Mem fault:\r\n - data access violation\r\n -- at 0x00000040\r\n", "[CRASH][ISR MemMgmt] MemManage"}},
    // Sent from outside, the fault has no address.
    {"KillSegv", nullptr, {"Mem fault:\r\n - data access violation\r\n\r\n", "[CRASH][ISR MemMgmt] MemManage"}},
};

class DeviceFaultKinds : public DeviceFaults, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(DeviceFaultKinds, EndInTheFaultTextTheCrashReportAndAReboot) {
    const FaultCase& c = GetParam();
    DeviceProcess device(scratch.string(), {"--state", state, "--control=unix:" + control});
    ASSERT_TRUE(booted(device, 1)) << device.stderr_text();
    wait_for_quiet(device);
    const size_t before = device.stderr_text().size();
    if(c.command)
        ASSERT_EQ(control_request(control, c.command), "ok");
    else
        ASSERT_EQ(kill(device.pid(), SIGSEGV), 0);
    // The same process starts again, with the same state.
    ASSERT_TRUE(booted(device, 2)) << device.stderr_text();
    EXPECT_FALSE(device.wait_exit(std::chrono::milliseconds(0)));
    const std::string crash = device.stderr_text().substr(before);
    std::vector<std::string> expected = c.console;
    for(const char* piece :
        {"\r\n\tr0 : ", "\r\n\tlr : ", "\r\n\t heap watermark: ", "\r\nRebooting system.\r\n", "Startup complete"})
        expected.push_back(piece);
    EXPECT_TRUE(in_order(crash, expected));
    // A handler's report has no stack line.
    EXPECT_EQ(crash.find("stack watermark"), std::string::npos) << crash;
    // The crash message is a text of the image: its place is kept.
    EXPECT_NE(word_at(state + "/nvm.bin", NvmFaultDataOffset), 0u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, DeviceFaultKinds, ::testing::ValuesIn(fault_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Each message has its own place in the image, so the record tells the
// kinds apart after the reboot. A thread or kind the socket does not know
// is refused first.
TEST_F(DeviceFaults, TheFaultDataNamesTheFaultsMessage) {
    DeviceProcess device(scratch.string(), {"--state", state, "--control=unix:" + control});
    ASSERT_TRUE(booted(device, 1)) << device.stderr_text();
    EXPECT_EQ(control_request(control, "cpu-fault memory NoSuchThread"), "error no thread named \"NoSuchThread\"");
    EXPECT_EQ(control_request(control, "cpu-fault gravity Gui"),
              "error usage: cpu-fault memory|bus|arithmetic|instruction THREAD|isr");
    std::vector<uint32_t> kept;
    const char* commands[] = {"cpu-fault memory Gui", "cpu-fault bus Gui", "cpu-fault memory isr"};
    for(size_t n = 0; n < std::size(commands); n++) {
        ASSERT_EQ(control_request(control, commands[n]), "ok");
        ASSERT_TRUE(booted(device, n + 2)) << device.stderr_text();
        kept.push_back(word_at(state + "/nvm.bin", NvmFaultDataOffset));
    }
    EXPECT_NE(kept[0], kept[1]);
    EXPECT_EQ(kept[0], kept[2]);
}

TEST_F(DeviceFaults, WithTheDebugFlagTheCoreHalts) {
    // The NVM record as the backup SRAM keeps it: valid, version 2, Debug.
    fs::create_directories(state);
    const uint32_t record[7] = {0xB00B0005u, 2, 1u << 0, 0, 0, 0, 0};
    std::ofstream(state + "/nvm.bin", std::ios::binary).write(reinterpret_cast<const char*>(record), sizeof(record));
    DeviceProcess device(scratch.string(), {"--state", state, "--control=unix:" + control});
    ASSERT_TRUE(booted(device, 1)) << device.stderr_text();
    wait_for_quiet(device);
    ASSERT_EQ(control_request(control, "cpu-fault instruction Gui"), "ok");
    EXPECT_TRUE(eventually([&] { return device.stderr_text().find("System halted") != std::string::npos; }))
        << device.stderr_text();
    const std::string text = device.stderr_text();
    EXPECT_TRUE(in_order(text, {"Usage fault\r\n - undefined instruction\r\n", "[CRASH][ISR UsageFault] UsageFault",
                                "\r\nSystem halted. Connect debugger for more info\r\n"}));
    EXPECT_EQ(text.find("Rebooting system."), std::string::npos);
    // Halted, it waits for a debugger: neither a reboot nor an end.
    EXPECT_FALSE(device.wait_exit(std::chrono::milliseconds(500)));
    EXPECT_EQ(count(device.stderr_text(), "Startup complete"), 1u);
    EXPECT_EQ(word_at(state + "/nvm.bin", NvmFaultDataOffset), 0u);
}

} // namespace
