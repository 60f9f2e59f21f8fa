// Round trip of a message between two firmware threads through two message
// queues (request and answer), as a service call without a lock would do.
#include "rova/rova.h"

#include "firmware_benchmark_main.h"

#include <benchmark/benchmark.h>

namespace {

RovaMessageQueue* requests;
RovaMessageQueue* answers;

int32_t echo_body(void*) {
    for(;;) {
        uint32_t value = 0;
        rova_message_queue_get(requests, &value, RovaWaitForever);
        value++;
        rova_message_queue_put(answers, &value, RovaWaitForever);
    }
}

void BM_MessageQueueRoundTrip(benchmark::State& state) {
    uint32_t value = 0;
    for(auto _ : state) {
        rova_message_queue_put(requests, &value, RovaWaitForever);
        rova_message_queue_get(answers, &value, RovaWaitForever);
    }
    benchmark::DoNotOptimize(value);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MessageQueueRoundTrip);

void setup() {
    requests = rova_message_queue_alloc(1, sizeof(uint32_t));
    answers = rova_message_queue_alloc(1, sizeof(uint32_t));
    RovaThread* echo = rova_thread_alloc_service("Echo", 4096, echo_body, nullptr);
    rova_thread_start(echo);
}

} // namespace

int main(int argc, char** argv) {
    return firmware_benchmark_main(argc, argv, setup);
}
