// The proxy's pieces, for its own sources and tests.
#pragma once

#include "mqtt_http_proxy/mqtt_http_proxy.h"

#include <cstddef>
#include <cstdint>

enum MqttHttpProxyCheck {
    MqttHttpProxyCheckAllowed,
    MqttHttpProxyCheckMalformed, // not exactly one whole request
    MqttHttpProxyCheckBlocked,   // outside "/api/", or a route the cloud may not use
    MqttHttpProxyCheckUpgrade,   // a WebSocket (or any other) upgrade
};

MqttHttpProxyCheck mqtt_http_proxy_check(const uint8_t* data, size_t size);
