// The state publisher's transports: 16 slots, each with its rate limiter,
// its pending updates (the input events in order, the newest update of each
// other kind) and its pause switch. Every member takes the table's lock,
// which is recursive: a transport's callback runs with it held and may call
// back in (to pause its own transport). No member waits on anything but
// that lock, and the time is handed in, so the publisher's thread, the
// streamer's and a requester's can all use it.
#pragma once

#include "state_publisher_internal.h"

#include <array>
#include <atomic>
#include <vector>

// No wake-up needed: no transport is held back by its window.
constexpr uint32_t StateNoWakeUp = 0xFFFFFFFFu;
// Index 0 stays empty; the kinds are 1..15.
constexpr size_t StateKindCount = 16;
// Input events pending for one transport at most; one more starts the list
// again.
constexpr size_t StateSequentialMax = 128;

// One update shared by every transport it is pending for.
struct SharedUpdate;

// After every add and delete: for each class, whether a valid transport has
// it, and the smallest frame interval among them.
typedef void (*StateTransportsOutputsCb)(StatePublisherTransportClass transport_class, bool any,
                                         uint32_t frame_interval_ms, void* context);

class StateTransports {
  public:
    StateTransports(StateTransportsOutputsCb outputs, void* context);
    ~StateTransports();
    StateTransports(const StateTransports&) = delete;
    StateTransports& operator=(const StateTransports&) = delete;

    // The lowest free slot; all 16 in use stops the system.
    StatePublisherTransportHandle add(StatePublisherTransportClass transport_class, uint32_t frame_interval_ms,
                                      RateLimiterLimit rate_limit, StatePublisherPublishCb cb, void* context);
    // Frees the slot with what was pending for it.
    void remove(StatePublisherTransportHandle handle);
    void set_rate_limit(StatePublisherTransportHandle handle, RateLimiterLimit limit);
    // True when this resumed a paused transport.
    bool set_paused(StatePublisherTransportHandle handle, bool paused);

    // Takes the update over (NULL: nothing) and keeps it pending for every
    // valid transport of `flags`.
    void store(OVL_State_StateUpdate* update, StreamFlag flags);
    // Sends what is pending (or, for a heartbeat, at least a time stamp) to
    // every running transport of `flags` that its window lets send at
    // `now_ms` (milliseconds of the tick); returns the time until the first
    // one held back may send, or StateNoWakeUp.
    uint32_t send_out(StreamFlag flags, bool heartbeat, uint32_t now_ms);

    // What is pending for a transport when its complete snapshot starts to be
    // collected: the snapshot supersedes these, but not what is stored while
    // it is being collected, which may be newer than what it read.
    class SnapshotMark {
      public:
        SnapshotMark() = default;
        ~SnapshotMark();
        SnapshotMark(const SnapshotMark&) = delete;
        SnapshotMark& operator=(const SnapshotMark&) = delete;

      private:
        friend class StateTransports;
        std::array<SharedUpdate*, StateKindCount> pending_{};
    };
    void mark_snapshot(StatePublisherTransportHandle handle, SnapshotMark& mark);
    // Encodes `updates` (the snapshot, still the caller's) into one message
    // for that transport and drops the pending updates of those kinds that
    // are still the ones `mark` saw. Logs "cannot encode" when it cannot.
    void send_snapshot(StatePublisherTransportHandle handle, const std::vector<OVL_State_StateUpdate*>& updates,
                       const SnapshotMark& mark);

  private:
    struct RateLimiter {
        RateLimiterLimit limit{};
        bool has_window = false;
        uint32_t last_tick_ms = 0;
        uint32_t sent_since_last_tick = 0;
        bool paused = false;
    };
    struct Transport {
        bool valid = false;
        StreamFlag flags = 0;
        uint32_t frame_interval_ms = 0;
        RateLimiter limiter;
        std::vector<SharedUpdate*> seq_updates;
        std::array<SharedUpdate*, StateKindCount> state_updates{};
        StatePublisherPublishCb cb = nullptr;
        void* cb_context = nullptr;
    };

    Transport& at(StatePublisherTransportHandle handle);
    void update_outputs();
    static void release_pending(Transport& t);
    static bool send_to(Transport& t, bool heartbeat);
    static uint32_t send_if_allowed(Transport& t, uint32_t now_ms, bool heartbeat);

    RovaMutex* mutex_;
    StateTransportsOutputsCb outputs_;
    void* outputs_context_;
    std::array<Transport, STATE_PUBLISHER_TRANSPORTS_MAX> transports_;
};
