// A bounded poll of a register model's bits, for the set-ups' waits on
// ready and done flags.
#pragma once

#include "timer/precise_timer.h"

#include <cstdint>

// True once the bits of `mask` in `Read(reg)` hold `value`; false when `us`
// microseconds pass first. Spins.
template <typename Register, uint32_t (*Read)(Register)>
bool rova_hal_register_wait(Register reg, uint32_t mask, uint32_t value, uint32_t us) {
    struct Wait {
        Register reg;
        uint32_t mask;
        uint32_t value;
    } wait{reg, mask, value};
    auto holds = [](void* context) {
        const Wait& w = *static_cast<const Wait*>(context);
        return (Read(w.reg) & w.mask) == w.value;
    };
    return precise_timer_wait_for(precise_timer_create(us), holds, &wait);
}
