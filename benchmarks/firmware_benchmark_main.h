// Runs Google Benchmark on a firmware thread with the scheduler up, as the
// firmware's own threads run. `setup` runs on that thread first.
#pragma once

#include "rova/rova.h"

#include <benchmark/benchmark.h>

#include <stdio.h>
#include <unistd.h>

inline int firmware_benchmark_main(int argc, char** argv, void (*setup)()) {
    static int bench_argc;
    static char** bench_argv;
    static void (*bench_setup)();
    bench_argc = argc;
    bench_argv = argv;
    bench_setup = setup;
    rova_init();
    RovaThread* runner = rova_thread_alloc_ex(
        "Bench", 65536,
        [](void*) -> int32_t {
            if(bench_setup) bench_setup();
            benchmark::Initialize(&bench_argc, bench_argv);
            benchmark::RunSpecifiedBenchmarks();
            benchmark::Shutdown();
            fflush(stdout);
            // Other threads still run: leave without static destructors.
            _exit(0);
        },
        nullptr);
    rova_thread_start(runner);
    rova_run();
    return 1;
}
