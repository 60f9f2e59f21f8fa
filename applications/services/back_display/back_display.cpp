#include "back_display/back_display.h"

#include "rova_hal/rova_hal_gpio.h"
#include "rova_hal/rova_hal_resources.h"
#include "drivers/ssd1320.h"

#include "rova/rova.h"

#include <array>
#include <cstring>
#include <new>
#include <utility>

#define TAG "BackDisplay"

static_assert(BACK_DISPLAY_FRAME_SIZE == SSD1320_FRAME_SIZE);
static_assert(sizeof(BackDisplayGammaTable) == sizeof(SSD1320GrayscaleTable));

namespace {

constexpr uint8_t ContrastAtStart = 25;

using Frame = std::array<uint8_t, BACK_DISPLAY_FRAME_SIZE>;

} // namespace

struct BackDisplaySrv {
    RovaEventLoop* event_loop;

    std::array<Frame, 2> data;
    RovaMutex* buffers_mutex;
    // Which buffer waits for the panel and which takes the next conversion;
    // only the service thread swaps them. While nothing is pending, the send
    // buffer holds the panel's picture (both start black, as the panel's
    // memory after its initialisation).
    uint8_t* send_buffer;
    uint8_t* draw_buffer;
    // The send buffer holds a frame not yet written. Service thread only.
    bool dirty;
    // The draw buffer holds a conversion not yet swapped in. Under
    // buffers_mutex.
    bool converted;

    RovaMutex* property_mutex;
    BackDisplayGammaTable gamma_table;
    uint8_t sensor_contrast;
    uint32_t sleep_holders;
};

namespace {

void lock(RovaMutex* mutex) {
    rova_check(rova_mutex_acquire(mutex, RovaWaitForever) == RovaStatusOk);
}

void unlock(RovaMutex* mutex) {
    rova_check(rova_mutex_release(mutex) == RovaStatusOk);
}

// Two L8 pixels a byte, the upper four bits of each: the even pixel in the
// low nibble, as the controller scans them.
void convert_l8(const uint8_t* l8, uint8_t* out) {
    for(size_t i = 0; i < BACK_DISPLAY_FRAME_SIZE; i++)
        out[i] = uint8_t((l8[2 * i] >> 4) | (l8[2 * i + 1] & 0xF0));
}

void apply_properties(BackDisplaySrv* display, uint32_t events) {
    lock(display->property_mutex);
    if(events & BackDisplayEventUpdateContrast) ssd1320_set_contrast(display->sensor_contrast);
    if(events & BackDisplayEventUpdateGamma) {
        SSD1320GrayscaleTable table;
        std::copy(std::begin(display->gamma_table.data), std::end(display->gamma_table.data), table.data);
        ssd1320_set_grayscale_table(&table);
    }
    if(events & BackDisplayEventUpdateSleep) ssd1320_sleep_mode(display->sleep_holders != 0);
    unlock(display->property_mutex);
}

void on_events(uint32_t events, void* context) {
    auto* display = static_cast<BackDisplaySrv*>(context);
    if(events & BackDisplayEventDraw) {
        // A conversion can finish while the swap for the one before waits
        // for the mutex; its own Draw bit then finds nothing new, and a
        // second swap would put the older frame back on the panel.
        lock(display->buffers_mutex);
        if(display->converted) {
            std::swap(display->send_buffer, display->draw_buffer);
            display->converted = false;
            // With nothing pending, the other buffer holds what the panel
            // shows: a frame like it is not written again (a refresh whose
            // change is covered gives the same picture).
            if(!display->dirty)
                display->dirty = std::memcmp(display->send_buffer, display->draw_buffer, BACK_DISPLAY_FRAME_SIZE) != 0;
        }
        unlock(display->buffers_mutex);
        // The frame-sync edge is heard only while a frame waits for it: an
        // unchanged panel wakes nobody a hundred times a second.
        if(display->dirty) rova_hal_gpio_enable_int_callback(&gpio_back_display_fr);
    }
    // The panel is written only right after it finished scanning a frame, so
    // it never shows half of one.
    if((events & BackDisplayEventTearing) && display->dirty) {
        ssd1320_draw(display->send_buffer);
        display->dirty = false;
        rova_hal_gpio_disable_int_callback(&gpio_back_display_fr);
    }
    if(events & (BackDisplayEventUpdateContrast | BackDisplayEventUpdateGamma | BackDisplayEventUpdateSleep))
        apply_properties(display, events);
}

// Interrupt context, on each rising frame-sync edge.
void on_frame_sync(void* context) {
    auto* display = static_cast<BackDisplaySrv*>(context);
    rova_event_loop_set_custom_event(display->event_loop, BackDisplayEventTearing);
}

BackDisplaySrv* back_display_alloc() {
    // The service never ends, so neither does its object.
    auto* display = new(std::nothrow) BackDisplaySrv{};
    rova_check(display);
    display->event_loop = rova_event_loop_alloc();
    display->buffers_mutex = rova_mutex_alloc(RovaMutexTypeNormal);
    display->send_buffer = display->data[0].data();
    display->draw_buffer = display->data[1].data();
    display->dirty = false;
    display->converted = false;
    display->property_mutex = rova_mutex_alloc(RovaMutexTypeNormal);
    display->sensor_contrast = ContrastAtStart;
    rova_event_loop_set_custom_event_callback(display->event_loop, on_events, display);
    return display;
}

void back_display_start_panel(BackDisplaySrv* display) {
    ssd1320_init();
    ssd1320_set_contrast(display->sensor_contrast);
    rova_hal_gpio_init(&gpio_back_display_fr, GpioModeInterruptRise, GpioPullNo, GpioSpeedLow);
    rova_hal_gpio_add_int_callback(&gpio_back_display_fr, on_frame_sync, display);
    // Nothing to draw yet.
    rova_hal_gpio_disable_int_callback(&gpio_back_display_fr);
}

} // namespace

