/* The message app: one short text on both displays until a Short Back. The
 * desktop starts it with the error text of an app that failed to start. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* App entry, on the loader's app thread: `args` is the text (NULL or empty:
 * "Hello There"). Returns 0 after Back or the loader's stop. */
int32_t message_app(void* args);

#ifdef __cplusplus
}
#endif
