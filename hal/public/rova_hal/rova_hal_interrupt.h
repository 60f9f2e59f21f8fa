/* Interrupts: the handler table of the peripheral lines drivers attach at run
 * time, their priorities, the time spent in handlers, the fault handlers and
 * the names of the exception numbers. */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    RovaHalInterruptIdSdMmc1 = 0,
    RovaHalInterruptIdGPDMA1Channel0 = 1,
    RovaHalInterruptIdGPDMA1Channel1 = 2,
    RovaHalInterruptIdGPDMA1Channel2 = 3,
    RovaHalInterruptIdGPDMA1Channel3 = 4,
    RovaHalInterruptIdGPDMA1Channel4 = 5,
    RovaHalInterruptIdGPDMA1Channel5 = 6,
    RovaHalInterruptIdGPDMA1Channel6 = 7,
    RovaHalInterruptIdGPDMA1Channel7 = 8,
    RovaHalInterruptIdGPDMA1Channel8 = 9,
    RovaHalInterruptIdGPDMA1Channel9 = 10,
    RovaHalInterruptIdGPDMA1Channel10 = 11,
    RovaHalInterruptIdGPDMA1Channel11 = 12,
    RovaHalInterruptIdGPDMA1Channel12 = 13,
    RovaHalInterruptIdGPDMA1Channel13 = 14,
    RovaHalInterruptIdGPDMA1Channel14 = 15,
    RovaHalInterruptIdGPDMA1Channel15 = 16,
    RovaHalInterruptIdLPDMA1Channel0 = 17,
    RovaHalInterruptIdLPDMA1Channel1 = 18,
    RovaHalInterruptIdLPDMA1Channel2 = 19,
    RovaHalInterruptIdLPDMA1Channel3 = 20,
    RovaHalInterruptIdDMA2D = 21,
    RovaHalInterruptIdGPU2D = 22,
    RovaHalInterruptIdGPU2DError = 23,
    RovaHalInterruptIdUsart1 = 24,
    RovaHalInterruptIdUsart2 = 25,
    RovaHalInterruptIdUsart3 = 26,
    RovaHalInterruptIdUsart6 = 27,
    RovaHalInterruptIdUart4 = 28,
    RovaHalInterruptIdUart5 = 29,
    RovaHalInterruptIdRcc = 30,
    RovaHalInterruptIdLPUART1 = 31,
    RovaHalInterruptIdLPTIM1 = 32,
    RovaHalInterruptIdLPTIM2 = 33,
    RovaHalInterruptIdLPTIM3 = 34,
    RovaHalInterruptIdLPTIM4 = 35,
    RovaHalInterruptIdUCPD1 = 36,
    RovaHalInterruptIdUSBHS = 37,
    RovaHalInterruptIdMax = 38,
} RovaHalInterruptId;

/* NVIC level = 10 - priority; a lower level pre-empts a higher one. */
typedef enum {
    RovaHalInterruptPriorityLowest = -3,
    RovaHalInterruptPriorityLower = -2,
    RovaHalInterruptPriorityLow = -1,
    RovaHalInterruptPriorityNormal = 0,
    RovaHalInterruptPriorityHigh = 1,
    RovaHalInterruptPriorityHigher = 2,
    RovaHalInterruptPriorityHighest = 3,
    /* Above the kernel's limit: such a handler must not call the kernel. */
    RovaHalInterruptPriorityKamiSama = 6,
} RovaHalInterruptPriority;

typedef void (*RovaHalInterruptISR)(void* context);

/* Tamper, PendSV and FPU priorities, FPU exceptions masked at their source,
 * the configurable faults enabled. Once, on "Init" (or the update boot). */
void rova_hal_interrupt_init(void);

/* Installs (isr not NULL) or removes (NULL) the handler of a line. Thread
 * context, not waiting. An index above 37, a priority outside the enumeration
 * or installing over an installed handler crashes; removing twice is
 * harmless. */
void rova_hal_interrupt_set_isr_ex(RovaHalInterruptId index, RovaHalInterruptPriority priority, RovaHalInterruptISR isr,
                                   void* context);
/* As above at Normal once the kernel runs, at KamiSama before. */
void rova_hal_interrupt_set_isr(RovaHalInterruptId index, RovaHalInterruptISR isr, void* context);

/* CPU cycles spent in dispatched interrupt handlers so far, wrapping. Any
 * context. */
uint32_t rova_hal_interrupt_get_time_in_isr_total(void);

/* The name of an exception number (16 + IRQ for interrupts), or NULL. Any
 * context, the crash path too. */
const char* rova_hal_interrupt_get_name(uint8_t exception_number);

#ifdef __cplusplus
}
#endif
