// The front display service in a test process: a stand-in power service
// (the one question the display asks, and the event pubsub), the service
// thread, and views of the panel the LED chain model shows.
#pragma once

#include "front_display/front_display.h"

#include "front_display/front_display_encoder.h"
#include "chips/led_chain_model.h"
#include "power/testing/power_stand_in.h"
#include "rova_hal/rova_hal_bus.h"
#include "rova_hal/rova_hal_dma.h"
#include "rova_hal/rova_hal_resources.h"
#include "rova/testing/test_support.h"

#include <algorithm>
#include <array>

namespace front_display_test {

using Frame = std::array<uint8_t, FRONT_DISPLAY_FRAME_SIZE>;

// The display's one question to the power service (is the battery ready)
// and its events, through the power module's stand-in.
struct FakePower {
    FakePower() : stand_in(power_test::power_stand_in()) {}
    void set_battery_ready(bool ready) {
        stand_in.set_battery_ready(ready);
    }
    void publish(PowerEventType type) {
        stand_in.publish(type);
    }
    power_test::PowerStandIn& stand_in;
};

// The service once per process, as on the device (the record and the power
// line's interrupt exist once).
inline FrontDisplaySrv* start_service(FakePower&) {
    rova_hal_bus_init_early();
    rova_hal_dma_init_early();
    rova_hal_resources_init_early();
    rova_thread_start(rova_thread_alloc_ex("FrontDisplaySrv", 4096, front_display_srv, nullptr));
    return static_cast<FrontDisplaySrv*>(rova_record_open(RECORD_FRONT_DISPLAY));
}

inline Frame filled(uint8_t value) {
    Frame frame;
    frame.fill(value);
    return frame;
}

inline uint16_t full_white_level(uint8_t brightness) {
    FrontDisplayGammaLut gamma;
    front_display_build_gamma_lut(brightness, gamma);
    return gamma[255];
}

// Every channel of the panel at one level.
inline bool panel_at(uint16_t level) {
    LedChainPanel panel = led_chain_model_panel();
    return std::all_of(panel.begin(), panel.end(),
                       [&](const LedChainPixel& p) { return p[0] == level && p[1] == level && p[2] == level; });
}

} // namespace front_display_test
