// The command's side of the CryptoBackup channel against a co-processor the
// test plays, on a manual clock: one that never answers, a read that stalls,
// and frames it should never send (outside a transfer, of another size, with
// an unknown command, with too much data), which must change nothing.
#include "../crypto_backup_client.h"

#include "cli/testing/command_output.h"
#include "intercom/intercom.h"
#include "rova/testing/log_capture.h"

#include "FreeRTOS.h"
#include "freertos/port_host.h"
#include "task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" void crypto_backup_client_command(PipeSide* pipe, RovaString* args, void* context);

struct Intercom {
    int unused;
};

namespace {

Intercom test_intercom;
std::atomic<IntercomRxCallback> channel_callback{nullptr};
std::atomic<void*> channel_context{nullptr};

// The peer: answers each request as it is sent, on the sender's thread (the
// command's waits then find the answer already there).
std::mutex peer_mutex;
std::function<void(const CryptoBackupEvent&)> peer;
std::vector<uint32_t> requests;

void deliver(const void* data, size_t size) {
    channel_callback.load()(static_cast<const uint8_t*>(data), size, channel_context.load());
}

void deliver(const CryptoBackupEvent& event) {
    deliver(&event, sizeof(event));
}

CryptoBackupEvent event_of(uint32_t cmd, uint32_t data_size = 0, uint8_t fill = 0) {
    CryptoBackupEvent event{};
    event.cmd = CryptoBackupCmd(cmd);
    event.data_size = data_size;
    memset(event.data, fill, sizeof(event.data));
    return event;
}

template <typename Condition> bool host_wait(Condition condition) {
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while(!condition()) {
        if(std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return true;
}

// One command run on a firmware thread of its own, the clock moved on in
// 5 ms steps whenever that thread waits, until it ends.
std::string run_on_manual_clock(const char* args) {
    struct Run {
        const char* args;
        std::string output;
        std::atomic<bool> done{false};
    } run{args, {}, {}};
    RovaThread* thread = rova_thread_alloc_ex(
        "crypto_backup", 4096,
        [](void* context) -> int32_t {
            auto* self = static_cast<Run*>(context);
            self->output = cli_command_output_here(crypto_backup_client_command, self->args);
            self->done = true;
            return 0;
        },
        &run);
    rova_thread_start(thread);
    auto task = static_cast<TaskHandle_t>(rova_thread_get_id(thread));
    const uint32_t limit = rova_get_tick() + 120000;
    while(!run.done && rova_get_tick() < limit) {
        std::this_thread::sleep_for(std::chrono::microseconds(20));
        if(!host_wait([&] { return run.done || eTaskGetState(task) == eBlocked; })) break;
        if(!run.done) vPortHostAdvanceClock(5);
    }
    EXPECT_TRUE(run.done);
    // Not joined: a join waits with delays. The process ends without
    // freeing its threads anyway.
    return run.output;
}

void set_peer(std::function<void(const CryptoBackupEvent&)> answer) {
    std::lock_guard lock(peer_mutex);
    peer = std::move(answer);
    requests.clear();
}

std::vector<uint32_t> requests_seen() {
    std::lock_guard lock(peer_mutex);
    return requests;
}

// Answers every request with Ask; a Read also with `read_bytes` of data in
// 512-byte pieces.
void acknowledging_peer(uint32_t read_bytes) {
    set_peer([read_bytes](const CryptoBackupEvent& request) {
        deliver(event_of(CryptoBackupCmdAsk));
        if(request.cmd != CryptoBackupCmdRead) return;
        for(uint32_t sent = 0; sent < read_bytes; sent += CRYPTO_BACKUP_EVENT_DATA_SIZE)
            deliver(event_of(CryptoBackupCmdRead, std::min<uint32_t>(512, read_bytes - sent), uint8_t(sent / 512)));
    });
}

const std::string InitTimeout = "\033[31mError: NWP initialization timeout\r\n\033[0m";

TEST(CryptoBackupPeerFaults, SilentPeerTimesOutEverySubcommand) {
    rova_record_create(RECORD_INTERCOM, &test_intercom);
    set_peer(nullptr);
    const uint32_t start = rova_get_tick();
    EXPECT_EQ(run_on_manual_clock("create"),
              InitTimeout + "\033[31mError: Failed to create to /bkp/crypto_backup.bin\r\n\033[0mRET: 1\r\n");
    const uint32_t waited = rova_get_tick() - start;
    EXPECT_GE(waited, 15000u);
    EXPECT_LT(waited, 15100u);
    EXPECT_EQ(requests_seen(), std::vector<uint32_t>{CryptoBackupCmdNwpInit});
    EXPECT_EQ(run_on_manual_clock("verify"), InitTimeout + "\033[31mError: Failed to read user data\r\n\033[0m"
                                                           "\033[31mError: Data verification failed to "
                                                           "/bkp/crypto_backup.bin\r\n\033[0mRET: 1\r\n");
}

TEST(CryptoBackupPeerFaults, StalledReadReportsProgressThenGivesUp) {
    rova_record_create(RECORD_INTERCOM, &test_intercom);
    acknowledging_peer(3 * 512);
    const std::string out = run_on_manual_clock("verify");
    // A progress line every 100 ms for 15 s, counting the time down (the
    // test's clock steps may stretch a step by a few milliseconds).
    size_t lines = 0;
    for(size_t at = out.find("\rProgress: 7%, timeout: "); at != std::string::npos;
        at = out.find("\rProgress: 7%, timeout: ", at + 1))
        lines++;
    EXPECT_GE(lines, 140u) << out.substr(0, 200);
    EXPECT_LE(lines, 150u);
    EXPECT_NE(out.find("\rProgress: 7%, timeout: 14 s "), std::string::npos);
    EXPECT_NE(out.find("\rProgress: 7%, timeout: 0 s "), std::string::npos);
    EXPECT_TRUE(out.ends_with("\033[31mError: Failed to receive all data, received only 1536 bytes\r\n\033[0m"
                              "\033[31mError: Failed to read user data\r\n\033[0m"
                              "\033[31mError: Data verification failed to /bkp/crypto_backup.bin\r\n\033[0mRET: 1\r\n"))
        << out.substr(out.size() - 300);
    // The session is closed even so.
    EXPECT_EQ(requests_seen(),
              (std::vector<uint32_t>{CryptoBackupCmdNwpInit, CryptoBackupCmdRead, CryptoBackupCmdNwpDeinit}));
}

TEST(CryptoBackupPeerFaults, UnexpectedFramesChangeNothing) {
    LogCapture log;
    rova_record_create(RECORD_INTERCOM, &test_intercom);
    // A first transfer binds the channel.
    acknowledging_peer(CRYPTO_BACKUP_USER_DATA_SIZE);
    CryptoBackupArea area{};
    ASSERT_TRUE(crypto_backup_read_area(area));

    // Outside a transfer: an Ask must not acknowledge the next request, and
    // data must not land in the next read.
    deliver(event_of(CryptoBackupCmdAsk));
    deliver(event_of(CryptoBackupCmdRead, 512, 0xEE));
    EXPECT_NE(log.text().find("Dropping a frame outside a transfer"), std::string::npos);
    set_peer(nullptr);
    EXPECT_EQ(run_on_manual_clock("create").substr(0, InitTimeout.size()), InitTimeout);

    // Inside one: a reply to each request that is no reply, then the real
    // one. A wrong size, an unknown command, data above 512 bytes and a
    // short frame are all passed by.
    set_peer([](const CryptoBackupEvent& request) {
        const CryptoBackupEvent ask = event_of(CryptoBackupCmdAsk);
        std::vector<uint8_t> longer(CRYPTO_BACKUP_EVENT_SIZE + 1);
        memcpy(longer.data(), &ask, sizeof(ask));
        deliver(longer.data(), longer.size());
        deliver(&ask, CRYPTO_BACKUP_EVENT_SIZE - 1);
        deliver(event_of(CryptoBackupCmdNwpInit));
        deliver(event_of(CryptoBackupCmdMax));
        deliver(event_of(CryptoBackupCmdError));
        if(request.cmd == CryptoBackupCmdRead) deliver(event_of(CryptoBackupCmdRead, 513, 0xEE));
        deliver(ask);
        if(request.cmd != CryptoBackupCmdRead) return;
        for(uint32_t sent = 0; sent < CRYPTO_BACKUP_USER_DATA_SIZE; sent += 512)
            deliver(event_of(CryptoBackupCmdRead, 512, uint8_t(sent / 512)));
        // More than the area: dropped, not overflowing.
        deliver(event_of(CryptoBackupCmdRead, 512, 0xEE));
    });
    CryptoBackupArea again{};
    ASSERT_TRUE(crypto_backup_read_area(again));
    EXPECT_EQ(again, area);
    for(size_t i = 0; i < again.size(); i++)
        ASSERT_EQ(again[i], uint8_t(i / 512)) << i;
    EXPECT_NE(log.text().find("Dropping a frame of 525 bytes"), std::string::npos);
    EXPECT_NE(log.text().find("Dropping unknown command"), std::string::npos);
    EXPECT_NE(log.text().find("Dropping data of 513 bytes"), std::string::npos);
}

} // namespace

extern "C" IntercomChannel* intercom_channel_open(Intercom* intercom, IntercomChannelId channel_id,
                                                  IntercomRxCallback callback, void* context) {
    rova_check(intercom == &test_intercom);
    rova_check(channel_id == IntercomChannelIdCryptoBackup);
    channel_context = context;
    channel_callback = callback;
    return reinterpret_cast<IntercomChannel*>(&test_intercom);
}

extern "C" size_t intercom_tx(IntercomChannel* channel, const void* data, size_t data_size, uint32_t) {
    rova_check(channel == reinterpret_cast<IntercomChannel*>(&test_intercom));
    rova_check(data_size == CRYPTO_BACKUP_EVENT_SIZE);
    CryptoBackupEvent request;
    memcpy(&request, data, sizeof(request));
    std::function<void(const CryptoBackupEvent&)> answer;
    {
        std::lock_guard lock(peer_mutex);
        requests.push_back(request.cmd);
        answer = peer;
    }
    if(answer) answer(request);
    return data_size;
}

// The cases step the tick themselves.
extern "C" bool rova_test_main_manual_clock() {
    return true;
}
