// The LED driver's encoder: one 72 x 16 RGB888 frame into the chain's
// 13824-byte bit stream, as every frame sent to the panel costs; the gamma
// table rebuilt on each brightness step of a fade; and the simulated chain
// taking that stream in, which the host pays for every frame shown.
#include "front_display/front_display_encoder.h"

#include "chips/led_chain_model.h"
#include "board/testing/display_power_up.h"

#include <benchmark/benchmark.h>

namespace {

struct Tables {
    FrontDisplayIndexLut index;
    FrontDisplayGammaLut gamma;
    Tables() {
        front_display_build_index_lut(index);
        front_display_build_gamma_lut(100, gamma);
    }
};

void encode(benchmark::State& state, const std::array<uint8_t, FrontDisplayFrameBytes>& frame) {
    Tables tables;
    static std::array<uint8_t, FrontDisplaySpiFrameBytes> out;
    for(auto _ : state) {
        front_display_encode_frame(out, frame, tables.index, tables.gamma);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(FrontDisplaySpiFrameBytes));
}

// Every pixel lit: the full encoding path.
void BM_EncodeFrameLit(benchmark::State& state) {
    std::array<uint8_t, FrontDisplayFrameBytes> frame;
    for(size_t i = 0; i < frame.size(); i++)
        frame[i] = uint8_t(i * 7 + 1) | 1;
    encode(state, frame);
}
BENCHMARK(BM_EncodeFrameLit);

// A black frame: each pixel takes the zero shortcut.
void BM_EncodeFrameBlack(benchmark::State& state) {
    encode(state, {});
}
BENCHMARK(BM_EncodeFrameBlack);

void BM_BuildGammaTable(benchmark::State& state) {
    FrontDisplayGammaLut lut;
    uint8_t brightness = 1;
    for(auto _ : state) {
        front_display_build_gamma_lut(brightness, lut);
        brightness = uint8_t(brightness % 100 + 1);
        benchmark::DoNotOptimize(lut.data());
    }
}
BENCHMARK(BM_BuildGammaTable);

// The chain model clocking in a lit frame's stream, powered as on a running
// device (its row scan is not running here).
void BM_ChainTakesFrame(benchmark::State& state) {
    board_testing_power_up_displays();
    Tables tables;
    std::array<uint8_t, FrontDisplayFrameBytes> frame;
    for(size_t i = 0; i < frame.size(); i++)
        frame[i] = uint8_t(i * 7 + 1) | 1;
    static std::array<uint8_t, FrontDisplaySpiFrameBytes> stream;
    front_display_encode_frame(stream, frame, tables.index, tables.gamma);
    for(auto _ : state) {
        led_chain_model_clock_bytes(stream.data(), stream.size());
        led_chain_model_stream_end();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(FrontDisplaySpiFrameBytes));
}
BENCHMARK(BM_ChainTakesFrame);

} // namespace

BENCHMARK_MAIN();
