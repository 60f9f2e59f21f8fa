// The front display service: the last frame, fades, sleep and the panel's
// power line, all on the service's thread.
#include "front_display/front_display.h"

#include "front_display/front_display_driver.h"
#include "power_api/power_api.h"
#include "rova_hal/rova_hal_display_power.h"

#include "rova/rova.h"

#include <algorithm>
#include <array>
#include <cstring>

#define TAG "FrontDisplaySrv"

namespace {

typedef uint8_t FrontDisplayMessageType;
enum {
    FrontDisplayMessageTypeDraw = 0,
    FrontDisplayMessageTypeDrawEnd = 1,
    FrontDisplayMessageTypeBrightness = 2,
    FrontDisplayMessageTypeBlanking = 3,
    FrontDisplayMessageTypeSleep = 4,
    FrontDisplayMessageTypeOn = 5,
    FrontDisplayMessageTypeOff = 6,
    FrontDisplayMessageTypeBatteryReady = 7,
};

// Copied by value into the queue, with type saying which union member is valid. A frame travels
// only as a pointer, so its sender must stay blocked until the service has handled the message.
struct FrontDisplayMessage {
    RovaApiLock api_lock; // NULL for asynchronous messages
    FrontDisplayMessageType type;
    union {
        const uint8_t* frame_buffer;
        uint8_t brightness;
        bool bool_param;
    };
};

constexpr uint32_t QueueLength = 8;
constexpr uint32_t TransitionPeriodMs = 16;
constexpr uint8_t FadeSteps = 12;
constexpr uint8_t BrightnessMax = 100;
constexpr uint32_t PowerSettleMs = 50;
constexpr uint32_t PanelStartSettleMs = 5;

} // namespace

struct FrontDisplaySrv {
    Power* power;
    RovaEventLoop* event_loop;
    RovaEventLoopTimer* transition_timer;
    RovaMessageQueue* message_queue;
    RovaPubSubSubscription* power_subscription;
    bool enabled;
    // Set from the hand-over of a frame until its DrawEnd message is handled. The DMA reads the
    // driver's one encode buffer meanwhile, so a second send would overwrite a frame on its way
    // out.
    bool send_in_progress;
    // Gathers changes that arrive during a transfer: however many there are, one resend afterwards
    // carries the newest state.
    bool need_update;
    bool is_blanked;
    // Set by sleep; the next DrawEnd then cuts the panel's supply.
    bool power_off_pending;
    // The picture the panel should show, kept so that a brightness step or a panel restart can
    // send it again without a client drawing.
    std::array<uint8_t, FRONT_DISPLAY_FRAME_SIZE> last_frame;
    uint8_t brightness_override;
    // Where the fade stands, while brightness_override is the requested level that a fade-in
    // climbs to.
    uint8_t brightness_current;
};

