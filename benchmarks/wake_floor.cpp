// The floor under a resting device's figures: one bare host thread that
// sleeps on a timed condition wait and wakes a given number of times a
// second, doing nothing else, with the CPU time it costs: what a wake-up
// costs the host (the timer, the switch in and out) when each one wakes an
// idle core of its own. A device packed onto one core (a quiet one is) can
// come in below it: the wake-ups of one chain share a core's waking.
//
//     wake_floor [WAKEUPS_PER_SECOND [SECONDS]]
//
// Prints one line: the wake-ups, the CPU time a wake-up and the share of a
// core.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>

namespace {

double thread_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

} // namespace

int main(int argc, char** argv) {
    const double rate = argc > 1 ? std::atof(argv[1]) : 100.0;
    const double seconds = argc > 2 ? std::atof(argv[2]) : 10.0;
    if(rate <= 0 || rate > 100000 || seconds <= 0) {
        std::fprintf(stderr, "usage: wake_floor [WAKEUPS_PER_SECOND (1-100000) [SECONDS]]\n");
        return 2;
    }
    double cpu = 0;
    long wakeups = 0;
    std::thread sleeper([&] {
        std::mutex mutex;
        std::condition_variable never;
        std::unique_lock lock(mutex);
        const auto period =
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(1.0 / rate));
        const auto start = std::chrono::steady_clock::now();
        const auto end = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                     std::chrono::duration<double>(seconds));
        const double cpu_start = thread_cpu_seconds();
        // Due times from the start, as a periodic timer keeps them.
        for(auto due = start + period; due <= end; due += period) {
            never.wait_until(lock, due, [] { return false; });
            wakeups++;
        }
        cpu = thread_cpu_seconds() - cpu_start;
    });
    sleeper.join();
    std::printf("wake floor: %ld wake-ups in %.0f s (%.0f/s), %.1f us of CPU a wake-up, %.3f %% of a core\n", wakeups,
                seconds, double(wakeups) / seconds, wakeups ? 1e6 * cpu / double(wakeups) : 0.0, 100.0 * cpu / seconds);
    return 0;
}
