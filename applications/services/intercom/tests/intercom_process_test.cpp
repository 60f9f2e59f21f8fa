// The link against build/coprocessor in a process of its own, joined over
// its socket: the link comes up, records cross both ways, the co-processor's
// control socket drives its input side, and a co-processor that dies leaves
// the link in its timeout error.
#include "intercom/intercom.h"

#include "board/coprocessor_bridge.h"
#include "intercom/testing/control_client.h"
#include "board/testing/serial_test_support.h"
#include "rova/testing/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace {

constexpr uint32_t Generous = 10000;

struct Records {
    std::mutex mutex;
    std::vector<std::vector<uint8_t>> items;

    size_t count() {
        std::lock_guard lock(mutex);
        return items.size();
    }
    std::vector<uint8_t> at(size_t index) {
        std::lock_guard lock(mutex);
        return items.at(index);
    }
};

void mcu_keeps(const uint8_t* data, size_t size, void* context) {
    auto* records = static_cast<Records*>(context);
    std::lock_guard lock(records->mutex);
    records->items.emplace_back(data, data + size);
}

IntercomStatus state_of(Intercom* intercom) {
    uint8_t value = 0;
    rova_state_get(intercom_get_state(intercom), &value);
    return IntercomStatus(value);
}

TEST(IntercomProcessTest, LinksWithCoprocessorProcess) {
    serial_board_once();
    // A directory of its own: one named after the process id may be left
    // over from an earlier process that had the same id.
    char dir_template[] = "/tmp/ovrelta-coprocessor-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    const std::string dir = dir_template;
    struct Remover {
        const std::string& dir;
        ~Remover() {
            std::error_code ignored;
            std::filesystem::remove_all(dir, ignored);
        }
    } remover{dir};
    const std::string link_path = dir + "/link", control_path = dir + "/control";
    std::string control_option = "--control=unix:" + control_path;
    std::string state_dir = dir + "/state";
    const char* argv[] = {COPROCESSOR_EXE,        "--state",         state_dir.c_str(),
                          control_option.c_str(), link_path.c_str(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, COPROCESSOR_EXE, nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    // A failing check leaves no co-processor behind.
    struct Reaper {
        pid_t& pid;
        ~Reaper() {
            if(pid <= 0) return;
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    } reaper{pid};
    // Its control socket answers once its link socket listens.
    const std::string first = control_request(control_path, "link");
    ASSERT_EQ(first.rfind("ok linked=no", 0), 0u) << first;

    board::coprocessor_bridge_install(link_path);
    rova_thread_start(rova_thread_alloc_service("IntercomSrv", 2048, intercom_srv, nullptr));
    auto* intercom = static_cast<Intercom*>(rova_record_open(RECORD_INTERCOM));
    ASSERT_TRUE(wait_for([&] { return state_of(intercom) == IntercomStatusOk; }, Generous));

    // The co-processor sends Debug records back.
    Records debug, input;
    IntercomChannel* channel = intercom_channel_open(intercom, IntercomChannelIdDebug, mcu_keeps, &debug);
    intercom_channel_open(intercom, IntercomChannelIdInput, mcu_keeps, &input);
    std::vector<uint8_t> sent(1019);
    for(size_t i = 0; i < sent.size(); i++)
        sent[i] = uint8_t(i * 7);
    ASSERT_EQ(intercom_tx(channel, sent.data(), sent.size(), Generous), sent.size());
    ASSERT_TRUE(wait_for([&] { return debug.count() == 1; }, Generous));
    EXPECT_EQ(debug.at(0), sent);

    ASSERT_EQ(control_request(control_path, "button start press"), "ok");
    ASSERT_TRUE(wait_for([&] { return input.count() == 1; }, Generous));
    EXPECT_EQ(input.at(0), (std::vector<uint8_t>{0, 0, 2, 0}));
    std::string link = control_request(control_path, "link");
    EXPECT_EQ(link.rfind("ok linked=yes mcu_ready=0x0401 ", 0), 0u) << link;
    EXPECT_NE(link.find(" bad_frames=0 fault=None"), std::string::npos) << link;

    // Gone without a word: nobody holds CTS low, the next frame cannot leave.
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    pid = 0;
    intercom_tx(channel, sent.data(), 1, 100);
    EXPECT_TRUE(wait_for([&] { return state_of(intercom) == IntercomStatusErrorTimeout; }, Generous));
    EXPECT_EQ(debug.count(), 1u);
}

} // namespace