namespace {

// Blocks while the queue is full. The service's own thread must not call it: that thread is the
// queue's only reader and would wait for itself.
void put_waiting(FrontDisplaySrv* display, const FrontDisplayMessage& message) {
    rova_check(rova_message_queue_put(display->message_queue, &message, RovaWaitForever) == RovaStatusOk);
}

// From interrupts and the power service's thread: a full queue is a
// programming error, there is nothing to wait for there.
void put_now(FrontDisplaySrv* display, FrontDisplayMessageType type) {
    FrontDisplayMessage message{};
    message.type = type;
    rova_check(rova_message_queue_put(display->message_queue, &message, 0) == RovaStatusOk);
}

// While blanked the fade's own value counts, so a brightness set or a panel restarted after the
// fade-out gets 0 and stays dark.
uint8_t effective_brightness(const FrontDisplaySrv* display) {
    return display->is_blanked ? display->brightness_current : display->brightness_override;
}

// Runs in the transfer's interrupt, so it only posts a message; the state is left to the service's
// thread and needs no lock.
void on_frame_loaded(void* context) {
    put_now(static_cast<FrontDisplaySrv*>(context), FrontDisplayMessageTypeDrawEnd);
}

void on_power_line(void* context) {
    put_now(static_cast<FrontDisplaySrv*>(context),
            rova_hal_display_power_pin_read() ? FrontDisplayMessageTypeOn : FrontDisplayMessageTypeOff);
}

void on_power_event(const void* message, void* context) {
    const auto* event = static_cast<const PowerEvent*>(message);
    if(event->type == PowerEventBatteryPresent)
        put_now(static_cast<FrontDisplaySrv*>(context), FrontDisplayMessageTypeBatteryReady);
}

// The order matters. The driver's init clears the callback, so it is set afterwards, and the scan
// must run before the driver starts, because the driver's warm-up waits for transfers that only
// the scan's start point sets going.
void panel_start(FrontDisplaySrv* display) {
    front_display_scan_init();
    front_display_driver_init(effective_brightness(display));
    front_display_driver_set_update_callback(on_frame_loaded, display);
    front_display_scan_start();
    front_display_driver_start();
    rova_delay_ms(PanelStartSettleMs);
}

// The scan goes first: its timer interrupt enables the driver's DMA channel and must be silent
// before that channel is freed.
void panel_stop() {
    front_display_scan_deinit();
    front_display_driver_deinit();
}

// Cycles the supply with the pin's interrupt off, so that the edges made here do not come back as
// Off and On messages. Blocks the service's thread for about 100 ms.
void power_reset() {
    rova_hal_display_power_pin_interrupt_disable();
    rova_hal_display_power_disable();
    rova_delay_ms(PowerSettleMs);
    rova_hal_display_power_enable();
    rova_delay_ms(PowerSettleMs);
    rova_hal_display_power_pin_interrupt_enable();
}

// May be called again without harm: a second BatteryReady can already be queued when the first one
// ends the subscription.
void drop_power_subscription(FrontDisplaySrv* display) {
    if(!display->power_subscription) return;
    rova_pubsub_unsubscribe(power_get_pubsub(display->power), display->power_subscription);
    display->power_subscription = nullptr;
}

// Callers must have checked that the panel is enabled and no transfer is in progress.
void send_last_frame(FrontDisplaySrv* display) {
    display->need_update = false;
    display->send_in_progress = true;
    front_display_driver_send_frame(display->last_frame.data());
}

void send_if_needed(FrontDisplaySrv* display) {
    if(display->enabled && !display->send_in_progress && display->need_update) send_last_frame(display);
}

void handle_draw(FrontDisplaySrv* display, const uint8_t* frame) {
    // A frame drawn while blanked is dropped, not stored. The fade-in therefore brings back the
    // picture held before, until the next draw.
    if(display->is_blanked) return;
    // The panel shows this frame already, or gets it with the transfer
    // pending. Whatever else calls for a transfer (a brightness, a fade
    // step, a restart) sets need_update itself.
    if(std::memcmp(display->last_frame.data(), frame, FRONT_DISPLAY_FRAME_SIZE) == 0) return;
    // The client is released once this message is handled and may reuse its buffer, so the frame
    // has to be copied even when it cannot be sent yet.
    std::memcpy(display->last_frame.data(), frame, FRONT_DISPLAY_FRAME_SIZE);
    if(display->enabled && !display->send_in_progress)
        send_last_frame(display);
    else
        display->need_update = true;
}

void handle_draw_end(FrontDisplaySrv* display) {
    display->send_in_progress = false;
    if(!display->power_off_pending) return;
    rova_hal_display_power_disable();
    display->power_off_pending = false;
}

void handle_brightness(FrontDisplaySrv* display, uint8_t brightness) {
    // Above 100 a fade-in could never reach its end.
    display->brightness_override = std::min(brightness, BrightnessMax);
    // This only rebuilds the gamma table. The panel sees the new level when last_frame is encoded
    // again, hence need_update.
    front_display_driver_set_brightness(effective_brightness(display));
    display->need_update = true;
}

void handle_blanking(FrontDisplaySrv* display, bool blanked) {
    if(display->is_blanked == blanked) return;
    display->is_blanked = blanked;
    // A fade under way turns round from where it is.
    if(rova_event_loop_timer_is_running(display->transition_timer)) return;
    // A fresh fade starts at the end it leaves: from the requested level down when blanking, from
    // 0 up when unblanking.
    display->brightness_current = blanked ? display->brightness_override : 0;
    rova_event_loop_timer_start(display->transition_timer, TransitionPeriodMs);
}

void handle_sleep(FrontDisplaySrv* display, bool sleep) {
    if(!sleep) {
        // If the supply was really cut, the panel is restarted by the On message from the power
        // line's interrupt, not here.
        rova_hal_display_power_enable();
        display->power_off_pending = false;
        // Woken before the black frame's transfer ended, the panel never
        // lost its power and will not restart: its rows must light again.
        if(display->enabled) front_display_scan_output_enable(true);
        return;
    }
    // With no panel running no transfer would end, and a pending power-off would linger and cut
    // the supply after a later start.
    if(!display->enabled) return;
    // The black frame replaces the stored picture, so after waking the panel stays dark until a
    // client draws. on_message sends it once this handler returns.
    display->last_frame.fill(0);
    display->need_update = true;
    // Blanks the rows at once, without waiting for the black frame to get through.
    front_display_scan_output_enable(false);
    display->power_off_pending = true;
}

void handle_on(FrontDisplaySrv* display) {
    // The power line and the battery event can both ask for a start; the second one must not reset
    // a running panel.
    if(display->enabled) return;
    power_reset();
    panel_start(display);
    display->enabled = true;
    // The driver's warm-up leaves the panel black, so the stored frame has to be sent again.
    display->need_update = true;
}

void handle_off(FrontDisplaySrv* display) {
    // A panel that never started (or stopped already) has no channels or
    // timers to give back; stopping it again would free what others own.
    if(display->enabled) panel_stop();
    display->enabled = false;
    // A transfer cut short by the stop may never report its end, and a flag left set would block
    // sending after the next start.
    display->send_in_progress = false;
}

void handle_message(FrontDisplaySrv* display, const FrontDisplayMessage& message) {
    switch(message.type) {
    case FrontDisplayMessageTypeDraw:
        handle_draw(display, message.frame_buffer);
        break;
    case FrontDisplayMessageTypeDrawEnd:
        handle_draw_end(display);
        break;
    case FrontDisplayMessageTypeBrightness:
        handle_brightness(display, message.brightness);
        break;
    case FrontDisplayMessageTypeBlanking:
        handle_blanking(display, message.bool_param);
        break;
    case FrontDisplayMessageTypeSleep:
        handle_sleep(display, message.bool_param);
        break;
    case FrontDisplayMessageTypeOn:
        handle_on(display);
        break;
    case FrontDisplayMessageTypeOff:
        handle_off(display);
        break;
    case FrontDisplayMessageTypeBatteryReady:
        drop_power_subscription(display);
        handle_on(display);
        break;
    default:
        rova_crash("FrontDisplaySrv: Unknown message");
    }
}

void on_message(RovaEventLoopObject, void* context) {
    auto* display = static_cast<FrontDisplaySrv*>(context);
    FrontDisplayMessage message;
    // The loop calls this because the queue holds a message, so there is no wait, and an empty
    // queue is treated as fatal.
    if(rova_message_queue_get(display->message_queue, &message, 0) != RovaStatusOk)
        rova_crash("FrontDisplaySrv: Failed to get message from queue");
    handle_message(display, message);
    // Releases a drawing client once its frame is copied, before the transfer starts; a draw call
    // does not wait for the panel.
    if(message.api_lock) api_lock_unlock(message.api_lock);
    send_if_needed(display);
}

void on_transition_tick(void* context) {
    auto* display = static_cast<FrontDisplaySrv*>(context);
    // The end is tested before stepping, so the tick after the last step stops the timer. The
    // target is read afresh on each tick, so a brightness changed during a fade-in moves its end.
    if((display->is_blanked && display->brightness_current == 0) ||
       (!display->is_blanked && display->brightness_current >= display->brightness_override)) {
        rova_event_loop_timer_stop(display->transition_timer);
        return;
    }
    // An override of 100 gives steps of 8: a fade-out runs 92, 84 and so on to 4, then 0, in 13
    // ticks or about 208 ms. Below 12 the division gives 0, and the minimum of 1 keeps the fade
    // moving.
    int step = std::max(display->brightness_override / FadeSteps, 1);
    if(display->is_blanked) step = -step;
    // Clamped as int before the cast: 4 - 8 must become 0, not wrap round to 252.
    display->brightness_current = uint8_t(std::clamp(display->brightness_current + step, 0, int(BrightnessMax)));
    front_display_driver_set_brightness(display->brightness_current);
    display->need_update = true;
    // Each step reaches the panel by itself: a panel whose frames have
    // stopped coming would otherwise stay lit while blanked.
    send_if_needed(display);
}

FrontDisplaySrv* front_display_alloc() {
    // No constructor runs on this memory, so each field must be valid as all zeros or be set
    // below. Zero means disabled, not blanked, nothing pending.
    auto* display = static_cast<FrontDisplaySrv*>(malloc(sizeof(FrontDisplaySrv)));
    std::memset(static_cast<void*>(display), 0, sizeof(FrontDisplaySrv));
    display->brightness_override = BrightnessMax;
    display->event_loop = rova_event_loop_alloc();
    display->transition_timer =
        rova_event_loop_timer_alloc(display->event_loop, on_transition_tick, RovaEventLoopTimerTypePeriodic, display);
    display->message_queue = rova_message_queue_alloc(QueueLength, sizeof(FrontDisplayMessage));
    rova_event_loop_subscribe_message_queue(display->event_loop, display->message_queue, RovaEventLoopEventIn,
                                            on_message, display);
    return display;
}

} // namespace

