/*
 * The "storage" command: file, directory and partition operations of the
 * storage service for a command-line user. A row of the generated command
 * table; it runs on a command thread of its own with the connection's pipe
 * as its standard streams, and each subcommand blocks on the storage service
 * (and, for the ones that take input, on the pipe) until it is done.
 */
#pragma once

#include "storage_api/storage_api.h"

#ifdef __cplusplus
extern "C" {
#endif

void storage_command(PipeSide* pipe, RovaString* args, void* context);

#ifdef __cplusplus
}
#endif
