// The input service on a manual clock, with the Input channel played by the
// test: records go straight into the service's receive handler, and time
// moves only when the test says so.
#pragma once

#include "input/input.h"
#include "../input_internal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

struct SeenEvent {
    InputEvent event;
    uint32_t tick;
};

// Everything "input_events" publishes while it lives, with the tick of each.
class EventLog {
  public:
    explicit EventLog(RovaPubSub* pubsub);
    ~EventLog();
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;

    std::vector<SeenEvent> events();
    // Waits (host time, generously) until `count` events came.
    bool wait_count(size_t count);

  private:
    static void receive(const void* message, void* context);
    RovaPubSub* pubsub_;
    RovaPubSubSubscription* subscription_;
    std::mutex mutex_;
    std::vector<SeenEvent> events_;
};

// The service, started once a process at tick 0.
class InputService {
  public:
    static InputService& get();

    Input* input() {
        return input_;
    }
    RovaPubSub* events() {
        return events_;
    }
    // A record as the co-processor sends it on the Input channel.
    void receive(std::span<const uint8_t> record);
    // Moves the clock on 1 ms at a time until `tick`, letting the service
    // handle each step.
    void advance_to(uint32_t tick);
    // Waits until the service thread sleeps in its loop again.
    void settle();
    // Every switch position the state announced since the start, with its
    // tick (the first is the value at the start).
    std::vector<std::pair<uint8_t, uint32_t>> switch_history();

  private:
    InputService();
    static void switch_changed(const void* value, void* context);
    std::mutex mutex_;
    std::vector<std::pair<uint8_t, uint32_t>> switch_history_;
    RovaThread* thread_;
    Input* input_;
    RovaPubSub* events_;
};
