/* The record registry: services publish their object under a name and
 * others open it, waiting until it is published.
 *
 * Names are compared by their text but kept by pointer: pass constant texts
 * that outlive the record (string literals). Every call runs on threads
 * only; the registry's lock is held for bookkeeping only, never while a call
 * waits. */
#pragma once

#include "rova/core/base.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Once, from rova_init, before any thread runs. */
void rova_record_init(void);

/* Publishes `data` under `name` and wakes every thread waiting to open it.
 * The name must not hold data, nor be in a destroy that has not returned. */
void rova_record_create(const char* name, void* data);

/* Withdraws the record. Waits without limit until every thread that held it
 * has closed it; threads that open it meanwhile wait for the next create. */
void rova_record_destroy(const char* name);

/* rova_record_open_ex with RovaWaitForever. */
void* rova_record_open(const char* name);

/* The published data, waiting at most `timeout` ticks for a create; NULL on
 * time-out, and then nothing is held. Every successful open needs one
 * rova_record_close. */
void* rova_record_open_ex(const char* name, uint32_t timeout);

/* Gives back one hold. Does not wait beyond the registry's lock. */
void rova_record_close(const char* name);

/* Whether the name holds published data now. */
bool rova_record_exists(const char* name);

#ifdef __cplusplus
}
#endif
