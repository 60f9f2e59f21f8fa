// Sequential file throughput of the FatFs stand-in on a card image (exFAT,
// as the firmware partitions a card) against the same bytes moved with
// POSIX calls on a host file, in pieces of 512 B and 4 KiB. The reported
// time is the file system's; "ratio" is its throughput over the host's.
#include "diskio.h"
#include "ff.h"
#include "fatfs/testing/fatfs_image_disk.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Must be a multiple of each chunk size passed to Arg: 8 MiB is 16384 pieces of 512 bytes or 2048
// of 4096. The write loops step by whole chunks, so another size would overshoot and fail the
// exact length checks in the read passes.
constexpr size_t FileSize = size_t(8) << 20;
std::string scratch;
// FatFs keeps using this object after f_mount, so it has to outlive every file operation; static
// storage ensures that.
FATFS volume;

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Stays active in builds with NDEBUG, unlike assert. The abort skips the clean-up at the end of
// main, so the scratch directory is left for the next run to clear.
void check(bool ok, const char* what) {
    if(!ok) {
        fprintf(stderr, "fatfs_image_benchmark: %s failed\n", what);
        std::abort();
    }
}

// The clock covers open and close as well as the writes, because f_close is what flushes cached
// data and the directory entry.
double fs_write(const std::vector<uint8_t>& chunk) {
    const auto start = Clock::now();
    FIL file;
    check(f_open(&file, "1:/bench.bin", FA_WRITE | FA_CREATE_ALWAYS) == FR_OK, "open");
    for(size_t done = 0; done < FileSize; done += chunk.size()) {
        UINT written = 0;
        check(f_write(&file, chunk.data(), UINT(chunk.size()), &written) == FR_OK && written == chunk.size(), "write");
    }
    check(f_close(&file) == FR_OK, "close");
    return seconds_since(start);
}

double fs_read(std::vector<uint8_t>& chunk) {
    const auto start = Clock::now();
    FIL file;
    check(f_open(&file, "1:/bench.bin", FA_READ) == FR_OK, "open");
    size_t total = 0;
    UINT got = 0;
    // End of file is a successful read of 0 bytes. An error ends the loop too, and the total
    // compared below tells the two apart.
    while(f_read(&file, chunk.data(), UINT(chunk.size()), &got) == FR_OK && got > 0)
        total += got;
    f_close(&file);
    check(total == FileSize, "read");
    return seconds_since(start);
}

// Nothing here calls fsync, so the time is that of handing the bytes to the host kernel, not of
// reaching its disk.
double host_write(const std::vector<uint8_t>& chunk) {
    const auto start = Clock::now();
    const int fd = open((scratch + "/host.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    check(fd >= 0, "host open");
    for(size_t done = 0; done < FileSize; done += chunk.size())
        check(write(fd, chunk.data(), chunk.size()) == ssize_t(chunk.size()), "host write");
    close(fd);
    return seconds_since(start);
}

double host_read(std::vector<uint8_t>& chunk) {
    const auto start = Clock::now();
    const int fd = open((scratch + "/host.bin").c_str(), O_RDONLY | O_CLOEXEC);
    check(fd >= 0, "host open");
    size_t total = 0;
    ssize_t got = 0;
    while((got = read(fd, chunk.data(), chunk.size())) > 0)
        total += size_t(got);
    close(fd);
    check(total == FileSize, "host read");
    return seconds_since(start);
}

void report(benchmark::State& state, double fs_seconds, double host_seconds) {
    const double bytes = double(state.iterations()) * FileSize;
    state.SetBytesProcessed(int64_t(bytes));
    state.counters["fatfs_MiB/s"] = bytes / fs_seconds / (1 << 20);
    state.counters["host_MiB/s"] = bytes / host_seconds / (1 << 20);
    // Both sides move the same bytes, so the throughput ratio is the inverse ratio of times: 2 s
    // for FatFs against 1 s for the host gives 0.5.
    state.counters["ratio"] = host_seconds / fs_seconds;
}

void BM_FatfsSequentialWrite(benchmark::State& state) {
    const std::vector<uint8_t> chunk(size_t(state.range(0)), 0x5A);
    double fs_seconds = 0, host_seconds = 0;
    for(auto _ : state) {
        const double seconds = fs_write(chunk);
        fs_seconds += seconds;
        host_seconds += host_write(chunk);
        // With UseManualTime only this value counts as the iteration's time, which keeps the host
        // pass out of it.
        state.SetIterationTime(seconds);
    }
    report(state, fs_seconds, host_seconds);
}

void BM_FatfsSequentialRead(benchmark::State& state) {
    std::vector<uint8_t> chunk(size_t(state.range(0)), 0x5A);
    // Both read passes need a full-length file to exist; these writes come before the loop and
    // enter neither sum.
    fs_write(chunk);
    host_write(chunk);
    double fs_seconds = 0, host_seconds = 0;
    for(auto _ : state) {
        const double seconds = fs_read(chunk);
        fs_seconds += seconds;
        host_seconds += host_read(chunk);
        state.SetIterationTime(seconds);
    }
    report(state, fs_seconds, host_seconds);
}

BENCHMARK(BM_FatfsSequentialWrite)->Arg(512)->Arg(4096)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FatfsSequentialRead)->Arg(512)->Arg(4096)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    scratch = (std::filesystem::temp_directory_path() / "ovrelta-fatfs-bench").string();
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
    std::filesystem::create_directories(scratch);
    constexpr uint32_t sectors = 0x80000 + 0x40000; // 256 MiB backup and 128 MiB user partition
    check(image_attach(scratch + "/card.img", sectors), "image");
    uint8_t work[512];
    // Entries above 100 are sector counts, not percentages. The second asks for the whole card's
    // count and gets what remains after the first.
    const DWORD table[4] = {0x80000, sectors, 0, 0};
    check(f_fdisk(0, table, work) == FR_OK, "f_fdisk");
    check(f_mkfs("1:", FM_EXFAT, 0, work, sizeof(work)) == FR_OK, "f_mkfs");
    // The 1 mounts at once, so a bad volume shows here and not at the first f_open inside a timed
    // pass.
    check(f_mount(&volume, "1:", 1) == FR_OK, "f_mount");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Comes after the last benchmark and before the directory holding the image is removed.
    image_detach();
    std::filesystem::remove_all(scratch, ignored);
    return 0;
}
