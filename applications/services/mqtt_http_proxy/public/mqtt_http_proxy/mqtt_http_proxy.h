/*
 * The HTTP-over-MQTT proxy ("MqttHttpProxySrv"): the linked cloud session
 * publishes a raw HTTP request on its downward topic "http-request"; the
 * proxy checks it, sends it to the device's own web server on 127.0.0.1:80
 * and publishes the raw response on the request's response topic with its
 * correlation data (the MQTT 5 request/response pattern).
 *
 * Only the cloud's families of the API pass: the door is an allow-list,
 * matched on the path as the router would see it whatever its case,
 * doubled slashes or encoded characters; access, tokens, storage writes,
 * account and network changes, the update upload and WebSocket upgrades
 * are refused with "HTTP/1.1 422 Unprocessable Entity".
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The service thread's body (row "MqttHttpProxySrv" of the service table). */
int32_t mqtt_http_proxy_srv(void* context);

/* Any thread, touches nothing: true when `data` is exactly one whole HTTP
 * request (head and Content-Length body, nothing after it) that the proxy
 * lets through to the API. */
bool mqtt_http_proxy_request_is_allowed(const uint8_t* data, size_t size);

#ifdef __cplusplus
}
#endif
