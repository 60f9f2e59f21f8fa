// Which host cores the simulated core's threads run on. See
// cmsis_host_placement.h.
#include "cmsis/cmsis_host_placement.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

namespace {

// The cores the process may use, as it was started (a taskset, a CI
// runner's limit): spreading gives them back, never more.
cpu_set_t started_cores;
const bool started_cores_known = sched_getaffinity(0, sizeof(started_cores), &started_cores) == 0;

bool can_pack() {
    return started_cores_known && CPU_COUNT(&started_cores) > 1;
}

// Never due where there is nothing to choose between.
std::atomic<uint64_t> next_review_ns{can_pack() ? 0 : UINT64_MAX};
// Held by the one reviewer of a window (who moved next_review_ns on).
std::atomic_flag reviewing = ATOMIC_FLAG_INIT;
// Owned by whoever holds `reviewing`.
CmsisHostPlacementState review_state{};
uint64_t window_start_ns = 0;
uint64_t window_start_cpu_ns = 0;

uint64_t process_cpu_ns() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return uint64_t(now.tv_sec) * 1000000000ull + uint64_t(now.tv_nsec);
}

// The thread ids of /proc/self/task, read with getdents64 into the
// caller's buffer: the heap here is the firmware's, and a waiting thread
// must not need it.
struct LinuxDirent64 {
    uint64_t d_ino;
    int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[];
};

pid_t parse_tid(const char* name) {
    pid_t tid = 0;
    for(const char* c = name; *c; c++) {
        if(*c < '0' || *c > '9') return 0;
        tid = tid * 10 + (*c - '0');
    }
    return tid;
}

} // namespace

extern "C" {

CmsisHostPlacement cmsis_host_placement_next(CmsisHostPlacementState* state, uint64_t wall_ns, uint64_t cpu_ns) {
    if(wall_ns == 0) return state->placement;
    const uint64_t per_mille = cpu_ns * 1000u / wall_ns;
    if(per_mille > CMSIS_HOST_PLACEMENT_BUSY_PER_MILLE) {
        state->quiet_windows = 0;
        state->placement = CmsisHostPlacementSpread;
    } else if(per_mille < CMSIS_HOST_PLACEMENT_QUIET_PER_MILLE) {
        if(state->quiet_windows < CMSIS_HOST_PLACEMENT_QUIET_WINDOWS) state->quiet_windows++;
        if(state->quiet_windows == CMSIS_HOST_PLACEMENT_QUIET_WINDOWS) state->placement = CmsisHostPlacementPacked;
    } else {
        // Between the two: whatever it was. A packed process that stays
        // this busy serves itself well enough on one core.
        state->quiet_windows = 0;
    }
    return state->placement;
}

int cmsis_host_placement_apply(CmsisHostPlacement placement) {
    if(!can_pack()) return 0;
    cpu_set_t cores;
    if(placement == CmsisHostPlacementPacked) {
        const int here = sched_getcpu();
        if(here < 0) return 0;
        CPU_ZERO(&cores);
        CPU_SET(here, &cores);
    } else {
        cores = started_cores;
    }
    const int dir = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if(dir < 0) return 0;
    int moved = 0;
    alignas(LinuxDirent64) char buffer[4096];
    for(;;) {
        const long size = syscall(SYS_getdents64, dir, buffer, sizeof(buffer));
        if(size <= 0) break;
        for(long at = 0; at < size;) {
            const auto* entry = reinterpret_cast<const LinuxDirent64*>(buffer + at);
            at += entry->d_reclen;
            const pid_t tid = parse_tid(entry->d_name);
            // A thread that ended meanwhile answers ESRCH: nothing to move.
            if(tid > 0 && sched_setaffinity(tid, sizeof(cores), &cores) == 0) moved++;
        }
    }
    close(dir);
    return moved;
}

void cmsis_host_placement_before_exec(void) {
    if(can_pack()) sched_setaffinity(0, sizeof(started_cores), &started_cores);
}

bool cmsis_host_placement_review_due(uint64_t now_ns) {
    return now_ns >= next_review_ns.load(std::memory_order_relaxed);
}

void cmsis_host_placement_review(uint64_t now_ns) {
    // The one caller that moves the time on reviews; the others find the
    // next review not due.
    uint64_t due = next_review_ns.load(std::memory_order_relaxed);
    if(now_ns < due ||
       !next_review_ns.compare_exchange_strong(due, now_ns + CMSIS_HOST_PLACEMENT_WINDOW_NS, std::memory_order_relaxed))
        return;
    // A review still running a whole window later (a host that kept its
    // thread off a core) keeps the state; this window goes unweighed.
    if(reviewing.test_and_set(std::memory_order_acquire)) return;
    const uint64_t cpu_ns = process_cpu_ns();
    if(window_start_ns != 0) {
        const CmsisHostPlacement before = review_state.placement;
        const CmsisHostPlacement after =
            cmsis_host_placement_next(&review_state, now_ns - window_start_ns, cpu_ns - window_start_cpu_ns);
        if(after != before) cmsis_host_placement_apply(after);
    }
    window_start_ns = now_ns;
    window_start_cpu_ns = cpu_ns;
    reviewing.clear(std::memory_order_release);
}

} // extern "C"
