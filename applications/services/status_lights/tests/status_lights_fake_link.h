// The status lights service over a stand-in "intercom" record: the test sets
// the link state and sees every record the service sends. The service is
// started once a process.
#pragma once

#include "intercom/intercom.h"
#include "status_lights/status_lights.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

using Record = std::vector<uint8_t>;

class FakeLink {
  public:
    static FakeLink& get();

    void set_state(IntercomStatus status);
    // How many bytes intercom_tx reports sent (6 by default: all of them).
    void set_sent_size(size_t size);
    // While closed, intercom_channel_open blocks.
    void set_open_gate(bool open);

    std::vector<Record> records();
    bool channel_opened() const {
        return opened_;
    }

    // Stand-in side, called by the service.
    IntercomChannel* open_channel(IntercomChannelId id);
    size_t tx(const void* data, size_t size);
    RovaState* state() {
        return state_;
    }

  private:
    FakeLink();
    RovaState* state_;
    std::mutex mutex_;
    std::condition_variable gate_changed_;
    bool gate_open_ = true;
    size_t sent_size_ = sizeof(StatusLightsCommand);
    std::vector<Record> records_;
    std::atomic<bool> opened_{false};
};

// Starts "StatusLightsSrv" (once) and returns its record.
StatusLights* status_lights_start();

// Host time, so that it works on a manual clock too.
bool host_wait(const std::function<bool()>& condition, int limit_ms = 10000);
