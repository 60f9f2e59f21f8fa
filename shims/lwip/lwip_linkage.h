/*
 * Included before every source that sees lwIP's headers (the build adds it).
 * The installed library's option file declares its core-lock hooks without a
 * C linkage block; declared here first with C linkage, C++ callers of
 * LOCK_TCPIP_CORE() and friends reach the C functions.
 */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

void sys_check_core_locking(void);
void sys_mark_tcpip_thread(void);
void sys_lock_tcpip_core(void);
void sys_unlock_tcpip_core(void);

#ifdef __cplusplus
}
#endif
