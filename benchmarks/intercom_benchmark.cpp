// Payload throughput between the device's intercom and the simulated
// co-processor in this process, each way: intercom_tx to the co-processor
// (BM_IntercomTx) and the co-processor's frames to a channel's receive
// callback (BM_IntercomRx), with USART1 unpaced and paced at the wire's
// 11,250,000 baud. "wire_ratio" is the payload rate over the wire's own
// limit for payload: 1019 of every 1024 bytes at 1,125,000 bytes a second.
#include "rova/rova.h"

#include "coprocessor/coprocessor.h"
#include "firmware_benchmark_main.h"
#include "peripherals/host_serial.h"
#include "intercom/intercom.h"
#include "rova_hal/rova_hal_bus.h"
#include "rova_hal/rova_hal_clock.h"
#include "rova_hal/rova_hal_dma.h"
#include "rova_hal/rova_hal_resources.h"
#include "rova_hal/rova_hal_serial_control.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <vector>

namespace {

constexpr uint8_t Usart1 = 0;
constexpr uint32_t WireBaud = 11250000;
constexpr double PayloadLimit = 1019.0 / 1024.0 * 1125000.0;
constexpr size_t FramesPerIteration = 16;
constexpr uint32_t Generous = 10000;

IntercomChannel* channel;
Coprocessor* peer;
std::atomic<uint64_t> peer_bytes{0};
std::atomic<uint64_t> device_bytes{0};

void peer_counts(Coprocessor&, std::span<const uint8_t> record, void*) {
    peer_bytes += record.size();
}

// The intercom's receive thread.
void device_counts(const uint8_t*, size_t size, void*) {
    device_bytes += size;
}

void set_wire_ratio(benchmark::State& state, std::chrono::steady_clock::time_point begin, size_t per_iteration) {
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    double bytes = double(state.iterations()) * double(per_iteration);
    state.SetBytesProcessed(int64_t(bytes));
    state.counters["wire_ratio"] = seconds > 0 ? bytes / seconds / PayloadLimit : 0;
}

void BM_IntercomTx(benchmark::State& state) {
    host_serial_set_pacing(Usart1, state.range(0) ? WireBaud : 0);
    std::vector<uint8_t> data(FramesPerIteration * IntercomFramePayloadMax, 0x5A);
    uint64_t expected = peer_bytes;
    auto begin = std::chrono::steady_clock::now();
    for(auto _ : state) {
        if(intercom_tx(channel, data.data(), data.size(), Generous) != data.size()) {
            state.SkipWithError("intercom_tx timed out");
            break;
        }
        // Counted once the peer has it all, not when it is queued.
        expected += data.size();
        while(peer_bytes < expected)
            rova_thread_yield();
    }
    set_wire_ratio(state, begin, data.size());
    host_serial_set_pacing(Usart1, 0);
}
BENCHMARK(BM_IntercomTx)->ArgName("paced")->Arg(0)->Arg(1)->UseRealTime();

// The co-processor sends whole frames as fast as the device's receive
// thread takes them: each frame waits for the device's next DMA buffer.
void BM_IntercomRx(benchmark::State& state) {
    host_serial_set_pacing(Usart1, state.range(0) ? WireBaud : 0);
    std::vector<uint8_t> record(IntercomFramePayloadMax, 0xA5);
    uint64_t expected = device_bytes;
    auto begin = std::chrono::steady_clock::now();
    for(auto _ : state) {
        for(size_t frame = 0; frame < FramesPerIteration; frame++) {
            if(!peer->send(IntercomChannelIdDebug, record, Generous)) {
                state.SkipWithError("the co-processor's send timed out");
                break;
            }
        }
        // Counted once the device's callback has it all.
        expected += FramesPerIteration * record.size();
        while(device_bytes < expected)
            rova_thread_yield();
    }
    set_wire_ratio(state, begin, FramesPerIteration * record.size());
    host_serial_set_pacing(Usart1, 0);
}
BENCHMARK(BM_IntercomRx)->ArgName("paced")->Arg(0)->Arg(1)->UseRealTime();

void setup() {
    rova_hal_bus_init_early();
    rova_hal_dma_init_early();
    rova_hal_resources_init_early();
    rova_hal_clock_init();
    host_serial_console_open("/dev/null");
    rova_hal_serial_control_init();

    peer = &Coprocessor::install();
    peer->set_handler(IntercomChannelIdDebug, peer_counts, nullptr);
    rova_thread_start(rova_thread_alloc_service("IntercomSrv", 2048, intercom_srv, nullptr));
    auto* intercom = static_cast<Intercom*>(rova_record_open(RECORD_INTERCOM));
    if(!peer->wait_linked(Generous)) rova_crash("The co-processor did not link");
    channel = intercom_channel_open(intercom, IntercomChannelIdDebug, device_counts, nullptr);
}

} // namespace

int main(int argc, char** argv) {
    return firmware_benchmark_main(argc, argv, setup);
}
