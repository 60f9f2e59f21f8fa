// Which host cores the simulated core's threads run on. See
// cmsis_host_placement.h.
#include "cmsis/cmsis_host_placement.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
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
int packed_core = -1;
int64_t window_start_core_busy_ns = -1; // -1: not packed, or not readable

const int64_t ns_per_tick = [] {
    const long ticks = sysconf(_SC_CLK_TCK);
    return ticks > 0 ? int64_t(1000000000 / ticks) : int64_t(10000000);
}();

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

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The decimal number at `at`, which moves past its digits.
int64_t take_number(const char*& at) {
    int64_t value = 0;
    while(is_digit(*at))
        value = value * 10 + (*at++ - '0');
    return value;
}

// A thread's id from its entry's name; 0 for "." and "..".
pid_t parse_tid(const char* name) {
    const pid_t tid = pid_t(take_number(name));
    return *name == '\0' ? tid : 0;
}

// A placement starts with fresh counts; only the crowded-out tries carry over.
void begin(CmsisHostPlacementState* state, CmsisHostPlacement placement, uint32_t crowded_outs) {
    *state = CmsisHostPlacementState{};
    state->placement = placement;
    state->crowded_outs = crowded_outs;
}

} // namespace

extern "C" {

CmsisHostPlacement cmsis_host_placement_next(CmsisHostPlacementState* state, uint64_t wall_ns, uint64_t cpu_ns,
                                             uint64_t core_busy_ns) {
    if(wall_ns == 0) return state->placement;
    if(state->placement == CmsisHostPlacementPacked) {
        // However busy the process itself is, one core serves it best;
        // only other programs' work on that core sends it away, and only
        // while the process has work of its own to wait with: a quiet
        // one's few wake-ups find their way in among the others'.
        const uint64_t others_ns = core_busy_ns > cpu_ns ? core_busy_ns - cpu_ns : 0;
        const bool quiet = cpu_ns * 1000u / wall_ns < CMSIS_HOST_PLACEMENT_QUIET_PER_MILLE;
        if(!quiet && others_ns * 1000u / wall_ns > CMSIS_HOST_PLACEMENT_CROWDED_PER_MILLE) {
            state->calm_windows = 0;
            if(++state->crowded_windows >= CMSIS_HOST_PLACEMENT_CROWDED_WINDOWS) {
                begin(state, CmsisHostPlacementSpread,
                      state->crowded_outs < UINT32_MAX ? state->crowded_outs + 1 : UINT32_MAX);
            }
        } else {
            state->crowded_windows = 0;
            if(state->calm_windows < CMSIS_HOST_PLACEMENT_HELD_WINDOWS) state->calm_windows++;
            if(state->calm_windows == CMSIS_HOST_PLACEMENT_HELD_WINDOWS) state->crowded_outs = 0;
        }
        return state->placement;
    }
    if(state->spread_windows < UINT32_MAX) state->spread_windows++;
    if(cpu_ns * 1000u / wall_ns < CMSIS_HOST_PLACEMENT_QUIET_PER_MILLE) {
        if(state->quiet_windows < CMSIS_HOST_PLACEMENT_QUIET_WINDOWS) state->quiet_windows++;
    } else {
        state->quiet_windows = 0;
    }
    // Each try crowded out doubles the wait for the next, up to the most.
    uint32_t retry = CMSIS_HOST_PLACEMENT_RETRY_WINDOWS;
    for(uint32_t out = 0; out < state->crowded_outs && retry < CMSIS_HOST_PLACEMENT_RETRY_WINDOWS_MOST; out++)
        retry = std::min(2 * retry, CMSIS_HOST_PLACEMENT_RETRY_WINDOWS_MOST);
    // A quiet process tries at once, unless a try was crowded out lately.
    const bool quiet_try = state->quiet_windows == CMSIS_HOST_PLACEMENT_QUIET_WINDOWS && state->crowded_outs == 0;
    if(quiet_try || state->spread_windows >= retry) begin(state, CmsisHostPlacementPacked, state->crowded_outs);
    return state->placement;
}

int64_t cmsis_host_placement_core_busy_ns(int core) {
    if(core < 0) return -1;
    const int fd = open("/proc/stat", O_RDONLY | O_CLOEXEC);
    if(fd < 0) return -1;
    // The per-core lines come first: "cpuN user nice system idle ...", in
    // ticks. Read a chunk at a time, a line at a time.
    char chunk[512];
    char line[256];
    size_t length = 0;
    int64_t busy = -1;
    bool done = false;
    while(!done) {
        const ssize_t got = read(fd, chunk, sizeof(chunk));
        if(got <= 0) break;
        for(ssize_t i = 0; i < got && !done; i++) {
            if(chunk[i] != '\n') {
                if(length < sizeof(line) - 1) line[length++] = chunk[i];
                continue;
            }
            line[length] = '\0';
            length = 0;
            if(line[0] != 'c' || line[1] != 'p' || line[2] != 'u') {
                done = true; // past the cores
                break;
            }
            const char* at = line + 3;
            if(!is_digit(*at)) continue; // the sum of all cores
            if(take_number(at) != core) continue;
            done = true;
            // Programs' work: user, nice and system time. Interrupts and
            // softirqs are left out, for the network stack delivers the
            // process's own loopback traffic there, outside its CPU time.
            int64_t ticks = 0;
            for(int field = 0; field < 3; field++) {
                while(*at == ' ')
                    at++;
                if(!is_digit(*at)) break;
                ticks += take_number(at);
                if(field == 2) busy = ticks * ns_per_tick;
            }
        }
    }
    close(fd);
    return busy;
}

int cmsis_host_placement_apply(CmsisHostPlacement placement, int* core) {
    if(!can_pack()) return 0;
    cpu_set_t cores;
    if(placement == CmsisHostPlacementPacked) {
        const int here = sched_getcpu();
        if(here < 0) return 0;
        CPU_ZERO(&cores);
        CPU_SET(here, &cores);
        if(core) *core = here;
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
    const bool packed = review_state.placement == CmsisHostPlacementPacked;
    int64_t core_busy_ns = packed ? cmsis_host_placement_core_busy_ns(packed_core) : -1;
    if(window_start_ns != 0) {
        // Unknown, the core counts as the process's alone.
        const uint64_t window_core_busy_ns =
            core_busy_ns >= 0 && window_start_core_busy_ns >= 0 && core_busy_ns > window_start_core_busy_ns
                ? uint64_t(core_busy_ns - window_start_core_busy_ns)
                : 0;
        const CmsisHostPlacement after = cmsis_host_placement_next(&review_state, now_ns - window_start_ns,
                                                                   cpu_ns - window_start_cpu_ns, window_core_busy_ns);
        if(after != (packed ? CmsisHostPlacementPacked : CmsisHostPlacementSpread)) {
            cmsis_host_placement_apply(after, &packed_core);
            core_busy_ns =
                after == CmsisHostPlacementPacked ? cmsis_host_placement_core_busy_ns(packed_core) : int64_t(-1);
        }
    }
    window_start_ns = now_ns;
    window_start_cpu_ns = cpu_ns;
    window_start_core_busy_ns = core_busy_ns;
    reviewing.clear(std::memory_order_release);
}

} // extern "C"
