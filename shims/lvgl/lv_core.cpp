// Our own code standing in for LVGL 9.2: initialisation, memory, log, the
// general lock, areas, colours, the tick, timers and animations.

#include <atomic>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>

#include "lv_internal.h"
#include "lvgl/lv_os.h"

using namespace lvgl_internal;

namespace {

// Lets lv_init and lv_deinit be called repeatedly: a second call in a row does nothing.
bool initialized = false;
lv_log_print_g_cb_t log_cb = nullptr;
lv_tick_get_cb_t tick_cb = nullptr;
lv_delay_cb_t delay_cb = nullptr;
// Advanced by lv_tick_inc and read only while no tick callback is set.
uint32_t tick_counted = 0;

// Timers in creation order, run newest first; deleted ones are marked and
// swept after a run so a callback may delete any timer, itself included.
struct TimerList {
    std::vector<lv_timer_t*> timers;
    bool enabled = true;
    // Set while lv_timer_handler walks the list. It turns away nested handler calls and makes
    // lv_timer_delete leave an empty slot instead of shifting the vector.
    bool running = false;
    bool deleted_during_run = false;
    // Read by lv_timer_periodic_handler before it takes the LVGL lock,
    // while a thread holding the lock may resume a timer.
    std::atomic<uint32_t> next_delay{0};
    std::atomic<uint32_t> last_handler{0};
    // Until the first full run the two times above mean nothing, so lv_timer_periodic_handler
    // ignores them while this is false.
    std::atomic<bool> handler_ran{false};
};
TimerList timers;

// Running animations.
std::list<lv_anim_t> anims;
// One timer steps all animations. It pauses itself when the list is empty, and lv_anim_start
// resumes it.
lv_timer_t* anim_timer = nullptr;

// The top bit marks a duration that holds a packed speed instead of milliseconds; see
// lv_anim_speed_clamped and resolve_duration.
constexpr uint32_t kSpeedEncodedFlag = 0x80000000u;

// The general lock: the port's mutex when an OS layer is linked in.
lv_mutex_t general_mutex;

} // namespace

[[noreturn]] void lv_internal_assert_failed(const char* what, const char* file, int line) {
    lv_log_add(LV_LOG_LEVEL_ERROR, file, line, "assert", "Asserted at expression: %s", what);
    // Repeated on stderr because lv_log_add prints nothing when no log callback is registered.
    fprintf(stderr, "lvgl: assertion failed: %s (%s:%d)\n", what, file, line);
    abort();
}

