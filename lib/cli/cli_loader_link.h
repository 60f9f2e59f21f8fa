/* What the shell needs of the application loader: its lock, which keeps any
 * application from starting while a ParallelUnsafe command runs. The loader
 * service defines these and publishes itself as the record "loader". */
#pragma once

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_LOADER "loader"

typedef struct Loader Loader;

/* True when no application was open and the loader is now locked. Waits for
 * the loader thread. */
bool loader_lock(Loader* loader);
void loader_unlock(Loader* loader);

#ifdef __cplusplus
}
#endif
