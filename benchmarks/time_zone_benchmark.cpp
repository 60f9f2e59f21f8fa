// Local time of a Unix timestamp in a zone with summer time, as the clock
// does every second: timestamp to UTC record, offset lookup, offset added.
#include "datetime/datetime.h"
#include "utz/utz.h"

#include <benchmark/benchmark.h>

namespace {

// Consecutive seconds: the rules of the year stay cached, as on the clock.
void BM_TimestampToLocalTimeEachSecond(benchmark::State& state) {
    utz_zone_t zone;
    utz_get_zone_by_name("Berlin", &zone);
    time_t t = 1774746000; // 2026-03-29 01:00 UTC, the spring change
    for(auto _ : state) {
        DateTime utc = datetime_timestamp_to_datetime(t++);
        utz_offset_t offset;
        const char* letters = utz_get_current_offset(&zone, &utc, &offset);
        LocalTime local = {utz_udatetime_add(&utc, offset), offset};
        benchmark::DoNotOptimize(local);
        benchmark::DoNotOptimize(letters);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TimestampToLocalTimeEachSecond);

// Two zones in turn: every lookup unpacks the year's rules again.
void BM_TimestampToLocalTimeAlternatingZones(benchmark::State& state) {
    utz_zone_t zones[2];
    utz_get_zone_by_name("Berlin", &zones[0]);
    utz_get_zone_by_name("Sydney", &zones[1]);
    time_t t = 1774746000;
    unsigned i = 0;
    for(auto _ : state) {
        DateTime utc = datetime_timestamp_to_datetime(t++);
        utz_offset_t offset;
        const char* letters = utz_get_current_offset(&zones[i++ & 1], &utc, &offset);
        LocalTime local = {utz_udatetime_add(&utc, offset), offset};
        benchmark::DoNotOptimize(local);
        benchmark::DoNotOptimize(letters);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TimestampToLocalTimeAlternatingZones);

} // namespace

BENCHMARK_MAIN();
