/*
 * Implements the intercom calls the service uses on top of a single FakeLink, so that tests can
 * play the link in the same process. A state set by a test reaches the service through the state
 * object it subscribes to, and what the service sends is kept in a list that tests copy out. Tests
 * and service run on different threads, so a mutex guards the list, the gate and the reported
 * size.
 */
#include "status_lights_fake_link.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

struct Intercom {
    FakeLink* link;
};

namespace {

Intercom fake_intercom;
// Only an address to compare with; nothing is read through it as a channel.
IntercomChannel* const FakeChannel = reinterpret_cast<IntercomChannel*>(&fake_intercom);

} // namespace

FakeLink& FakeLink::get() {
    static FakeLink link;
    return link;
}

FakeLink::FakeLink() {
    state_ = rova_state_alloc(sizeof(uint8_t));
    uint8_t unknown = IntercomStatusUnknown;
    rova_state_set(state_, &unknown);
    fake_intercom.link = this;
    // Published last, since whoever opens the record may ask for the state at once.
    rova_record_create(RECORD_INTERCOM, &fake_intercom);
}

void FakeLink::set_state(IntercomStatus status) {
    uint8_t value = status;
    rova_state_set(state_, &value);
}

void FakeLink::set_sent_size(size_t size) {
    std::lock_guard lock(mutex_);
    sent_size_ = size;
}

void FakeLink::set_open_gate(bool open) {
    {
        std::lock_guard lock(mutex_);
        gate_open_ = open;
    }
    gate_changed_.notify_all();
}

std::vector<Record> FakeLink::records() {
    std::lock_guard lock(mutex_);
    return records_;
}

IntercomChannel* FakeLink::open_channel(IntercomChannelId id) {
    rova_check(id == IntercomChannelIdStatusLights);
    std::unique_lock lock(mutex_);
    // Holds the service thread inside its link-up handler while the gate is closed, so events set
    // meanwhile are handled in a later batch.
    gate_changed_.wait(lock, [&] { return gate_open_; });
    opened_ = true;
    return FakeChannel;
}

size_t FakeLink::tx(const void* data, size_t size) {
    std::lock_guard lock(mutex_);
    const auto* bytes = static_cast<const uint8_t*>(data);
    // Kept whole even when a short send is reported: after set_sent_size(0) the record is listed,
    // yet the service gets 0 and answers Timeout.
    records_.emplace_back(bytes, bytes + size);
    return std::min(size, sent_size_);
}

extern "C" IntercomChannel* intercom_channel_open(Intercom* intercom, IntercomChannelId channel_id,
                                                  IntercomRxCallback callback, void*) {
    rova_check(intercom == &fake_intercom);
    rova_check(callback == nullptr); // send only
    return intercom->link->open_channel(channel_id);
}

extern "C" size_t intercom_tx(IntercomChannel* channel, const void* data, size_t data_size, uint32_t timeout_ms) {
    rova_check(channel == FakeChannel);
    // Must be changed together with the service's SendTimeoutMs.
    rova_check(timeout_ms == 5000);
    return fake_intercom.link->tx(data, data_size);
}

extern "C" RovaState* intercom_get_state(Intercom* intercom) {
    rova_check(intercom == &fake_intercom);
    return intercom->link->state();
}

StatusLights* status_lights_start() {
    // The static's initialiser runs once: the link first, so that its record exists before the
    // service thread opens it.
    static StatusLights* status_lights = [] {
        FakeLink::get();
        rova_thread_start(rova_thread_alloc_service("StatusLightsSrv", 1024, status_lights_srv, nullptr));
        return static_cast<StatusLights*>(rova_record_open(RECORD_STATUS_LIGHTS));
    }();
    return status_lights;
}

bool host_wait(const std::function<bool()>& condition, int limit_ms) {
    auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    // The condition is tested before the limit, so one that already holds succeeds without
    // sleeping.
    while(!condition()) {
        if(std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
}
