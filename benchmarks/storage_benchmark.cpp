// Sequential file throughput through the storage API (request per piece to
// the storage thread, FatFs on the card's blocks below, through the card
// host and the card model) against the same bytes moved with POSIX calls on
// a host file. The reported time is the storage path's; the
// counter "ratio" is storage throughput over host throughput.
#include "rova/rova.h"
#include "power/testing/power_stand_in.h"
#include "storage_api/storage_api.h"

#include "card_image/testing/slot_card.h"
#include "firmware_benchmark_main.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr size_t FileSize = size_t(8) << 20;
constexpr const char* StoragePath = "/ext/bench.bin";

Storage* storage;
std::string card_root;

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double storage_write(const std::vector<uint8_t>& chunk) {
    const auto start = Clock::now();
    File* file = storage_file_alloc(storage);
    if(!storage_file_open(file, StoragePath, FSAM_WRITE, FSOM_CREATE_ALWAYS)) rova_crash("bench open failed");
    for(size_t done = 0; done < FileSize; done += chunk.size())
        if(storage_file_write(file, chunk.data(), chunk.size()) != chunk.size()) rova_crash("bench write failed");
    storage_file_free(file);
    return seconds_since(start);
}

double storage_read(std::vector<uint8_t>& chunk) {
    const auto start = Clock::now();
    File* file = storage_file_alloc(storage);
    if(!storage_file_open(file, StoragePath, FSAM_READ, FSOM_OPEN_EXISTING)) rova_crash("bench open failed");
    size_t total = 0;
    size_t got = 0;
    while((got = storage_file_read(file, chunk.data(), chunk.size())) > 0)
        total += got;
    storage_file_free(file);
    if(total != FileSize) rova_crash("bench read short");
    return seconds_since(start);
}

double host_write(const std::vector<uint8_t>& chunk) {
    const std::string path = card_root + "/host_bench.bin";
    const auto start = Clock::now();
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if(fd < 0) rova_crash("host open failed");
    for(size_t done = 0; done < FileSize; done += chunk.size())
        if(write(fd, chunk.data(), chunk.size()) != ssize_t(chunk.size())) rova_crash("host write failed");
    close(fd);
    return seconds_since(start);
}

// The host file of the same bytes.
double host_read(std::vector<uint8_t>& chunk) {
    const std::string path = card_root + "/host_bench.bin";
    const auto start = Clock::now();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if(fd < 0) rova_crash("host open failed");
    size_t total = 0;
    ssize_t got = 0;
    while((got = read(fd, chunk.data(), chunk.size())) > 0)
        total += size_t(got);
    close(fd);
    if(total != FileSize) rova_crash("host read short");
    return seconds_since(start);
}

void report(benchmark::State& state, double storage_seconds, double host_seconds) {
    const double bytes = double(state.iterations()) * FileSize;
    const double storage_rate = bytes / storage_seconds;
    const double host_rate = bytes / host_seconds;
    state.SetBytesProcessed(int64_t(bytes));
    state.counters["storage_MiB/s"] = storage_rate / (1 << 20);
    state.counters["host_MiB/s"] = host_rate / (1 << 20);
    state.counters["ratio"] = storage_rate / host_rate;
}

void BM_StorageSequentialWrite(benchmark::State& state) {
    const std::vector<uint8_t> chunk(size_t(state.range(0)), 0x5A);
    double storage_seconds = 0;
    double host_seconds = 0;
    for(auto _ : state) {
        const double seconds = storage_write(chunk);
        storage_seconds += seconds;
        host_seconds += host_write(chunk);
        state.SetIterationTime(seconds);
    }
    report(state, storage_seconds, host_seconds);
}

void BM_StorageSequentialRead(benchmark::State& state) {
    std::vector<uint8_t> chunk(size_t(state.range(0)), 0x5A);
    storage_write(chunk);
    host_write(chunk);
    double storage_seconds = 0;
    double host_seconds = 0;
    for(auto _ : state) {
        const double seconds = storage_read(chunk);
        storage_seconds += seconds;
        host_seconds += host_read(chunk);
        state.SetIterationTime(seconds);
    }
    report(state, storage_seconds, host_seconds);
}

// The big files go after each run; the process leaves without destructors.
void remove_files(const benchmark::State&) {
    storage_simply_remove(storage, StoragePath);
    unlink((card_root + "/host_bench.bin").c_str());
}

// Piece sizes: a sector, a cluster-sized buffer, the service's largest
// request and one that the API splits into pieces of 65535 bytes.
BENCHMARK(BM_StorageSequentialWrite)
    ->Arg(512)
    ->Arg(4096)
    ->Arg(65536)
    ->Arg(1 << 20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Teardown(remove_files);
BENCHMARK(BM_StorageSequentialRead)
    ->Arg(512)
    ->Arg(4096)
    ->Arg(65536)
    ->Arg(1 << 20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Teardown(remove_files);

void setup() {
    // One card for every run, started afresh; only its empty volumes stay.
    card_root = (std::filesystem::temp_directory_path() / "ovrelta-storage-bench").string();
    std::error_code ignored;
    std::filesystem::remove_all(card_root, ignored);
    std::filesystem::create_directories(card_root);
    std::string card_error;
    if(!card_image::slot_new_card(card_root + "/card.img", 0x80000, 0x100000, card_error)) rova_crash("no card");
    // The storage service opens the power service's record and subscribes to
    // its event pubsub.
    power_test::power_stand_in();
    RovaThread* service = rova_thread_alloc_ex("StorageSrv", 8192, storage_srv, nullptr);
    rova_thread_set_appid(service, "storage");
    rova_thread_start(service);
    storage = static_cast<Storage*>(rova_record_open(RECORD_STORAGE));
}

} // namespace

int main(int argc, char** argv) {
    return firmware_benchmark_main(argc, argv, setup);
}
