/*
 * The HTTP API under "/api" on the web server: the API root (access
 * control, version check, access and token routes, access log) and the
 * route families over the services they call.
 */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* Once, before the services start (the firmware's start-up): gives the web
 * server the API's route, its access log and the server's announcement by
 * discovery ("httpd", "_http" on port 80), taken up when the server starts. */
void http_api_register(void);

#ifdef __cplusplus
}
#endif
