// TIM5 and TIM8.
#include "rova_hal/rova_hal_tim.h"

#include "rova/core/check.h"
#include "peripherals/host_interrupt.h"
#include "peripherals/host_row_scan.h"
#include "rova_hal_critical_internal.h"
#include "rova_hal_vectors_internal.h"

namespace {

// Keeps the state of TIM5 and TIM8 as plain fields that other code reads, and routes the TIM5
// interrupt to one registered handler. Setters resolve the timer and channel through checked
// helpers, then store the values. Starting, stopping or resetting TIM5 also notifies the row scan,
// which TIM8 never does.
struct Tim5Vector {
    RovaHalInterruptISR isr;
    void* context;
};
// Written in critical sections, read by the vector.
Tim5Vector tim5_vector{};

HostTim& tim_of(RovaHalTim tim) {
    rova_check(tim == RovaHalTim5 || tim == RovaHalTim8);
    return tim == RovaHalTim5 ? host_tim5 : host_tim8;
}

HostTimChannel& channel_of(RovaHalTim tim, uint8_t channel) {
    rova_check(channel >= 1 && channel <= 4);
    // Channels are numbered from 1 as in the hardware, so channel 4 is array entry 3.
    return tim_of(tim).channels[channel - 1];
}

} // namespace

void rova_hal_tim_reset(RovaHalTim tim) {
    HostTim& t = tim_of(tim);
    // The counter stops, and the row scan hears of it, before the period and channels are wiped.
    t.counter_enabled = false;
    if(tim == RovaHalTim5) host_row_scan_counter_changed();
    t.prescaler = 0;
    t.auto_reload = 0xFFFFFFFF;
    t.repetition = 0;
    t.one_pulse = false;
    t.trgo_update = false;
    t.slave_trigger = false;
    t.trigger_selection = 0;
    t.main_output = false;
    for(HostTimChannel& ch : t.channels) {
        ch.mode = RovaHalTimOcToggle;
        ch.compare = 0;
        ch.configured = false;
        ch.polarity_low = false;
        ch.complementary = false;
        ch.interrupt = false;
        ch.flag = false;
    }
}

// Sets only the time base: the counter's running state, the main output and the channels stay as
// they were.
void rova_hal_tim_configure(RovaHalTim tim, const RovaHalTimBase* base) {
    rova_check(base);
    HostTim& t = tim_of(tim);
    t.prescaler = base->prescaler;
    t.auto_reload = base->auto_reload;
    t.repetition = base->repetition;
    t.one_pulse = base->one_pulse;
    t.trgo_update = base->trgo_update;
    t.slave_trigger = base->slave_trigger;
    t.trigger_selection = base->trigger_selection;
}

void rova_hal_tim_configure_channel(RovaHalTim tim, uint8_t channel, const RovaHalTimOutputCompare* oc) {
    rova_check(oc);
    HostTimChannel& ch = channel_of(tim, channel);
    ch.mode = oc->mode;
    ch.compare = oc->compare;
    ch.polarity_low = oc->polarity_low;
    ch.complementary = oc->complementary;
    ch.configured = true;
}

void rova_hal_tim_enable_main_output(RovaHalTim tim) {
    tim_of(tim).main_output = true;
}

void rova_hal_tim_counter_enable(RovaHalTim tim) {
    tim_of(tim).counter_enabled = true;
    if(tim == RovaHalTim5) host_row_scan_counter_changed();
}

void rova_hal_tim_counter_disable(RovaHalTim tim) {
    tim_of(tim).counter_enabled = false;
    if(tim == RovaHalTim5) host_row_scan_counter_changed();
}

void rova_hal_tim_clear_cc_flag(RovaHalTim tim, uint8_t channel) {
    channel_of(tim, channel).flag = false;
}

void rova_hal_tim_enable_cc_interrupt(RovaHalTim tim, uint8_t channel) {
    // A compare flag that is already set stays set; clearing it is a separate call.
    channel_of(tim, channel).interrupt = true;
    if(tim == RovaHalTim5) host_row_scan_wake();
}

void rova_hal_tim_disable_cc_interrupt(RovaHalTim tim, uint8_t channel) {
    channel_of(tim, channel).interrupt = false;
}

// A null isr removes the handler. Both branches run inside the critical section, so the vector and
// the interrupt's enable state change together.
void rova_hal_tim5_set_isr(uint8_t level, RovaHalInterruptISR isr, void* context) {
    rova_check(level <= 15);
    RovaHalCriticalSection critical;
    if(isr) {
        tim5_vector = Tim5Vector{isr, context};
        host_nvic_clear_pending(HostIrqTim5);
        // The level call takes an exception number, where the first 16 belong to the core, while
        // the other calls take the plain interrupt number.
        host_nvic_set_level(16 + HostIrqTim5, level);
        host_nvic_enable(HostIrqTim5);
    } else {
        // Disabled before the vector is emptied, so the interrupt cannot arrive with no handler
        // behind it.
        host_nvic_disable(HostIrqTim5);
        host_nvic_clear_pending(HostIrqTim5);
        tim5_vector = Tim5Vector{};
    }
}

void rova_hal_tim5_isr(void) {
    // Works on a copy, so the null check and the call use the same handler and context.
    const Tim5Vector vector = tim5_vector;
    if(vector.isr) vector.isr(vector.context);
}
