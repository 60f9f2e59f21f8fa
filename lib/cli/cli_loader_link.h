/* What the shell needs of the application loader: its lock, which keeps any
 * application from starting while a ParallelUnsafe command runs, and its
 * record name. Both come from the loader itself. */
#pragma once

#include "loader.h"