extern "C" {

void lv_init(void) {
    if(initialized) return;
    initialized = true;
    lv_mutex_init(&general_mutex);
    anim_timer_init();
    lv_lodepng_init();
}

void lv_deinit(void) {
    if(!initialized) return;
    // Displays go while timers and animations still exist. The animation list is then emptied
    // before timer_deinit frees the timer that steps it, and the mutex goes last.
    display_delete_all();
    anim_deinit();
    timer_deinit();
    image_deinit();
    fs_deinit();
    lv_mutex_delete(&general_mutex);
    initialized = false;
}

bool lv_is_initialized(void) {
    return initialized;
}

void lv_lock(void) {
    lv_mutex_lock(&general_mutex);
}
lv_result_t lv_lock_isr(void) {
    return lv_mutex_lock_isr(&general_mutex);
}
void lv_unlock(void) {
    lv_mutex_unlock(&general_mutex);
}

void* lv_malloc(size_t size) {
    // malloc(0) may return null, which a caller would take for lack of memory, so at least one
    // byte is requested.
    return malloc(size ? size : 1);
}
void* lv_malloc_zeroed(size_t size) {
    return calloc(1, size ? size : 1);
}
void* lv_realloc(void* p, size_t new_size) {
    // A size of 0 could free the block on some platforms; asking for one byte keeps a block that
    // lv_free can release.
    return realloc(p, new_size ? new_size : 1);
}
void lv_free(void* p) {
    free(p);
}

void lv_log_register_print_cb(lv_log_print_g_cb_t print_cb) {
    log_cb = print_cb;
}

void lv_log_add(lv_log_level_t level, const char* file, int line, const char* func, const char* format, ...) {
    static const char* const names[] = {"Trace", "Info", "Warn", "Error", "User"};
    // The range check must come before names[level] is read. Without a callback the message is not
    // even formatted.
    if(log_cb == nullptr || level < LV_LOG_LEVEL_TRACE || level >= LV_LOG_LEVEL_NONE) return;
    char msg[256];
    va_list args;
    va_start(args, format);
    // Text beyond 255 characters is cut off, not written past the buffer.
    vsnprintf(msg, sizeof msg, format, args);
    va_end(args);
    const char* base = strrchr(file, '/');
    base = base ? base + 1 : file;
    char buf[512];
    uint32_t t = lv_tick_get();
    // The tick is shown as seconds with three decimals: 12345 prints as 12.345.
    snprintf(buf, sizeof buf, "[%s]\t(%" PRIu32 ".%03" PRIu32 ")\t %s: %s \t(in %s line #%d)\n", names[level], t / 1000,
             t % 1000, func, msg, base, line);
    log_cb(level, buf);
}

/* Areas */
bool lv_area_intersect(lv_area_t* res, const lv_area_t* a1, const lv_area_t* a2) {
    // Built in a local first, so res may point to the same area as a1 or a2.
    lv_area_t r{LV_MAX(a1->x1, a2->x1), LV_MAX(a1->y1, a2->y1), LV_MIN(a1->x2, a2->x2), LV_MIN(a1->y2, a2->y2)};
    *res = r;
    // Edges are inclusive, so x ranges 0..9 and 9..20 share the single column 9 and count as
    // overlapping. When the areas are apart, res still receives the inverted rectangle, so check
    // the result before using it.
    return r.x1 <= r.x2 && r.y1 <= r.y2;
}

void lv_area_join(lv_area_t* res, const lv_area_t* a1, const lv_area_t* a2) {
    // The smallest rectangle around both areas, including whatever gap lies between them. The
    // local again allows res to alias an input.
    lv_area_t r{LV_MIN(a1->x1, a2->x1), LV_MIN(a1->y1, a2->y1), LV_MAX(a1->x2, a2->x2), LV_MAX(a1->y2, a2->y2)};
    *res = r;
}

bool lv_area_is_in(const lv_area_t* in, const lv_area_t* out, int32_t radius) {
    (void)radius;
    return in->x1 >= out->x1 && in->y1 >= out->y1 && in->x2 <= out->x2 && in->y2 <= out->y2;
}

bool lv_area_is_on(const lv_area_t* a1, const lv_area_t* a2) {
    // Tests for separation on either axis and negates it. Ranges 0..9 and 9..20 overlap, 0..9 and
    // 10..20 do not.
    return !(a1->x1 > a2->x2 || a2->x1 > a1->x2 || a1->y1 > a2->y2 || a2->y1 > a1->y2);
}

void lv_area_move(lv_area_t* area, int32_t x_ofs, int32_t y_ofs) {
    area->x1 += x_ofs;
    area->x2 += x_ofs;
    area->y1 += y_ofs;
    area->y2 += y_ofs;
}

/* Colours */
lv_color_t lv_color_mix(lv_color_t c1, lv_color_t c2, uint8_t mix) {
    lv_color_t r;
    // mix is the weight of c1 out of 255, and the added 127 rounds to nearest. Red 255 mixed with
    // red 0 at 128 gives 32767 / 255 = 128. At 0 and 255 the result is exactly c2 or c1.
    r.red = (uint8_t)(((int32_t)c1.red * mix + (int32_t)c2.red * (255 - mix) + 127) / 255);
    r.green = (uint8_t)(((int32_t)c1.green * mix + (int32_t)c2.green * (255 - mix) + 127) / 255);
    r.blue = (uint8_t)(((int32_t)c1.blue * mix + (int32_t)c2.blue * (255 - mix) + 127) / 255);
    return r;
}

lv_color_t lv_color_darken(lv_color_t c, lv_opa_t lvl) {
    // The level weighs black: 0 leaves the colour unchanged and 255 gives pure black.
    // lv_color_lighten does the same with white.
    return lv_color_mix(lv_color_black(), c, lvl);
}
lv_color_t lv_color_lighten(lv_color_t c, lv_opa_t lvl) {
    return lv_color_mix(lv_color_white(), c, lvl);
}

uint8_t lv_color_format_get_bpp(lv_color_format_t cf) {
    switch(cf) {
    case LV_COLOR_FORMAT_I1:
    case LV_COLOR_FORMAT_A1:
        return 1;
    case LV_COLOR_FORMAT_I2:
    case LV_COLOR_FORMAT_A2:
        return 2;
    case LV_COLOR_FORMAT_I4:
    case LV_COLOR_FORMAT_A4:
        return 4;
    case LV_COLOR_FORMAT_L8:
    case LV_COLOR_FORMAT_A8:
    case LV_COLOR_FORMAT_I8:
        return 8;
    case LV_COLOR_FORMAT_RGB565:
    case LV_COLOR_FORMAT_AL88:
        return 16;
    case LV_COLOR_FORMAT_RGB565A8:
    case LV_COLOR_FORMAT_ARGB8565:
    case LV_COLOR_FORMAT_RGB888:
        return 24;
    case LV_COLOR_FORMAT_ARGB8888:
    case LV_COLOR_FORMAT_XRGB8888:
        return 32;
    default:
        // Formats not listed report 0, and lv_color_format_get_size then gives 0 bytes as well.
        return 0;
    }
}

uint8_t lv_color_format_get_size(lv_color_format_t cf) {
    // Rounds up to whole bytes: 1 bit gives 1 byte, 24 bits give 3.
    return (uint8_t)((lv_color_format_get_bpp(cf) + 7) / 8);
}

/* Tick */
void lv_tick_set_cb(lv_tick_get_cb_t cb) {
    tick_cb = cb;
}
void lv_tick_inc(uint32_t tick_period) {
    tick_counted += tick_period;
}
uint32_t lv_tick_get(void) {
    return tick_cb ? tick_cb() : tick_counted;
}
uint32_t lv_tick_elaps(uint32_t prev_tick) {
    // Unsigned subtraction stays right when the tick wraps: from 0xFFFFFFF0 to 0x10 gives 32.
    return lv_tick_get() - prev_tick;
}
void lv_delay_set_cb(lv_delay_cb_t cb) {
    delay_cb = cb;
}

void lv_delay_ms(uint32_t ms) {
    if(delay_cb) {
        delay_cb(ms);
        return;
    }
    // With no delay callback this spins until the tick has moved on by ms, so something has to
    // keep the tick advancing meanwhile.
    uint32_t start = lv_tick_get();
    while(lv_tick_elaps(start) < ms) {
    }
}

/* Timers */
lv_timer_t* lv_timer_create(lv_timer_cb_t timer_xcb, uint32_t period, void* user_data) {
    return timer_create_internal(timer_xcb, period, user_data);
}

lv_timer_t* lv_timer_create_basic(void) {
    // Starts without a callback; the handler skips the call until lv_timer_set_cb supplies one.
    return lv_timer_create(nullptr, 500, nullptr);
}

// Looks the timer up by address and frees it at once; an address not in the list is ignored.
// During a handler run the slot is only set to null, so the indices of the walk stay valid, and
// the handler erases it later.
void lv_timer_delete(lv_timer_t* timer) {
    if(timer == nullptr) return;
    for(auto& t : timers.timers) {
        if(t == timer) {
            t = nullptr;
            timers.deleted_during_run = true;
            lv_free(timer);
            break;
        }
    }
    if(!timers.running) {
        std::erase(timers.timers, nullptr);
    }
}

void lv_timer_pause(lv_timer_t* timer) {
    timer->paused = 1;
}
void lv_timer_resume(lv_timer_t* timer) {
    timer->paused = 0;
    // A delay of 0 makes the next lv_timer_periodic_handler call do a full run instead of waiting
    // for the old deadline.
    timers.next_delay = 0;
}
void lv_timer_set_cb(lv_timer_t* timer, lv_timer_cb_t timer_cb) {
    timer->timer_cb = timer_cb;
}
void lv_timer_set_period(lv_timer_t* timer, uint32_t period) {
    timer->period = period;
}
void lv_timer_ready(lv_timer_t* timer) {
    // Moves the last run back so that one more than the period has elapsed. At tick 100 with
    // period 500 the subtraction wraps, yet lv_tick_elaps still yields 501.
    timer->last_run = lv_tick_get() - timer->period - 1;
    timers.next_delay = 0;
}
void lv_timer_set_repeat_count(lv_timer_t* timer, int32_t repeat_count) {
    timer->repeat_count = repeat_count;
}
void lv_timer_set_auto_delete(lv_timer_t* timer, bool auto_delete) {
    timer->auto_delete = auto_delete;
}
void lv_timer_set_user_data(lv_timer_t* timer, void* user_data) {
    timer->user_data = user_data;
}
void* lv_timer_get_user_data(lv_timer_t* timer) {
    return timer->user_data;
}
bool lv_timer_get_paused(lv_timer_t* timer) {
    return timer->paused;
}
void lv_timer_reset(lv_timer_t* timer) {
    timer->last_run = lv_tick_get();
}
void lv_timer_enable(bool en) {
    timers.enabled = en;
}

// Runs the due timers under the general lock, callbacks included. Returns the milliseconds until
// the next one is due, 0 if one is due already, or LV_NO_TIMER_READY if all are paused or none
// exist.
uint32_t lv_timer_handler(void) {
    lv_lock();
    if(!timers.enabled || timers.running) {
        lv_unlock();
        // Disabled, or called from within a timer callback: asks the caller to try again in 1 ms.
        return 1;
    }
    timers.running = true;
    // A callback that creates or deletes timers restarts the walk, as
    // LVGL does, so nothing is run twice nor skipped for good.
    bool restart;
    do {
        restart = false;
        timers.deleted_during_run = false;
        // Newest first, as LVGL keeps its timers with each new one at the
        // head: what a widget's timer invalidates is drawn by the display's
        // refresh timer, created before it, in the same call.
        size_t count = timers.timers.size();
        for(size_t i = count; i-- > 0 && i < timers.timers.size();) {
            lv_timer_t* t = timers.timers[i];
            if(t == nullptr || t->paused) continue;
            uint32_t elapsed = lv_tick_elaps(t->last_run);
            if(elapsed < t->period) continue;
            // Stamped before the callback, so that a callback may override it with lv_timer_ready
            // or lv_timer_reset, and a restarted walk sees the period as just begun.
            t->last_run = lv_tick_get();
            if(t->repeat_count > 0) t->repeat_count--;
            if(t->timer_cb) t->timer_cb(t);
            // This must come before t is read again, since the callback may have freed it.
            // Deletions leave their slots in place during a run, so a changed size means that
            // timers were created.
            if(timers.deleted_during_run || timers.timers.size() != count) {
                restart = true;
                break;
            }
            // A negative count never reaches zero, so such a timer runs without end.
            if(t->repeat_count == 0) {
                if(t->auto_delete) {
                    lv_timer_delete(t);
                    restart = true;
                    break;
                }
                // Kept for reuse: it stays in the list but is passed over until it is resumed.
                t->paused = 1;
            }
        }
        // No index is in use here, so the empty slots can be removed before the next walk or the
        // scan below.
        std::erase(timers.timers, nullptr);
    } while(restart);

    uint32_t next = LV_NO_TIMER_READY;
    for(lv_timer_t* t : timers.timers) {
        if(t->paused) continue;
        uint32_t elapsed = lv_tick_elaps(t->last_run);
        // With a period of 30 and 12 elapsed, 18 remain; an overdue timer gives 0 instead of
        // wrapping to a huge number.
        uint32_t remaining = elapsed >= t->period ? 0 : t->period - elapsed;
        next = LV_MIN(next, remaining);
    }
    timers.running = false;
    timers.next_delay = next;
    timers.last_handler = lv_tick_get();
    timers.handler_ran = true;
    lv_unlock();
    return next;
}

void lv_timer_periodic_handler(void) {
    // Skips the run, and so the lock, while the delay from the last run has not passed. A
    // next_delay of 0 or a handler that has not yet run goes straight through.
    if(timers.handler_ran && timers.next_delay != 0 && lv_tick_elaps(timers.last_handler) < timers.next_delay) {
        return;
    }
    lv_timer_handler();
}

/* Animations */
void lv_anim_init(lv_anim_t* a) {
    // Zero is the default for the rest: no callbacks, no playback and an act_time of 0, meaning no
    // start delay.
    memset(a, 0, sizeof(*a));
    a->duration = 500;
    a->start_value = 0;
    a->end_value = 100;
    a->repeat_cnt = 1;
    a->path_cb = lv_anim_path_linear;
    a->early_apply = 1;
}

uint32_t lv_anim_speed_clamped(uint32_t speed, uint32_t min_time, uint32_t max_time) {
    // 10 bits each for the time bounds (in 10 ms) and the speed, as LVGL.
    if(speed > 10230) speed = 10230;
    if(min_time > 10230) min_time = 10230;
    if(max_time > 10230) max_time = 10230;
    // Each clamped value divided by 10 is at most 1023 and fits its 10 bits. Speed 200 with bounds
    // 100 and 3000 packs as 20, 10 and 300. The last decimal digit of each is lost.
    return kSpeedEncodedFlag | ((max_time / 10) << 20) | ((min_time / 10) << 10) | (speed / 10);
}

uint32_t lv_anim_speed_to_time(uint32_t speed, int32_t start, int32_t end) {
    uint32_t d = (uint32_t)LV_ABS(start - end);
    // Speed is in value units per second: a distance of 200 at speed 100 takes 2000 ms. A result
    // of 0 becomes 1, so the time is never zero, not even for equal ends or speed 0.
    uint32_t time = speed ? (d * 1000) / speed : 0;
    if(time == 0) time++;
    return time;
}

static uint32_t resolve_duration(uint32_t duration, int32_t start, int32_t end) {
    // A plain millisecond duration passes through. A packed one is turned into time from the
    // distance: speed 200 over 50 units gives 250 ms, while 5 units would give 25 and are raised
    // to a lower bound of 100.
    if((duration & kSpeedEncodedFlag) == 0) return duration;
    uint32_t speed = (duration & 0x3FF) * 10;
    uint32_t min_time = ((duration >> 10) & 0x3FF) * 10;
    uint32_t max_time = ((duration >> 20) & 0x3FF) * 10;
    uint32_t t = lv_anim_speed_to_time(speed, start, end);
    return LV_CLAMP(min_time, t, max_time);
}

static void anim_apply(lv_anim_t* a, int32_t value) {
    // Calls back only on change, so slow animations do not set the same value at each tick.
    if(a->current_value == value) return;
    a->current_value = value;
    if(a->exec_cb) a->exec_cb(a->var, value);
    if(a->custom_exec_cb) a->custom_exec_cb(a, value);
}

static bool anim_remove_running(std::list<lv_anim_t>::iterator it, bool call_deleted) {
    // Erasing destroys the node, so the callback receives a copy, valid only during the call. By
    // then the animation has left the list and lookups no longer find it.
    lv_anim_t copy = *it;
    anims.erase(it);
    if(call_deleted && copy.deleted_cb) copy.deleted_cb(&copy);
    return true;
}

lv_anim_t* lv_anim_start(const lv_anim_t* a) {
    // A new animation replaces a running one with the same variable and exec_cb, so the two do not
    // fight over one value.
    if(a->exec_cb != nullptr) lv_anim_delete(a->var, a->exec_cb);
    // The caller's struct is copied and may be a local. List nodes keep their address, so the
    // returned pointer holds until this animation is removed.
    anims.push_back(*a);
    lv_anim_t* n = &anims.back();
    n->duration = (int32_t)resolve_duration((uint32_t)a->duration, a->start_value, a->end_value);
    n->playback_duration = resolve_duration(a->playback_duration, a->start_value, a->end_value);
    n->last_timer_run = lv_tick_get();
    if(n->get_value_cb) {
        // The callback's value makes both ends relative: 0 to 50 with a current value of 20
        // becomes 20 to 70. The distance, and thus the duration resolved above, stays the same.
        int32_t v = n->get_value_cb(n);
        n->start_value += v;
        n->end_value += v;
    }
    // A marker outside normal values, so that the first anim_apply sees a change and calls back.
    n->current_value = INT32_MIN;
    if(n->early_apply) {
        // A negative act_time is a delay still to run; start_cb then waits for anim_timer_cb,
        // though the start value is applied right away.
        if(n->start_cb && n->act_time >= 0 && !n->start_cb_called) {
            n->start_cb_called = 1;
            n->start_cb(n);
        }
        anim_apply(n, n->start_value);
    }
    // The timer may have paused itself when the list ran empty; it does not exist before lv_init.
    if(anim_timer) lv_timer_resume(anim_timer);
    return n;
}

bool lv_anim_delete(void* var, lv_anim_exec_xcb_t exec_cb) {
    bool deleted = false;
    for(auto it = anims.begin(); it != anims.end();) {
        auto next = std::next(it);
        // Null acts as a wildcard for either argument, so passing null for both removes every
        // animation.
        if((it->var == var || var == nullptr) && (it->exec_cb == exec_cb || exec_cb == nullptr)) {
            anim_remove_running(it, true);
            deleted = true;
        }
        it = next;
    }
    return deleted;
}

void lv_anim_delete_all(void) {
    // Unlike lv_anim_delete, this calls no deleted_cb.
    anims.clear();
}

lv_anim_t* lv_anim_get(void* var, lv_anim_exec_xcb_t exec_cb) {
    for(auto& a : anims) {
        // Here only exec_cb may be null as a wildcard; var has to match exactly.
        if(a.var == var && (a.exec_cb == exec_cb || exec_cb == nullptr)) return &a;
    }
    return nullptr;
}

uint16_t lv_anim_count_running(void) {
    return (uint16_t)anims.size();
}

uint32_t lv_anim_get_playtime(const lv_anim_t* a) {
    if(a->repeat_cnt == LV_ANIM_REPEAT_INFINITE) return LV_ANIM_PLAYTIME_INFINITE;
    // One round is the forward run plus playback and its delay. With 300, 200 and 50 ms a round
    // takes 550; two rounds with a repeat delay of 100 take 1200, before the start delay is added.
    uint32_t one = (uint32_t)a->duration + (a->playback_duration ? a->playback_delay + a->playback_duration : 0);
    uint32_t total = one * a->repeat_cnt + a->repeat_delay * (a->repeat_cnt ? a->repeat_cnt - 1 : 0);
    return total + lv_anim_get_delay(a);
}

static int32_t anim_step(const lv_anim_t* a) {
    // A duration of zero counts as finished, which also avoids the division by zero below.
    if(a->duration <= 0 || a->act_time >= a->duration) return LV_ANIM_RESOLUTION;
    // Progress as a fraction of LV_ANIM_RESOLUTION: 125 of 500 ms is a quarter, or 256 of 1024.
    // The product needs 64 bits for long durations.
    return (int32_t)(((int64_t)a->act_time * LV_ANIM_RESOLUTION) / a->duration);
}

static int32_t anim_map(const lv_anim_t* a, int32_t step) {
    // Halfway from 10 to 110, step 512 gives 50 and the result is 60. A step above the full
    // resolution goes past the end value, as the overshoot path needs.
    int64_t v = ((int64_t)(a->end_value - a->start_value) * step) >> LV_ANIM_RES_SHIFT;
    return (int32_t)(v + a->start_value);
}

static int32_t cubic_bezier(int32_t t, int32_t u1, int32_t v1, int32_t u2, int32_t v2) {
    // A cubic Bezier through (0,0), (u1,v1), (u2,v2), (1,1), all in 1/1024;
    // solve x(s) = t by bisection, then return y(s).
    auto bez = [](int64_t s, int64_t p1, int64_t p2) {
        int64_t r = 1024 - s;
        // Each term multiplies four values in 1/1024, and the shift by 30 removes three of those
        // scales. With s = 512, p1 = 0 and p2 = 1024 the result is 512.
        return (3 * r * r * s * p1 + 3 * r * s * s * p2 + s * s * s * 1024) >> 30;
    };
    int64_t lo = 0, hi = 1024;
    // Finds the smallest s whose x reaches t. This needs x to rise with s, so u1 and u2 should lie
    // within 0..1024; v1 and v2 are free to go beyond.
    while(lo < hi) {
        int64_t mid = (lo + hi) / 2;
        if(bez(mid, u1, u2) < t)
            lo = mid + 1;
        else
            hi = mid;
    }
    return (int32_t)bez(lo, v1, v2);
}

int32_t lv_anim_path_linear(const lv_anim_t* a) {
    return anim_map(a, anim_step(a));
}
int32_t lv_anim_path_ease_in(const lv_anim_t* a) {
    return anim_map(a, cubic_bezier(anim_step(a), 420, 0, 1024, 1024));
}
int32_t lv_anim_path_ease_out(const lv_anim_t* a) {
    return anim_map(a, cubic_bezier(anim_step(a), 0, 0, 580, 1024));
}
int32_t lv_anim_path_ease_in_out(const lv_anim_t* a) {
    return anim_map(a, cubic_bezier(anim_step(a), 420, 0, 580, 1024));
}
int32_t lv_anim_path_overshoot(const lv_anim_t* a) {
    // The second control value lies above 1024, so the curve passes the end value and settles back
    // on it.
    return anim_map(a, cubic_bezier(anim_step(a), 341, 0, 683, 1300));
}
int32_t lv_anim_path_custom_bezier3(const lv_anim_t* a) {
    const auto& p = a->parameter.bezier3;
    return anim_map(a, cubic_bezier(anim_step(a), p.x1, p.y1, p.x2, p.y2));
}
int32_t lv_anim_path_bounce(const lv_anim_t* a) {
    int32_t t = anim_step(a);
    int32_t s = t < 512 ? t * 2 : (1024 - t) * 2;
    return anim_map(a, 1024 - (s * s / 1024) / 4);
}
int32_t lv_anim_path_step(const lv_anim_t* a) {
    // Holds the start value for the whole duration, then jumps to the end.
    return a->act_time >= a->duration ? a->end_value : a->start_value;
}

} // extern "C"

