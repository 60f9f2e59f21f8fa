// The front display service in a test process: a stand-in power service
// (the one question the display asks, and the event pubsub), the service
// thread, and views of the panel the LED chain model shows.
#pragma once

#include "front_display.h"

#include "front_display_encoder.h"
#include "led_chain_model.h"
#include "power_internal.h"
#include "rova_hal_bus.h"
#include "rova_hal_dma.h"
#include "rova_hal_resources.h"
#include "test_support.h"

#include <algorithm>
#include <array>

namespace front_display_test {

using Frame = std::array<uint8_t, FRONT_DISPLAY_FRAME_SIZE>;

struct FakePower {
    Power power{};
    bool battery_ready = true;
};

inline int32_t fake_power_srv(void* context) {
    auto* fake = static_cast<FakePower*>(context);
    for(;;) {
        PowerMessage message;
        rova_check(rova_message_queue_get(fake->power.message_queue, &message, RovaWaitForever) == RovaStatusOk);
        if(message.type == PowerMessageTypeIsBatteryReady) *message.param_bool = fake->battery_ready;
        if(message.lock) api_lock_unlock(message.lock);
    }
    return 0;
}

// The service once per process, as on the device (the record and the power
// line's interrupt exist once).
inline FrontDisplaySrv* start_service(FakePower& fake) {
    rova_hal_bus_init_early();
    rova_hal_dma_init_early();
    rova_hal_resources_init_early();
    fake.power.message_queue = rova_message_queue_alloc(4, sizeof(PowerMessage));
    fake.power.event_pubsub = rova_pubsub_alloc();
    rova_record_create(RECORD_POWER, &fake.power);
    rova_thread_start(rova_thread_alloc_ex("PowerSrv", 2048, fake_power_srv, &fake));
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
