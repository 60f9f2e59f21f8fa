// SysTick at 1 kHz through the interrupt model, as the firmware's process
// runs it: what the tick thread costs, how late each tick's handler runs
// (idle, and beside a thread that takes critical sections without pause),
// and a message round trip between two firmware threads with the tick's
// interrupt on and off.
#include "echo_thread.h"
#include "firmware_benchmark_main.h"

#include "freertos/port_host.h"
#include "peripherals/host_clock.h"
#include "rova/core/check.h"
#include "rova_hal/rova_hal_clock.h"
#include "rova_hal/rova_hal_interrupt.h"

#include <benchmark/benchmark.h>

#include <atomic>

namespace {

using namespace host_clock_bits;

RovaMessageQueue* requests;
RovaMessageQueue* answers;
std::atomic<bool> contend{false};

int32_t contender_body(void*) {
    for(;;) {
        while(contend.load()) {
            __RovaCriticalInfo critical = __rova_critical_enter();
            benchmark::ClobberMemory();
            __rova_critical_exit(critical);
        }
        rova_delay_ms(10);
    }
}

void set_tick_interrupt(bool on) {
    host_clock_write(HostClockRegister::SysTickCtrl, SysTickClkSource | SysTickEnable | (on ? SysTickInt : 0));
}

void BM_MessageRoundTrip(benchmark::State& state) {
    set_tick_interrupt(state.range(0) != 0);
    uint32_t value = 0;
    for(auto _ : state) {
        rova_message_queue_put(requests, &value, RovaWaitForever);
        rova_message_queue_get(answers, &value, RovaWaitForever);
    }
    set_tick_interrupt(true);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MessageRoundTrip)->ArgName("tick")->Arg(0)->Arg(1);

// One second of ticks, by the kernel's own delay.
void BM_OneSecondOfTicks(benchmark::State& state) {
    contend = state.range(0) != 0;
    HostSysTickStats before{}, after{};
    uint32_t kernel_ticks = 0;
    for(auto _ : state) {
        before = host_systick_stats();
        const uint32_t start = rova_get_tick();
        rova_delay_ms(1000);
        kernel_ticks = rova_get_tick() - start;
        after = host_systick_stats();
    }
    contend = false;
    const double raised = double(after.raised - before.raised);
    state.counters["ticks"] = raised;
    state.counters["kernel_ticks"] = kernel_ticks;
    state.counters["lost"] = double(after.lost - before.lost);
    state.counters["thread_cpu_%"] = double(after.thread_cpu_ns - before.thread_cpu_ns) / 1e7;
    state.counters["late_mean_us"] = raised > 0 ? double(after.late_ns_total - before.late_ns_total) / raised / 1e3 : 0;
    state.counters["late_max_us_ever"] = double(after.late_ns_max) / 1e3;
}
BENCHMARK(BM_OneSecondOfTicks)
    ->ArgName("contended")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void setup() {
    rova_hal_interrupt_init();
    rova_hal_clock_init_early();
    const EchoQueues echo = echo_thread_start();
    requests = echo.requests;
    answers = echo.answers;
    rova_thread_start(rova_thread_alloc_service("Contender", 4096, contender_body, nullptr));
}

} // namespace

int main(int argc, char** argv) {
    // The tick is SysTick's, as in the firmware's process.
    vPortHostUseTickInterrupt();
    return firmware_benchmark_main(argc, argv, setup);
}
