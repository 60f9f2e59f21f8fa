// Lookups from several firmware threads at once share the one rule cache;
// none may see rules unpacked for another thread's zone or year.
#include "utz/utz.h"

#include "datetime/datetime.h"
#include "rova/rova.h"

#include <gtest/gtest.h>

namespace {

// A question with its known answer. The answer is in signed minutes, so New York's standard time
// is -300.
struct Lookup {
    const char* zone;
    DateTime utc;
    int expected_minutes;
};

DateTime utc(uint16_t year, uint8_t month, uint8_t day) {
    DateTime dt = {};
    dt.date = utz_date_init(year, month, day);
    dt.time = {12, 0, 0};
    return dt;
}

// One thread's own data. Only that thread writes `wrong` while it runs, and the test reads it
// after the join, so the counter needs no lock.
struct Worker {
    Lookup lookups[2];
    int wrong = 0;
};

int32_t look_up_many(void* context) {
    auto* worker = static_cast<Worker*>(context);
    utz_zone_t zones[2];
    for(int i = 0; i < 2; i++)
        rova_check(utz_get_zone_by_name(worker->lookups[i].zone, &zones[i]));
    // The lookups alternate, and within each worker they differ in both zone and year, so even a
    // single thread needs newly unpacked rules at every round.
    for(int round = 0; round < 20000; round++) {
        const Lookup& lookup = worker->lookups[round % 2];
        utz_offset_t offset;
        utz_get_current_offset(&zones[round % 2], &lookup.utc, &offset);
        if(offset.hours * 60 + offset.minutes != lookup.expected_minutes) worker->wrong++;
    }
    return 0;
}

TEST(RuleCacheThreads, ConcurrentLookupsOfDifferentZonesAndYearsStayRight) {
    // Berlin and Sydney each occur in two workers with different years. The array must outlive the
    // threads, which hold pointers into it.
    Worker workers[3] = {
        {{{"Berlin", utc(2026, 7, 1), 120}, {"Sydney", utc(2027, 7, 1), 600}}},
        {{{"Sydney", utc(2026, 1, 10), 660}, {"New York", utc(2030, 12, 1), -300}}},
        {{{"Santiago", utc(2028, 1, 1), -180}, {"Berlin", utc(2100, 1, 1), 60}}},
    };
    RovaThread* threads[3];
    for(int i = 0; i < 3; i++) {
        threads[i] = rova_thread_alloc_ex("TzLookup", 2048, look_up_many, &workers[i]);
        rova_thread_start(threads[i]);
    }
    for(int i = 0; i < 3; i++) {
        rova_thread_join(threads[i]);
        rova_thread_free(threads[i]);
        EXPECT_EQ(workers[i].wrong, 0) << "worker " << i;
    }
}

} // namespace
