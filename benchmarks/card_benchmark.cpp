// Block throughput of the storage-card host: rova_hal_sdmmc_write_blocks and
// _read_blocks in 512-byte and 4 KiB calls over SDMMC1's model, its internal
// DMA and interrupt, and the eMMC model's image file, against pwrite and
// pread of the same pieces on a host file beside the image.
#include "rova/rova.h"
#include "rova_hal/rova_hal_sdmmc.h"

#include "chips/host_chips.h"
#include "firmware_benchmark_main.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr uint32_t CardBlocks = 2621440; // 1280 MiB, as the board's new card
constexpr size_t Span = size_t(8) << 20; // bytes moved per iteration
constexpr uint32_t TimeoutMs = 10000;

std::string scratch;
int host_fd = -1;

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double card_pass(bool write, std::vector<uint32_t>& chunk) {
    const uint32_t blocks = uint32_t(chunk.size() * 4 / 512);
    const auto start = Clock::now();
    for(uint32_t block = 0; block < Span / 512; block += blocks) {
        const RovaHalSdError result = write ? rova_hal_sdmmc_write_blocks(chunk.data(), block, blocks, TimeoutMs)
                                            : rova_hal_sdmmc_read_blocks(chunk.data(), block, blocks, TimeoutMs);
        if(result != RovaHalSdErrorNone) rova_crash("card transfer failed");
    }
    return seconds_since(start);
}

double host_pass(bool write, std::vector<uint32_t>& chunk) {
    const size_t size = chunk.size() * 4;
    const auto start = Clock::now();
    for(size_t offset = 0; offset < Span; offset += size) {
        const ssize_t done = write ? pwrite(host_fd, chunk.data(), size, off_t(offset))
                                   : pread(host_fd, chunk.data(), size, off_t(offset));
        if(done != ssize_t(size)) rova_crash("host transfer failed");
    }
    return seconds_since(start);
}

void run(benchmark::State& state, bool write) {
    std::vector<uint32_t> chunk(size_t(state.range(0)) / 4, 0x5A5A5A5A);
    // Reads find written blocks, not the image's holes.
    if(!write) {
        card_pass(true, chunk);
        host_pass(true, chunk);
    }
    double card_seconds = 0;
    double host_seconds = 0;
    for(auto _ : state) {
        const double seconds = card_pass(write, chunk);
        card_seconds += seconds;
        host_seconds += host_pass(write, chunk);
        state.SetIterationTime(seconds);
    }
    const double bytes = double(state.iterations()) * Span;
    state.SetBytesProcessed(int64_t(bytes));
    state.counters["card_MiB/s"] = bytes / card_seconds / (1 << 20);
    state.counters["host_MiB/s"] = bytes / host_seconds / (1 << 20);
    state.counters["ratio"] = host_seconds / card_seconds;
}

void BM_CardWrite(benchmark::State& state) {
    run(state, true);
}

void BM_CardRead(benchmark::State& state) {
    run(state, false);
}

BENCHMARK(BM_CardWrite)->Arg(512)->Arg(4096)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CardRead)->Arg(512)->Arg(4096)->UseManualTime()->Unit(benchmark::kMillisecond);

void set_up() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ovrelta-card-bench-XXXXXX").string();
    if(!mkdtemp(pattern.data())) rova_crash("no scratch directory");
    scratch = pattern;
    std::string error;
    if(!host_chips_sd_card().insert(scratch + "/card.img", SdCardKind::Emmc, CardBlocks, error)) rova_crash("no card");
    host_fd = open((scratch + "/host.bin").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if(host_fd < 0) rova_crash("no host file");
    rova_hal_sdmmc_init(false);
    if(rova_hal_sdmmc_init_card() != RovaHalSdErrorNone) rova_crash("card set-up failed");
    // The card and the host file stay open; the process leaves with _exit.
    std::filesystem::remove_all(scratch);
}

} // namespace

int main(int argc, char** argv) {
    return firmware_benchmark_main(argc, argv, set_up);
}
