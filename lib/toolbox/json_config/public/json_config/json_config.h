/*
 * A small JSON object file on storage: read whole at open, keys read with
 * defaults and set, the whole object written back at free when anything
 * changed. No schema and no version (see the setting provider for those).
 *
 * An object belongs to one thread; each call that touches storage blocks on
 * the storage service. Paths under "/data" resolve to the calling thread's
 * own data directory. Two objects over one file: the last free wins.
 * NULL arguments, opening twice and reading without a tree stop the system.
 */
#pragma once

#include "rova/rova.h"

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct JsonConfig JsonConfig;

typedef enum {
    JsonConfigStatusOk = 0,
    JsonConfigStatusMissing = 1,
    JsonConfigStatusError = 2,
} JsonConfigStatus;

/* An object with no path and no tree. */
JsonConfig* json_config_alloc(void);

/* Reads the file, creating it when missing. Ok with the parsed object;
 * Missing with an empty object (to be written) when the file is empty or not
 * a JSON object; Error when the file cannot be opened or read whole (then
 * the object may only be freed). Once per object. */
JsonConfigStatus json_config_open(JsonConfig* inst, const char* file_path);

/* Reads an existing file that belongs to someone else (an installed asset's
 * description): never created, recovered or written back, whatever is read
 * or written afterwards. Ok with the parsed object; Missing with an empty
 * object when it is not a JSON object; Error when the file is missing or
 * cannot be read whole (then the object may only be freed). Once per
 * object. */
JsonConfigStatus json_config_open_read_only(JsonConfig* inst, const char* file_path);
/* Ok with the item's value; Missing for a missing key or an item of another
 * type, and then, when a default is given, the default is stored under the
 * key and returned in `val` (without one, `val` is left alone). */
JsonConfigStatus json_config_read_int(JsonConfig* inst, const char* key, int* val, const int* val_default);
JsonConfigStatus json_config_read_number(JsonConfig* inst, const char* key, float* val, const float* val_default);
JsonConfigStatus json_config_read_str(JsonConfig* inst, const char* key, RovaString* val, const char* val_default);

/* Replace the key's item; the object is written back at free. Ok. */
JsonConfigStatus json_config_write_int(JsonConfig* inst, const char* key, int val);
JsonConfigStatus json_config_write_number(JsonConfig* inst, const char* key, float val);
JsonConfigStatus json_config_write_bool(JsonConfig* inst, const char* key, bool val);
JsonConfigStatus json_config_write_str(JsonConfig* inst, const char* key, const char* val);

/* Writes the object back when it changed (Error when that fell short; the
 * previous file then stays as it was), then frees everything. */
JsonConfigStatus json_config_free(JsonConfig* inst);

/* One-shot forms: alloc, open, one read or write, free. The read gives the
 * default also when the file cannot be opened (Error); the writes answer the
 * write-back's status. */
JsonConfigStatus json_config_read_single_number(const char* path, const char* key, float* val,
                                                const float* val_default);
JsonConfigStatus json_config_write_single_int(const char* path, const char* key, int val);
JsonConfigStatus json_config_write_single_number(const char* path, const char* key, float val);
JsonConfigStatus json_config_write_single_str(const char* path, const char* key, const char* val);

#ifdef __cplusplus
}
#endif