namespace lvgl_internal {

lv_timer_t* timer_create_internal(lv_timer_cb_t cb, uint32_t period, void* user_data) {
    auto* t = static_cast<lv_timer_t*>(lv_malloc_zeroed(sizeof(lv_timer_t)));
    LV_ASSERT_MALLOC(t);
    t->period = period;
    t->timer_cb = cb;
    t->user_data = user_data;
    // Endless unless lv_timer_set_repeat_count says otherwise.
    t->repeat_count = -1;
    t->auto_delete = 1;
    // Counting starts now, so the first call comes one full period later.
    t->last_run = lv_tick_get();
    // New timers go to the back, and the handler walks from the back, so the newest runs first.
    timers.timers.push_back(t);
    timers.next_delay = 0;
    return t;
}

void timer_deinit(void) {
    for(lv_timer_t* t : timers.timers)
        lv_free(t);
    // The list is a static object that outlives lv_deinit, so its state is put back by hand for a
    // later lv_init. anim_timer pointed to one of the timers just freed.
    timers.timers.clear();
    timers.enabled = true;
    timers.running = false;
    timers.deleted_during_run = false;
    timers.next_delay = 0;
    timers.last_handler = 0;
    timers.handler_ran = false;
    anim_timer = nullptr;
}

// Between the forward run and the playback the values and durations swap.
static void swap_phase(lv_anim_t* a) {
    // Running the swap twice restores the original setup, which is how a repeat finds its forward
    // values again after playback.
    std::swap(a->start_value, a->end_value);
    int32_t d = a->duration;
    a->duration = (int32_t)a->playback_duration;
    a->playback_duration = (uint32_t)d;
}

// Decides what follows when a phase ends: playback, another round, or removal. After a true result
// the caller must not touch the animation.
static bool anim_ready_handler(lv_anim_t* a) {
    // Returns true when the animation was removed.
    if(a->playback_now == 0 && a->playback_duration != 0) {
        // Waiting is expressed as negative time, here for the playback delay and below for the
        // repeat delay.
        a->act_time = -(int32_t)a->playback_delay;
        a->playback_now = 1;
        swap_phase(a);
        return false;
    }
    if(a->playback_now) {
        a->playback_now = 0;
        swap_phase(a);
    }
    // Counted once for each full round, since the first end of a round with playback returns
    // above.
    if(a->repeat_cnt != LV_ANIM_REPEAT_INFINITE && a->repeat_cnt > 0) a->repeat_cnt--;
    if(a->repeat_cnt == 0) {
        for(auto it = anims.begin(); it != anims.end(); ++it) {
            if(&*it == a) {
                // Copied and erased before the callbacks, so completed_cb may start the same
                // animation anew without meeting the old one.
                lv_anim_t copy = *it;
                anims.erase(it);
                if(copy.completed_cb) copy.completed_cb(&copy);
                if(copy.deleted_cb) copy.deleted_cb(&copy);
                return true;
            }
        }
        return true;
    }
    a->act_time = -(int32_t)a->repeat_delay;
    return false;
}

static void anim_timer_cb(lv_timer_t*) {
    uint32_t now = lv_tick_get();
    // Walk by copying the addresses first: callbacks may start and delete.
    std::vector<lv_anim_t*> run;
    for(auto& a : anims)
        run.push_back(&a);
    // Compares addresses only and never reads through the pointer, which may refer to a node
    // already erased.
    auto alive = [](const lv_anim_t* a) {
        for(const auto& b : anims) {
            if(&b == a) return true;
        }
        return false;
    };
    for(lv_anim_t* a : run) {
        if(!alive(a)) continue;
        // Each animation counts from its own start or last step.
        uint32_t elaps = now - a->last_timer_run;
        a->last_timer_run = now;
        int32_t prev = a->act_time;
        a->act_time += (int32_t)elaps;
        // The delay ran out in this step, so the start_cb put off by lv_anim_start is called now.
        if(prev < 0 && a->act_time >= 0 && !a->start_cb_called) {
            a->start_cb_called = 1;
            if(a->start_cb) a->start_cb(a);
            if(!alive(a)) continue;
        }
        if(a->act_time < 0) continue;
        // Time past the end is carried into the next phase. At 520 of 500 ms the path is evaluated
        // at exactly 500, and with a playback delay of 100 the next phase starts at -100 + 20 =
        // -80.
        int32_t over = a->act_time > a->duration ? a->act_time - a->duration : 0;
        if(over) a->act_time = a->duration;
        int32_t v = a->path_cb ? a->path_cb(a) : anim_map(a, anim_step(a));
        anim_apply(a, v);
        // The step may have deleted or restarted its own animation.
        if(!alive(a)) continue;
        if(a->act_time >= a->duration) {
            if(!anim_ready_handler(a)) a->act_time += over;
        }
    }
    // Nothing left to step: lv_anim_start wakes the timer again.
    if(anims.empty()) lv_timer_pause(anim_timer);
}

void anim_timer_init(void) {
    // Once running with no animations, this timer pauses itself at its first call.
    anim_timer = timer_create_internal(anim_timer_cb, LV_DEF_REFR_PERIOD, nullptr);
}

void anim_deinit(void) {
    // Drops the animations without callbacks; the timer itself is freed by timer_deinit.
    anims.clear();
}

} // namespace lvgl_internal
