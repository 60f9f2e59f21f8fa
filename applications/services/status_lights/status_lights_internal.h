// The status lights service's inner calls, for its command and its tests.
#pragma once

#include "status_lights/status_lights.h"

// The brightness last set (100 until then); waits like the public calls.
StatusLightsStatus status_lights_get_brightness(StatusLights* status_lights, StatusLightsBrightness* brightness);
