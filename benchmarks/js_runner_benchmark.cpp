// The JS runner: the time from js_runner_run to the first console line of a
// one-line script, the resident memory one idle app adds, and the share of a
// core that 1000 intervals at 10 ms take beside the same script under the
// host's node binary.
#include "js_runner/js_runner.h"
#include "power/testing/power_stand_in.h"
#include "storage_api/storage_api.h"

#include "fatfs/ff_host.h"
#include "firmware_benchmark_main.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

Storage* storage;
JsRunner* runner;
std::string card_root;

constexpr const char* TimerScript =
    "const started = Date.now(); let fired = 0; const ids = [];"
    "for (let i = 0; i < 1000; i++) ids.push(setInterval(() => { fired++; }, 10));"
    "setTimeout(() => { for (const id of ids) clearInterval(id); console.log(fired); }, 3000);";

void write_script(const char* path, const std::string& text) {
    storage_simply_mkpath(storage, "/ext/bench");
    File* file = storage_file_alloc(storage);
    if(!storage_file_open(file, path, FSAM_WRITE, FSOM_CREATE_ALWAYS)) rova_crash("bench open failed");
    storage_file_write(file, text.data(), text.size());
    storage_file_free(file);
}

struct FirstLine {
    Clock::time_point start;
    std::atomic<double> seconds{0};
};

void first_line_sink(JsRunnerConsoleSeverity, const char*, size_t, JsRunnerConsoleSeparator, void* context) {
    auto* line = static_cast<FirstLine*>(context);
    if(line->seconds == 0) line->seconds = std::chrono::duration<double>(Clock::now() - line->start).count();
}

void silent_sink(JsRunnerConsoleSeverity, const char*, size_t, JsRunnerConsoleSeparator, void*) {}

void BM_RunToFirstConsoleLine(benchmark::State& state) {
    write_script("/ext/bench/one.js", "console.log(1);");
    for(auto _ : state) {
        FirstLine line;
        line.start = Clock::now();
        js_runner_run(runner, "bench", "/ext/bench/one.js", 65536, first_line_sink, &line);
        state.SetIterationTime(line.seconds);
    }
}

size_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0;
    size_t resident = 0;
    statm >> pages >> resident;
    return resident * size_t(sysconf(_SC_PAGESIZE));
}

std::atomic<bool> idle_done{false};

int32_t idle_app(void*) {
    js_runner_run(runner, "bench", "/ext/bench/idle.js", 65536, silent_sink, nullptr);
    idle_done = true;
    return 0;
}

// Resident memory while one app waits on a timer, over the same process
// before it started (after a first run, so the platform is up).
void BM_IdleAppMemory(benchmark::State& state) {
    write_script("/ext/bench/idle.js", "setInterval(() => 0, 1000);");
    write_script("/ext/bench/one.js", "console.log(1);");
    js_runner_run(runner, "bench", "/ext/bench/one.js", 65536, silent_sink, nullptr);
    for(auto _ : state) {
        const size_t before = resident_bytes();
        RovaThread* thread = rova_thread_alloc_ex("IdleApp", 8192, idle_app, nullptr);
        rova_thread_start(thread);
        rova_delay_ms(500);
        const size_t during = resident_bytes();
        js_runner_abort(runner, thread);
        // The ended thread is left to the process's end.
        while(!idle_done)
            rova_delay_ms(10);
        idle_done = false;
        state.counters["idle_app_KiB"] = double(during - before) / 1024;
    }
}

double process_cpu_seconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double node_cpu_share() {
    const std::string path = card_root + "/timers.js";
    std::ofstream(path) << TimerScript;
    const double cpu_before = process_cpu_seconds(RUSAGE_CHILDREN);
    const auto start = Clock::now();
    const pid_t child = fork();
    if(child == 0) {
        // The script prints how many intervals fired; keep it out of the table.
        const int null_out = open("/dev/null", O_WRONLY);
        if(null_out >= 0) dup2(null_out, STDOUT_FILENO);
        execlp("node", "node", path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    return (process_cpu_seconds(RUSAGE_CHILDREN) - cpu_before) / wall;
}

void BM_ThousandIntervalsCpu(benchmark::State& state) {
    write_script("/ext/bench/timers.js", TimerScript);
    for(auto _ : state) {
        const double cpu_before = process_cpu_seconds(RUSAGE_SELF);
        const auto start = Clock::now();
        js_runner_run(runner, "bench", "/ext/bench/timers.js", 1 << 20, silent_sink, nullptr);
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        const double share = (process_cpu_seconds(RUSAGE_SELF) - cpu_before) / wall;
        state.SetIterationTime(wall);
        state.counters["firmware_core_%"] = share * 100;
        state.counters["node_core_%"] = node_cpu_share() * 100;
    }
}

BENCHMARK(BM_RunToFirstConsoleLine)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleAppMemory)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThousandIntervalsCpu)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void setup() {
    card_root = (std::filesystem::temp_directory_path() / "ovrelta-js-bench").string();
    std::error_code ignored;
    std::filesystem::remove_all(card_root, ignored);
    if(!ff_host_card_insert(card_root, 0x80000, 0x100000)) rova_crash("card insert failed");
    power_test::power_stand_in();
    RovaThread* service = rova_thread_alloc_ex("StorageSrv", 8192, storage_srv, nullptr);
    rova_thread_set_appid(service, "storage");
    rova_thread_start(service);
    storage = static_cast<Storage*>(rova_record_open(RECORD_STORAGE));
    RovaThread* js = rova_thread_alloc_ex("JsRunnerSrv", 2048, js_runner_srv, nullptr);
    rova_thread_start(js);
    runner = static_cast<JsRunner*>(rova_record_open(RECORD_JS_RUNNER));
}

} // namespace

int main(int argc, char** argv) {
    return firmware_benchmark_main(argc, argv, setup);
}
