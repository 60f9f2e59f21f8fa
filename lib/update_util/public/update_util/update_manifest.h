/*
 * The manifest of an unpacked update bundle, "update.json": one JSON object
 * naming the updater stage image (with its CRC-32), the resources, the
 * co-processor images and an optional DFU image, all relative to the
 * manifest's own directory.
 *
 * The updater reads it from storage; the boot code reads it from memory
 * before the scheduler runs. A manifest belongs to one thread at a time; no
 * call waits except the file read, which blocks on storage. NULL arguments
 * stop the system.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "rova/rova.h"
#include "storage_api/storage_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The largest manifest accepted. The boot code reads the manifest into a
 * buffer of at most this size and uses the same limit, so a bundle that the
 * updater accepts is never one that the boot stage refuses. */
#define UPDATE_MANIFEST_MAX_SIZE 2047u

/* The largest updater stage image the boot code loads into RAM (2 MiB). */
#define UPDATE_STAGE_MAX_SIZE 2097152u

typedef struct {
    uint32_t version;
    uint32_t updater_stage_crc32;
    RovaString* updater_stage;
    RovaString* updater_resources;
    RovaString* updater_sil_fw;
    RovaString* updater_sil_radio_fw;
    RovaString* updater_dfu;
    RovaString* update_name;
    uint32_t security_flags;
    uint8_t target;
} UpdateManifest;

typedef enum {
    UpdateManifestPathStage = 0,
    UpdateManifestPathResources = 1,
    UpdateManifestPath917 = 2, /* co-processor firmware */
    UpdateManifestPath917Radio = 3,
    UpdateManifestPathDfu = 4,
} UpdateManifestPath;

/* All numbers 0, all texts empty. */
UpdateManifest* updater_manifest_alloc(void);
/* NULL is ignored. */
void updater_manifest_free(UpdateManifest* manifest);

/* Parses `size` bytes of JSON (a NUL byte at json[size] is not needed).
 * False when the text does not parse, or when one of the five paths has a
 * ".." piece (it would leave the bundle's directory); otherwise every field
 * is set from its key (a missing key or one of another JSON type gives 0 or
 * the empty text) and true is returned. */
bool updater_manifest_init_from_memory(UpdateManifest* manifest, const char* json, size_t size);

/* Reads the whole open file (1 to UPDATE_MANIFEST_MAX_SIZE bytes) and parses
 * it; false on another size, a short read or a parse failure. */
bool updater_manifest_init_from_file(UpdateManifest* manifest, File* file);

/* Every non-empty path becomes `prefix` + "/" + the path without its
 * leading "/", so it stays inside `prefix`. The update name is kept. */
void updater_manifest_prefix_paths(UpdateManifest* manifest, const char* prefix);

/* NULL for a value outside UpdateManifestPath. */
const RovaString* updater_manifest_get_path(const UpdateManifest* manifest, UpdateManifestPath path);
uint32_t updater_manifest_get_version(const UpdateManifest* manifest);
uint8_t updater_manifest_get_target(const UpdateManifest* manifest);
uint32_t updater_manifest_get_updater_stage_crc32(const UpdateManifest* manifest);
uint32_t updater_manifest_get_security_flags(const UpdateManifest* manifest);

#ifdef __cplusplus
}
#endif
