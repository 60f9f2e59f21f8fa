/* Results, waits and flag values shared by the whole core runtime. */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Gives core calls one set of results: zero for success and negative for failure, with flag calls
   packing bits or an error into one unsigned word. */
typedef enum {
    RovaStatusOk = 0,
    RovaStatusError = -1,
    RovaStatusErrorTimeout = -2,
    RovaStatusErrorResource = -3,
    RovaStatusErrorParameter = -4,
    RovaStatusErrorNoMemory = -5,
    RovaStatusErrorISR = -6,
    RovaStatusReserved = 0x7FFFFFFF,
} RovaStatus;

typedef enum {
    RovaWaitForever = 0xFFFFFFFFU,
} RovaWait;

typedef enum {
    /* Zero, so it cannot be tested as a bit: any is the absence of RovaFlagWaitAll. */
    RovaFlagWaitAny = 0x00000000U,
    RovaFlagWaitAll = 0x00000001U,
    RovaFlagNoClear = 0x00000002U,

    /* Set in every error below and clear in event bits 0 to 23; status -2 reappears as 0xFFFFFFFE. */
    RovaFlagError = 0x80000000U,
    RovaFlagErrorUnknown = 0xFFFFFFFFU,
    RovaFlagErrorTimeout = 0xFFFFFFFEU,
    RovaFlagErrorResource = 0xFFFFFFFDU,
    RovaFlagErrorParameter = 0xFFFFFFFCU,
    RovaFlagErrorISR = 0xFFFFFFFAU,
} RovaFlag;

typedef enum {
    RovaSignalExit = 0,
    RovaSignalAboutToExit = 1,
    RovaSignalCustom = 100,
} RovaSignal;

#ifdef __cplusplus
}
#endif
