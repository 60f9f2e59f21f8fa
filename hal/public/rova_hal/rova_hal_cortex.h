/* The Cortex-M33 core: cycle counter and cache set-up, resets and jumps to
 * another image. */
#pragma once

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    RovaHalCortexJumpDFU = 0,   /* the system bootloader at 0x0BF90000 */
    RovaHalCortexJumpSRAM = 1,  /* 0x20000000 */
    RovaHalCortexJumpFlash = 2, /* 0x08000000 */
} RovaHalCortexJumpType;

/* Trace, cycle counter, prefetch and instruction cache. Before the
 * scheduler. */
void rova_hal_cortex_init_early(void);
/* A system reset: never returns. Any context. */
[[noreturn]] void rova_hal_cortex_system_reset(void);
/* Hands the core to another image. The host cannot enter one: the jump is
 * recorded for the board and the call answers false, which the caller
 * treats as a failed jump. An unknown type crashes. */
bool rova_hal_cortex_jump(RovaHalCortexJumpType type);

#ifdef __cplusplus
}
#endif