// Blocks until the service has taken the frame, so the buffer need only live for the call. Calling
// it on the service's own thread would deadlock.
void front_display_draw(FrontDisplaySrv* front_display, const uint8_t* frame_buffer) {
    rova_check(front_display);
    rova_check(frame_buffer);
    FrontDisplayMessage message{};
    message.api_lock = api_lock_alloc_locked();
    message.type = FrontDisplayMessageTypeDraw;
    message.frame_buffer = frame_buffer;
    put_waiting(front_display, message);
    api_lock_wait_unlock_and_free(message.api_lock);
}

// Returns once the message is queued. Values above 100 are accepted here and limited by the
// handler.
void front_display_set_brightness(FrontDisplaySrv* front_display, FrontDisplayBrightness brightness) {
    rova_check(front_display);
    FrontDisplayMessage message{};
    message.type = FrontDisplayMessageTypeBrightness;
    message.brightness = brightness.val;
    put_waiting(front_display, message);
}

void front_display_set_blanked(FrontDisplaySrv* front_display, bool is_blanked) {
    rova_check(front_display);
    FrontDisplayMessage message{};
    message.type = FrontDisplayMessageTypeBlanking;
    message.bool_param = is_blanked;
    put_waiting(front_display, message);
}

void front_display_sleep_mode(FrontDisplaySrv* front_display, bool sleep) {
    rova_check(front_display);
    FrontDisplayMessage message{};
    message.type = FrontDisplayMessageTypeSleep;
    message.bool_param = sleep;
    put_waiting(front_display, message);
}

int32_t front_display_srv(void* context) {
    (void)context;
    FrontDisplaySrv* display = front_display_alloc();
    display->power = static_cast<Power*>(rova_record_open(RECORD_POWER));

    rova_hal_display_power_pin_init();
    rova_hal_display_power_enable();
    rova_hal_display_power_pin_attach_callback(on_power_line, display);
    rova_delay_ms(PowerSettleMs);

    // Subscribed before the battery is checked, so a battery that becomes ready in between is not
    // missed. If both report it, handle_on ignores the later one.
    display->power_subscription = rova_pubsub_subscribe(power_get_pubsub(display->power), on_power_event, display);
    if(power_is_battery_ready(display->power)) {
        panel_start(display);
        display->enabled = true;
        drop_power_subscription(display);
    }

    // Published only when the display is set up. Messages sent before the loop runs wait in the
    // queue.
    rova_record_create(RECORD_FRONT_DISPLAY, display);
    ROVA_LOG_I(TAG, "Front Display Service started");
    rova_event_loop_run(display->event_loop);
    return 0;
}
