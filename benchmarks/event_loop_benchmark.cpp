// Messages per second through a queue subscribed to an event loop against a
// bare receive loop on the same queue, and how late loop timers fire.
#include "rova/rova.h"

#include "rova/core/event_loop.h"

#include "firmware_benchmark_main.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <vector>

namespace {

constexpr uint32_t Batch = 10000;

RovaMessageQueue* queue;
RovaSemaphore* done;
std::atomic<int> mode{0}; // 1: bare receive, 2: event loop

int32_t consumer_body(void*) {
    RovaEventLoop* loop = rova_event_loop_alloc();
    for(;;) {
        while(mode.load() == 0)
            rova_delay_ms(1);
        if(mode.load() == 2) {
            // Subscribed only now, so that the bare loop pays nothing for it.
            static uint32_t received;
            rova_event_loop_subscribe_message_queue(
                loop, queue, RovaEventLoopEventIn,
                [](RovaEventLoopObject object, void*) {
                    uint32_t value;
                    rova_message_queue_get(static_cast<RovaMessageQueue*>(object), &value, 0);
                    if(++received == Batch) {
                        received = 0;
                        rova_semaphore_release(done);
                    }
                },
                nullptr);
            rova_event_loop_run(loop);
        } else {
            uint32_t value;
            for(uint32_t i = 0; i < Batch; i++)
                rova_message_queue_get(queue, &value, RovaWaitForever);
            rova_semaphore_release(done);
        }
    }
}

void produce_batch() {
    for(uint32_t i = 0; i < Batch; i++)
        rova_message_queue_put(queue, &i, RovaWaitForever);
    rova_semaphore_acquire(done, RovaWaitForever);
}

double run_mode(benchmark::State& state, int which) {
    mode = which;
    uint64_t messages = 0;
    uint32_t start = rova_get_tick();
    for(auto _ : state) {
        produce_batch();
        messages += Batch;
    }
    uint32_t elapsed = rova_get_tick() - start;
    state.SetItemsProcessed(int64_t(messages));
    return elapsed ? double(messages) * 1000.0 / elapsed : 0;
}

double bare_rate = 0;

void BM_BareQueueReceive(benchmark::State& state) {
    bare_rate = run_mode(state, 1);
}
// Wall time, as the ratio below is: the two threads wait on each other, so
// CPU time of the benchmark thread alone says little.
BENCHMARK(BM_BareQueueReceive)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_EventLoopQueueReceive(benchmark::State& state) {
    double loop_rate = run_mode(state, 2);
    state.counters["loop_over_bare"] = bare_rate > 0 ? loop_rate / bare_rate : 0;
}
BENCHMARK(BM_EventLoopQueueReceive)->UseRealTime()->Unit(benchmark::kMillisecond);

// Lateness of a periodic 10 ms loop timer, in ms.
void BM_LoopTimerLateness(benchmark::State& state) {
    static std::vector<uint32_t> late;
    static uint32_t expected;
    static RovaEventLoop* loop;
    for(auto _ : state) {
        late.clear();
        loop = rova_event_loop_alloc();
        RovaEventLoopTimer* timer = rova_event_loop_timer_alloc(
            loop,
            [](void*) {
                uint32_t now = rova_get_tick();
                late.push_back(now - expected);
                expected += 10;
                if(late.size() == 100) rova_event_loop_stop(loop);
            },
            RovaEventLoopTimerTypePeriodic, nullptr);
        rova_event_loop_timer_start(timer, 10);
        // The start is applied at the first iteration, right away.
        expected = rova_get_tick() + 10;
        rova_event_loop_run(loop);
        rova_event_loop_timer_free(timer);
        rova_event_loop_free(loop);
    }
    std::sort(late.begin(), late.end());
    state.counters["late_ms_median"] = late[late.size() / 2];
    state.counters["late_ms_max"] = late.back();
}
BENCHMARK(BM_LoopTimerLateness)->Iterations(1)->Unit(benchmark::kMillisecond);

void setup() {
    queue = rova_message_queue_alloc(16, sizeof(uint32_t));
    done = rova_semaphore_alloc(1, 0);
    RovaThread* consumer = rova_thread_alloc_service("Consumer", 4096, consumer_body, nullptr);
    rova_thread_start(consumer);
}

} // namespace

int main(int argc, char** argv) {
    return firmware_benchmark_main(argc, argv, setup);
}
