// Paths as the storage service sees them: which partition a path names,
// which paths it refuses, the per-app aliases, and the form in which two
// names of one file compare equal. All of it runs on the storage thread.
#pragma once

#include "storage_internal.h"

#include <string>
#include <string_view>

// ST_EXT, ST_BKP or ST_ERROR, from the first four characters.
StorageType storage_get_type_by_path(const char* path);

// False for paths the service never hands to a back end: "." or ".."
// segments, control bytes, backslashes, segments over 255 bytes.
bool storage_path_is_safe(std::string_view path);

// Whether an app id can name a directory of its own under the aliases.
bool storage_app_id_is_safe(std::string_view app_id);

// Rewrites a leading "/data" or "/assets" for `app_id`; false (and the path
// unchanged) when the path needs an alias that this app id cannot have.
// `data_dir`, when given, receives the app's data directory when "/data" was
// rewritten, else stays empty.
bool storage_path_apply_alias(RovaString* path, std::string_view app_id, std::string* data_dir);

// Strips every trailing '/'.
void storage_path_trim_trailing_slashes(RovaString* path);

// The name by which the file system finds `path`: empty segments dropped,
// trailing dots and spaces of a segment dropped, letters folded to one case.
// Two paths with the same key name the same file.
std::string storage_path_key(std::string_view path);
