// The JS runner: the time from js_runner_run to the first console line of a
// one-line script, the resident memory one idle app adds and the most a hog
// adds before it is ended at its limit, how long an abort takes to end an
// app, and the share of a core that 1000 intervals at 10 ms take beside the
// same script under the host's node binary.
#include "js_runner/js_runner.h"
#include "power/testing/power_stand_in.h"
#include "storage_api/storage_api.h"

#include "card_image/testing/slot_card.h"
#include "firmware_benchmark_main.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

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

// A script on a thread of its own, to be watched or aborted from here. As
// with the idle app, the ended thread is left to the process's end: nobody
// here reaps threads.
class ScriptThread {
  public:
    ScriptThread(const char* path, size_t heap) : path_(path), heap_(heap) {
        thread_ = rova_thread_alloc_ex("BenchApp", 8192, body, this);
        rova_thread_start(thread_);
    }
    ~ScriptThread() {
        while(!done_)
            rova_delay_ms(1);
    }
    ScriptThread(const ScriptThread&) = delete;
    ScriptThread& operator=(const ScriptThread&) = delete;
    RovaThread* thread() const {
        return thread_;
    }
    bool done() const {
        return done_;
    }

  private:
    static int32_t body(void* context) {
        auto* self = static_cast<ScriptThread*>(context);
        js_runner_run(runner, "bench", self->path_, self->heap_, silent_sink, nullptr);
        self->done_ = true;
        return 0;
    }
    const char* path_;
    size_t heap_;
    RovaThread* thread_ = nullptr;
    std::atomic<bool> done_{false};
};

// The most resident memory a hog of heap and buffers adds until it reaches
// the limit of an app that asked for 64 KiB, and so is held to the floor.
void BM_HogMemory(benchmark::State& state) {
    write_script("/ext/bench/hog.js", "const kept = []; setInterval(() => { kept.push(new ArrayBuffer(1 << 18));"
                                      " kept.push(new Array(20000).fill(kept.length)); }, 1);");
    for(auto _ : state) {
        const size_t before = resident_bytes();
        size_t peak = before;
        {
            ScriptThread hog("/ext/bench/hog.js", 65536);
            while(!hog.done()) {
                peak = std::max(peak, resident_bytes());
                rova_delay_ms(2);
            }
        }
        state.counters["hog_peak_KiB"] = double(peak - before) / 1024;
    }
}

// From js_runner_abort on another thread to the run's return: an app that
// waits on its timer, and one that spins inside a timer callback.
void BM_AbortTime(benchmark::State& state) {
    write_script("/ext/bench/waits.js", "setInterval(() => 0, 1000);");
    write_script("/ext/bench/spins.js", "setTimeout(() => { for (;;) {} }, 10);");
    for(auto _ : state) {
        for(const auto& [path, counter] :
            {std::pair{"/ext/bench/waits.js", "waiting_ms"}, std::pair{"/ext/bench/spins.js", "spinning_ms"}}) {
            ScriptThread app(path, 65536);
            rova_delay_ms(300);
            const auto start = Clock::now();
            while(!js_runner_abort(runner, app.thread()))
                rova_delay_ms(1);
            while(!app.done())
                rova_delay_ms(1);
            state.counters[counter] = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        }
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
BENCHMARK(BM_HogMemory)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AbortTime)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThousandIntervalsCpu)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void setup() {
    card_root = (std::filesystem::temp_directory_path() / "ovrelta-js-bench").string();
    std::error_code ignored;
    std::filesystem::remove_all(card_root, ignored);
    std::filesystem::create_directories(card_root);
    std::string card_error;
    if(!card_image::slot_new_card(card_root + "/card.img", 0x80000, 0x100000, card_error)) rova_crash("no card");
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
