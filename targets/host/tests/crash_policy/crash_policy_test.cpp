// The crash policy through a real reset: the probe crashes, and either the
// board re-executes it with the same state directory (the NVM record keeps
// the fault data across), or the core halts.
#include "cmsis/cmsis_host_cpu.h"
#include "board/testing/temporary_state_dir.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/wait.h>

#include <string>

namespace {

struct ProbeRun {
    int status;
    std::string output;
};

ProbeRun run_probe(const std::string& state, const char* mode) {
    std::string command = std::string(CRASH_POLICY_PROBE) + " " + state + " " + mode + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ProbeRun run{-1, ""};
    char buffer[512];
    size_t n;
    while((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        run.output.append(buffer, n);
    int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

} // namespace

TEST(CrashPolicy, WithoutDebugFlagTheDeviceRebootsAndKeepsTheFaultData) {
    TemporaryStateDir state;
    ProbeRun run = run_probe(state.dir(), "crash");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("[CRASH][main] probe crash"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("\r\nRebooting system.\r\n"), std::string::npos);
    // The restarted image found the message's place in the image.
    size_t at = run.output.find("fault data ");
    ASSERT_NE(at, std::string::npos) << run.output;
    EXPECT_NE(std::stoul(run.output.substr(at + 11)), 0u);
    EXPECT_NE(run.output.find("fault text probe crash\n"), std::string::npos) << run.output;
}

// A message outside the image (formatted at run time) leaves no address
// worth keeping: the fault data names the constant "Check serial logs".
TEST(CrashPolicy, AMessageOutsideTheImageIsKeptAsCheckSerialLogs) {
    TemporaryStateDir state;
    ProbeRun run = run_probe(state.dir(), "heap-crash");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("probe crash on the heap"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("\r\nRebooting system.\r\n"), std::string::npos);
    EXPECT_NE(run.output.find("fault text Check serial logs\n"), std::string::npos) << run.output;
}

// A debugger attached makes the core halt on its breakpoint, though the NVM
// Debug flag is clear and would otherwise reboot.
TEST(CrashPolicy, WithADebuggerAttachedTheCoreHaltsAtABreakpoint) {
    TemporaryStateDir state;
    ProbeRun run = run_probe(state.dir(), "traced-crash");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("System halted. Connect debugger for more info"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("stopped at a breakpoint"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("Rebooting system."), std::string::npos) << run.output;
}

TEST(CrashPolicy, WithTheDebugFlagSetTheCoreHalts) {
    TemporaryStateDir state;
    ProbeRun run = run_probe(state.dir(), "debug-crash");
    EXPECT_EQ(run.status, CMSIS_HOST_EXIT_HALTED) << run.output;
    EXPECT_NE(run.output.find("System halted. Connect debugger for more info"), std::string::npos);
    EXPECT_EQ(run.output.find("fault data"), std::string::npos);
}
