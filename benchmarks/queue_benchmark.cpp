// Round trip of a message between two firmware threads through two message
// queues (request and answer), as a service call without a lock would do.
#include "rova/rova.h"

#include "echo_thread.h"
#include "firmware_benchmark_main.h"

#include <benchmark/benchmark.h>

namespace {

RovaMessageQueue* requests;
RovaMessageQueue* answers;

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
    const EchoQueues echo = echo_thread_start();
    requests = echo.requests;
    answers = echo.answers;
}

} // namespace

int main(int argc, char** argv) {
    return firmware_benchmark_main(argc, argv, setup);
}
