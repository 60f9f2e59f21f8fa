/*
 * The API root under "/api": the route families, the access control of
 * every request (modes, access key, API tokens), the version check and the
 * access log. Everything runs on the web server thread.
 */
#pragma once

#include "web_server/web_server.h"

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HTTP_API_ACCESS_FILE "/data/access.json"

typedef uint8_t ApiAccessMode;
enum {
    ApiAccessDisabled = 0,
    ApiAccessEnabled = 1,
    ApiAccessKeyRequired = 2,
};

/* Every granted value has bit 1 set. */
typedef uint8_t HttpApiAccessStatus;
enum {
    HttpApiAccessStatusDenied = 1,
    HttpApiAccessStatusGranted = 2,
    HttpApiAccessStatusGrantedToAll = 6,
    HttpApiAccessStatusGrantedViaUserPassword = 10,
    HttpApiAccessStatusGrantedViaToken = 18,
    HttpApiAccessStatusGrantedViaEndpointWhitelist = 34,
    HttpApiAccessStatusGrantedViaNetifWhitelist = 66,
    HttpApiAccessStatusMax = 67,
};

typedef struct {
    HttpApiAccessStatus status;
    char token[33];
    bool backed_off; /* denied because of earlier wrong credentials */
} HttpApiAccessStatusEx;

/* Which door a connection came through: the interface its peer is reached
 * by, with this end on that interface's own address. */
typedef uint8_t HttpApiDoor;
enum {
    HttpApiDoorOther = 0,
    HttpApiDoorLoopback = 1,
    HttpApiDoorUsb = 2,
    HttpApiDoorWifi = 3,
};

void* http_api_root_alloc(void);
void http_api_root_free(void* context);
bool http_api_root_callback(const char* path, HttpMethod method, struct mg_connection* c, struct mg_http_message* hm,
                            void* context);
bool http_api_root_hdr_callback(const char* path, HttpMethod method, struct mg_connection* c,
                                struct mg_http_message* hm, void* context);

HttpApiAccessStatusEx http_api_access_status(void* context, const char* path, HttpMethod method,
                                             struct mg_connection* c, struct mg_http_message* hm);
/* Replies itself when false. */
bool http_api_is_version_allowed(HttpMethod method, struct mg_connection* c, struct mg_http_message* hm);

HttpApiDoor http_api_connection_door(struct mg_connection* c);

void http_api_log_access(struct mg_connection* c, struct mg_http_message* hm, int status);
/* 4 to 10 decimal digits. */
bool http_api_validate_access_key(const char* key);

#ifdef __cplusplus
}
#endif
