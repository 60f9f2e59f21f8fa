/* Serial control: the owner of the six port handles. A user acquires a port
 * for exclusive use and releases it later; while the log port (USART6 at
 * 230400 baud) is not acquired, it carries the log console. Every call
 * waits without limit until the "SerialControlDriver" thread handled it;
 * threads only. */
#pragma once

#include "rova_hal/rova_hal_serial.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Once, on "Init": starts the thread and the log console. */
void rova_hal_serial_control_init(void);
/* The port's handle, or NULL when it is acquired already. Acquiring the log
 * port stops the log output. The port is not initialised. */
RovaHalSerialHandle* rova_hal_serial_control_acquire(RovaHalSerialId id);
/* Deinitialises the port; the log port carries the console again. A NULL or
 * free handle crashes. */
void rova_hal_serial_control_release(RovaHalSerialHandle* handle);
/* The log port (RovaHalSerialIdMax: none) and its rate, 9600 to 4,000,000. */
void rova_hal_serial_control_set_logging_config(RovaHalSerialId id, uint32_t baud_rate);

#ifdef __cplusplus
}
#endif
