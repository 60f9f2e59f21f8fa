/*
 * The route families under "/api" beside the root's own routes: each family
 * keeps its table in a file of its own and adds it to the root's list when
 * the root starts. Server thread only.
 */
#pragma once

#include "web_server.h"

#include <stddef.h>
#include <stdint.h>

#include <string>

/* Device, firmware, system and power status; the screen frames. */
void http_api_status_register(HttpHandlersList* list);
/* Remote drawing through the canvas service; display brightness. */
void http_api_display_register(HttpHandlersList* list);
/* Files under "/ext"; application assets under "/ext/user_assets". */
void http_api_storage_register(HttpHandlersList* list);

/* "%02lud %02luh %02lum %02lus" of a time in seconds. */
std::string http_api_status_uptime_text(uint64_t seconds);

/* A storage path from a query, as sent ("/ext" or below), with one trailing
 * "/" dropped; empty when it is refused: outside "/ext", a ".." component, a
 * backslash, a NUL or a dot still encoded after decoding. */
std::string http_api_storage_path(const char* decoded, size_t length);

/* An asset upload's names: the application directory name (1 to 31 of
 * letters, digits, ".", "_", "-"; not "." or "..") and the file (1 to 64 of
 * those and "/", no "/" at either end, no empty, "." or ".." component). */
bool http_api_asset_app_name_valid(const char* name);
bool http_api_asset_file_name_valid(const char* name);