extern "C" {

int32_t back_display_srv(void* p) {
    (void)p;
    BackDisplaySrv* display = back_display_alloc();
    back_display_start_panel(display);
    rova_thread_set_current_priority(RovaThreadPriorityHigh);
    rova_record_create(RECORD_BACK_DISPLAY, display);
    for(;;)
        rova_event_loop_run(display->event_loop);
    return 0;
}

uint32_t back_display_get_width(void) {
    return BACK_DISPLAY_WIDTH;
}

uint32_t back_display_get_height(void) {
    return BACK_DISPLAY_HEIGHT;
}

void back_display_draw(BackDisplaySrv* instance, const uint8_t* data) {
    rova_check(instance);
    rova_check(data);
    lock(instance->buffers_mutex);
    convert_l8(data, instance->draw_buffer);
    instance->converted = true;
    unlock(instance->buffers_mutex);
    rova_event_loop_set_custom_event(instance->event_loop, BackDisplayEventDraw);
}

void back_display_set_contrast(BackDisplaySrv* instance, BackDisplayContrast contrast) {
    rova_check(instance);
    lock(instance->property_mutex);
    instance->sensor_contrast = contrast.val;
    unlock(instance->property_mutex);
    rova_event_loop_set_custom_event(instance->event_loop, BackDisplayEventUpdateContrast);
}

void back_display_set_gamma_table(BackDisplaySrv* instance, const BackDisplayGammaTable* table) {
    rova_check(instance);
    rova_check(table);
    lock(instance->property_mutex);
    instance->gamma_table = *table;
    unlock(instance->property_mutex);
    rova_event_loop_set_custom_event(instance->event_loop, BackDisplayEventUpdateGamma);
}

void back_display_sleep_mode(BackDisplaySrv* instance, bool sleep) {
    rova_check(instance);
    lock(instance->property_mutex);
    if(sleep) {
        instance->sleep_holders++;
    } else if(instance->sleep_holders > 0) {
        instance->sleep_holders--;
    } else {
        // A wake nobody slept for would wrap the count and keep the panel
        // dark for good.
        ROVA_LOG_W(TAG, "Wake without a matching sleep request");
    }
    unlock(instance->property_mutex);
    rova_event_loop_set_custom_event(instance->event_loop, BackDisplayEventUpdateSleep);
}

} // extern "C"
