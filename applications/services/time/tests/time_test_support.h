// The time service on a manual clock, with everything it stands on played
// small: a card of the test's own, lwIP with its loopback interface, the
// Wi-Fi service's state object alone, and an SNTP responder on the device's
// own 127.0.0.1 whose answers the test chooses.
#pragma once

#include "../time_srv_internal.h"

#include "rova/testing/log_capture.h"
#include "network/mongoose_glue.h"
#include "network/testing/network_test_support.h"
#include "rova_hal/rova_hal_rtc.h"
#include "datetime/datetime_rtc.h"
#include "storage/testing/storage_test_support.h"
#include "rova/testing/test_support.h"
#include "wifi/testing/wifi_stand_in.h"

#include "FreeRTOS.h"
#include "freertos/port_host.h"
#include "task.h"

#include <lwip/def.h>
#include <lwip/sockets.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace time_test {

constexpr uint16_t ResponderPort = 12300;
constexpr const char* ResponderUrl = "udp://127.0.0.1:12300";
// 2030-01-02T03:04:05.500Z: what the responder's valid answer says.
constexpr int64_t ServerUnixMs = 1893553445500;

// What the responder does with the next requests.
enum class Reply : uint8_t {
    Valid = 0,
    Silent = 1,
    ClientMode = 2,
    StratumZero = 3,
    ZeroTransmit = 4,
    FromOtherPort = 5,
};

template <typename Condition> bool host_wait(Condition condition, int limit_ms = 10000) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    while(!condition()) {
        if(std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
}

inline sockaddr_in loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = lwip_htons(port);
    address.sin_addr.s_addr = lwip_htonl(0x7F000001);
    return address;
}

class Responder {
  public:
    Responder() {
        socket_ = lwip_socket(AF_INET, SOCK_DGRAM, 0);
        other_ = lwip_socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address = loopback(ResponderPort);
        EXPECT_EQ(lwip_bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        // Blocks in its receive; the process ends without joining it, so the
        // responder is never freed.
        thread_ = rova_thread_alloc_ex("Responder", 8192, run, this);
        rova_thread_start(thread_);
    }
    void set_reply(Reply reply) {
        reply_ = reply;
    }
    // The tick of every request received.
    std::vector<uint32_t> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

  private:
    static int32_t run(void* context) {
        auto* self = static_cast<Responder*>(context);
        network_init_current_thread();
        for(;;)
            self->serve_one();
        return 0;
    }

    void serve_one() {
        unsigned char request[48];
        sockaddr_in from{};
        socklen_t size = sizeof(from);
        const ssize_t got =
            lwip_recvfrom(socket_, request, sizeof(request), 0, reinterpret_cast<sockaddr*>(&from), &size);
        if(got != 48) return;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(rova_get_tick());
        }
        const Reply reply = reply_;
        if(reply == Reply::Silent) return;
        unsigned char answer[48] = {0x24, 2}; // version 4, server, stratum 2
        if(reply == Reply::ClientMode) answer[0] = 0x23;
        if(reply == Reply::StratumZero) answer[1] = 0;
        memcpy(answer + 24, request + 40, 8); // originate = our request's transmit
        if(reply != Reply::ZeroTransmit) {
            const unsigned char transmit[8] = {0xF4, 0x87, 0xD3, 0xA5, 0x80, 0, 0, 0};
            memcpy(answer + 40, transmit, 8);
        }
        const int out = reply == Reply::FromOtherPort ? other_ : socket_;
        lwip_sendto(out, answer, sizeof(answer), 0, reinterpret_cast<sockaddr*>(&from), size);
    }

    int socket_ = -1;
    int other_ = -1;
    RovaThread* thread_ = nullptr;
    std::atomic<Reply> reply_{Reply::Valid};
    std::mutex mutex_;
    std::vector<uint32_t> requests_;
};

// 2020-01-01T00:00:00Z: far from anything the responder says.
inline void set_rtc_wrong() {
    DateTime wrong{};
    wrong.year = 2020;
    wrong.month = 1;
    wrong.dayofmonth = 1;
    const RovaHalRtcDateTime reading = datetime_to_rtc(&wrong);
    rova_hal_rtc_set_datetime(&reading);
}

inline uint16_t rtc_year() {
    RovaHalRtcDateTime now;
    rova_hal_rtc_get_datetime(&now);
    return now.year;
}

