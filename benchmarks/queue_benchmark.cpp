// Round trip of a message between two firmware threads through two message
// queues (request and answer), as a service call without a lock would do.
#include "rova.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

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

int bench_argc;
char** bench_argv;

int32_t run_benchmarks(void*) {
    requests = rova_message_queue_alloc(1, sizeof(uint32_t));
    answers = rova_message_queue_alloc(1, sizeof(uint32_t));
    RovaThread* echo = rova_thread_alloc_service("Echo", 4096, echo_body, nullptr);
    rova_thread_start(echo);
    benchmark::Initialize(&bench_argc, bench_argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fflush(stdout);
    _exit(0);
}

} // namespace

int main(int argc, char** argv) {
    bench_argc = argc;
    bench_argv = argv;
    rova_init();
    RovaThread* runner = rova_thread_alloc_ex("Bench", 65536, run_benchmarks, nullptr);
    rova_thread_start(runner);
    rova_run();
    return 1;
}
