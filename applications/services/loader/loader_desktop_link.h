/* What the "loader" command needs of the desktop, which decides what runs:
 * its record and its request to replace the running app. The desktop
 * service defines these. Until a build holds the desktop, the request is a
 * weak reference that stays NULL, and the command reports that it cannot
 * launch anything. */
#pragma once

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_DESKTOP "desktop"

typedef struct Desktop Desktop;

/* Queues a request to replace the running app by `name` (app name or app
 * id) with `args` (NULL: none); false when the desktop's queue is full. Any
 * thread; does not wait for the start. */
__attribute__((weak)) bool desktop_replace_current_app(Desktop* desktop, const char* name, const char* args);

#ifdef __cplusplus
}
#endif