class TimeWorld {
  public:
    // `settings_json` is written before the service starts, when given.
    explicit TimeWorld(const std::string& settings_json = {}) {
        rova_log_set_level(RovaLogLevelDebug);
        storage_ = std::make_unique<storage_test::StorageService>();
        if(!settings_json.empty()) write_settings(settings_json);
        network_test_start();
        mg_init_early();
        wifi_ = std::make_unique<wifi_test::WifiStandIn>();
        rova_record_create("network", nullptr);
        mongoose_dns_startup();
        // Never freed: its thread is never joined and may still be in its
        // receive when the world goes (one world per process).
        responder_ = new Responder();
        set_rtc_wrong();
        service_thread_ = start_service_thread("TimeSrv", "time", time_srv);
        time_ = static_cast<Time*>(rova_record_open(RECORD_TIME));
    }

    Time* time() const {
        return time_;
    }
    Responder& responder() {
        return *responder_;
    }
    LogCapture& log() {
        return log_;
    }
    storage_test::StorageService& storage() {
        return *storage_;
    }
    std::string stored_settings() {
        return storage_->card().read("ext/apps_data/time/settings.json");
    }

    size_t count(const char* text) {
        const std::string all = log_.text();
        size_t n = 0;
        for(size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
            n++;
        return n;
    }

    // The tick at which the `nth` (from 1) log line holding `text` was
    // written, or 0 when there is none yet.
    uint32_t tick_of(const char* text, size_t nth = 1) {
        const std::string all = log_.text();
        size_t at = all.find(text);
        for(size_t seen = 1; at != std::string::npos && seen < nth; seen++)
            at = all.find(text, at + 1);
        if(at == std::string::npos) return 0;
        // Each line starts with its tick.
        const size_t line = all.rfind('\n', at);
        return uint32_t(strtoul(all.c_str() + (line == std::string::npos ? 0 : line + 1), nullptr, 10));
    }

    // Plays the Wi-Fi service announcing a state.
    void wifi_state(WifiState state) {
        WifiInfo info{};
        info.state = state;
        wifi_->set(info);
    }

    // Moves the clock by `ms` in one step and lets the woken threads run
    // until they wait again. The service must be waiting before the step:
    // a wait it computed before the step would otherwise end late.
    void jump(uint32_t ms) {
        settle();
        vPortHostAdvanceClock(ms);
        settle();
    }

    // Moves the clock in small steps until `condition` holds, at most
    // `limit_ms` of device time.
    template <typename Condition> bool advance_until(Condition condition, uint32_t limit_ms) {
        for(uint32_t passed = 0; !condition(); passed += Step) {
            if(passed > limit_ms) return false;
            jump(Step);
        }
        return true;
    }

    // Every update thread has ended and the service waits for work.
    bool idle() {
        return count("Thread stopped") == count("Starting thread...") && blocked(service_thread_);
    }

  private:
    static constexpr uint32_t Step = 10;

    static bool blocked(RovaThread* thread) {
        return eTaskGetState(static_cast<TaskHandle_t>(rova_thread_get_id(thread))) == eBlocked;
    }

    // Every thread waits again: the service, its update thread, lwIP's
    // worker and the responder among them. Waiting for the service alone
    // let the clock run on while a loaded machine had not yet sent the
    // request, and an exchange could pass its deadline on the device's
    // clock before the request was out. Tasks are told apart by their
    // state alone: an ended update thread's name may be freed meanwhile.
    static bool all_threads_wait() {
        std::vector<TaskStatus_t> tasks(uxTaskGetNumberOfTasks() + 8);
        const UBaseType_t count = uxTaskGetSystemState(tasks.data(), UBaseType_t(tasks.size()), nullptr);
        if(count == 0) return false; // threads came meanwhile: look again
        const TaskHandle_t idle = xTaskGetIdleTaskHandle();
        for(UBaseType_t i = 0; i < count; i++)
            if(tasks[i].eCurrentState == eReady && tasks[i].xHandle != idle) return false;
        return true;
    }

    void settle() {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        host_wait([&] { return blocked(service_thread_) && all_threads_wait(); });
    }

    void write_settings(const std::string& json) {
        ASSERT_EQ(storage_common_mkdir(storage_->storage(), "/ext/apps_data"), FSE_OK);
        ASSERT_EQ(storage_common_mkdir(storage_->storage(), "/ext/apps_data/time"), FSE_OK);
        ASSERT_TRUE(storage_test::write_file(storage_->storage(), "/ext/apps_data/time/settings.json", json));
    }

    LogCapture log_;
    std::unique_ptr<storage_test::StorageService> storage_;
    std::unique_ptr<wifi_test::WifiStandIn> wifi_;
    Responder* responder_ = nullptr;
    RovaThread* service_thread_ = nullptr;
    Time* time_ = nullptr;
};

// A settings file with the responder as server and the given extra members.
inline std::string settings_with(const std::string& extra = {}) {
    return std::string("{\"version\":1,\"values\":{\"server_address\":\"") + ResponderUrl + "\"" + extra + "}}";
}

} // namespace time_test
