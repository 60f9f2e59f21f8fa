// The canvas service: element records, requests, arbitration, lifetimes and
// the canvas screen. Its state belongs to the "Canvas" thread; other threads
// reach it only through the queue, which carries one heap request a message.
#include "canvas/canvas_service.h"
#include "canvas_service_internal.h"
#include "canvas_widget.h"

#include "loader/loader.h"
#include "low_power/low_power.h"
#include "rova_hal/rova_hal_rtc.h"

#include <algorithm>
#include <vector>

namespace {

// Shows one app's elements at a time on covers laid over both displays. Public calls and callbacks
// queue requests; the loop handles them one by one, weighing priority first and then checking a
// whole draw before any widget changes. An accepted draw opens the screen, and the screen closes
// when the last element goes, by request, timeout or exit key. One asynchronous draw refused for
// its priority may wait: it is tried again when the loader's priority changes and refused for good
// when its timer runs out.
constexpr uint32_t QueueDepth = 8;
// How long a refused asynchronous draw may wait for its turn before its callback gets
// CanvasResultLowPriority.
constexpr uint32_t DeferredTimeoutMs = 1500;
// The longest run of an element's timer: well inside the 32-bit
// millisecond range the loop timers compare in. Longer lifetimes take
// several runs.
constexpr uint64_t ElementTimerRunMaxMs = uint64_t(1) << 30;
constexpr int32_t MirrorCardMargin = 2;
constexpr Color Black = {0, 0, 0, 0xFF};

using Request = std::unique_ptr<CanvasSrvQueueEvent>;

// ---- Requests from other threads ----

// False when the queue stayed full for `timeout`; the request is freed.
bool canvas_srv_put(CanvasSrv* canvas, Request request, uint32_t timeout) {
    // Ownership goes with the pointer. Once the put succeeds the service thread may already have
    // freed the request, so it must not be touched here again; on failure it is still ours to
    // delete.
    CanvasSrvQueueEvent* message = request.release();
    if(rova_message_queue_put(canvas->event_queue, &message, timeout) == RovaStatusOk) return true;
    delete message;
    return false;
}

// Waits for the service to answer the request.
CanvasResult canvas_srv_call(CanvasSrv* canvas, Request request) {
    // The service writes into this stack variable, which stays valid because the function does not
    // return before the unlock. Never call this on the \"Canvas\" thread, for example from a draw
    // callback: that thread is the one that unlocks, so the wait would not end.
    CanvasResult result = CanvasResultOk;
    RovaApiLock lock = api_lock_alloc_locked();
    request->lock = lock;
    request->result = &result;
    rova_check(canvas_srv_put(canvas, std::move(request), RovaWaitForever));
    api_lock_wait_unlock_and_free(lock);
    return result;
}

// ---- Time ----

time_t canvas_srv_now() {
    return time_t(rova_hal_rtc_get_timestamp());
}

bool canvas_element_visible(const CanvasElement& element, time_t now) {
    // Zero or a negative deadline means none. A deadline equal to `now` has already passed, which
    // agrees with the zero lifetime computed below.
    return element.display_until <= 0 || element.display_until > now;
}

// The element's lifetime in ms from now; nothing when unlimited. Far-off
// deadlines stay far off: the arithmetic is 64-bit and saturates.
std::optional<uint64_t> canvas_element_lifetime_ms(const CanvasElement& element, time_t now) {
    if(element.timeout) {
        // The HTTP API refuses both together before they reach us.
        rova_check(element.display_until <= 0);
        // Widened before the multiplication, so a large number of seconds does not overflow; 5
        // becomes 5000.
        return uint64_t(element.timeout) * 1000;
    }
    if(element.display_until <= 0) return std::nullopt;
    // Zero means already over, and callers take it as a removal; it must stay distinct from the
    // empty value, which means no limit.
    if(element.display_until <= now) return 0;
    // A clock before 1970 is taken as 0, since a negative time cast to unsigned would wrap. A
    // deadline of 100 at time 40 leaves 60 seconds, so 60000 ms.
    const uint64_t seconds = uint64_t(element.display_until) - uint64_t(std::max<time_t>(now, 0));
    return seconds > UINT64_MAX / 1000 ? UINT64_MAX : seconds * 1000;
}

// ---- The screen ----

bool canvas_srv_is_open(const CanvasSrv* canvas) {
    // The GUI pointer doubles as the open flag: canvas_srv_open sets it and canvas_srv_close
    // clears it.
    return canvas->gui != nullptr;
}

bool canvas_srv_input(const InputEvent* event, void* context);

Widget* canvas_srv_cover(Widget* parent, int32_t width, int32_t height) {
    // The cover is taken out of its parent's layout and fixed in position and size, so siblings in
    // the same root cannot move or shrink it.
    Widget* widget = widget_alloc(parent);
    widget_set_ignore_layout(widget, true);
    widget_set_pos(widget, 0, 0);
    widget_set_padding(widget, 0, 0, 0, 0);
    widget_set_margin(widget, 0, 0, 0, 0);
    widget_set_size(widget, width, height);
    widget_set_max_size(widget, width, height);
    return widget;
}

// Must be called without the GUI lock, on a closed screen. The record, the input callback and the
// low-power lock taken here are each given back once in canvas_srv_close.
void canvas_srv_open(CanvasSrv* canvas) {
    canvas->gui = static_cast<Gui*>(rova_record_open(RECORD_GUI));
    Gui* gui = canvas->gui;
    gui_lock(gui);
    gui_layer_add_input_callback(gui_get_layer(gui, GuiLayerIdSystem), canvas_srv_input, canvas);
    for(uint8_t d = 0; d < GuiDisplayIdMax; d++) {
        const auto display = GuiDisplayId(d);
        // The Main root leaves the back display's status-bar column free.
        Widget* main_root = gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), display);
        // LVGL computes layout lazily; without this the width and height read next could be out of
        // date.
        lv_obj_update_layout(&main_root->base);
        const int32_t width = widget_get_width(main_root);
        const int32_t height = widget_get_height(main_root);
        Widget* top_root = gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdTop), display);
        // Created before the display cover, so it lies beneath it and blackens whatever the
        // elements leave uncovered.
        canvas->background[d] = canvas_srv_cover(top_root, width, height);
        widget_set_background_color(canvas->background[d], Black);
        canvas->display[d] = canvas_srv_cover(top_root, width, height);
    }
    canvas->display_mirror = mirror_card_alloc(canvas->display[GuiDisplayIdBack]);
    mirror_card_set_header_text(canvas->display_mirror, "ACTIVE");
    mirror_card_set_show_header(canvas->display_mirror, true);
    mirror_card_set_show_footer(canvas->display_mirror, false);
    Widget* card = mirror_card_get_base(canvas->display_mirror);
    widget_set_align(card, AlignCenter);
    widget_set_margin(card, 0, 0, MirrorCardMargin, MirrorCardMargin);
    // Starts hidden; canvas_srv_refresh_mirror shows it once the request's elements are known, if
    // none of them uses the back display.
    widget_set_visible(card, false);
    gui_unlock(gui);
    low_power_lock(canvas->low_power);
}

void canvas_srv_close(CanvasSrv* canvas) {
    // Makes a second close harmless, and keeps the record close and the low-power unlock paired
    // with a single open.
    if(!canvas_srv_is_open(canvas)) return;
    Gui* gui = canvas->gui;
    gui_lock(gui);
    gui_layer_remove_input_callback(gui_get_layer(gui, GuiLayerIdSystem), canvas_srv_input);
    // The card is a child of the back display's cover, so it is freed before its parent.
    mirror_card_free(canvas->display_mirror);
    canvas->display_mirror = nullptr;
    for(uint8_t d = 0; d < GuiDisplayIdMax; d++) {
        widget_free(canvas->display[d]);
        widget_free(canvas->background[d]);
        canvas->display[d] = canvas->background[d] = nullptr;
    }
    gui_unlock(gui);
    rova_record_close(RECORD_GUI);
    canvas->gui = nullptr;
    // Priority counts only while the screen is open. The app id is left in place, so code that
    // compares owners has to test for an open screen as well.
    canvas->priority = 0;
    low_power_unlock(canvas->low_power);
}

// The functions below that change widgets run with the GUI lock held: a
// request's changes are taken whole, so the GUI thread draws them once,
// not once for each element it happened to see.
void canvas_srv_refresh_mirror(CanvasSrv* canvas) {
    if(!canvas_srv_is_open(canvas)) return;
    const bool back_used = std::any_of(canvas->widgets.begin(), canvas->widgets.end(),
                                       [](const auto& entry) { return entry.second.display == GuiDisplayIdBack; });
    // Showing a shown card would still redraw it and lay the back out.
    Widget* card = mirror_card_get_base(canvas->display_mirror);
    // Equal values mean the card is in the wrong state: shown while the back display is in use, or
    // hidden while it is free.
    if(widget_is_visible(card) == back_used) widget_set_visible(card, !back_used);
}

void canvas_srv_close_when_empty(CanvasSrv* canvas) {
    // Call it after gui_unlock, because closing takes the GUI lock itself.
    if(canvas->widgets.empty()) canvas_srv_close(canvas);
}

void canvas_srv_sort(CanvasSrv* canvas) {
    if(!canvas_srv_is_open(canvas)) return;
    std::vector<CanvasWidget*> order;
    order.reserve(canvas->widgets.size());
    for(auto& entry : canvas->widgets)
        order.push_back(&entry.second);
    // Each widget is brought to the front in rising z_index, so the highest ends on top. Elements
    // with equal z_index have no promised order, since std::sort is not stable.
    std::sort(order.begin(), order.end(),
              [](const CanvasWidget* a, const CanvasWidget* b) { return a->z_index < b->z_index; });
    for(CanvasWidget* widget : order)
        canvas_widget_to_front(widget);
}

// ---- Elements ----

void canvas_srv_destroy(CanvasWidget& widget) {
    // The timer holds a pointer to the context, so it is freed first. The map entry itself stays,
    // and the caller must erase it.
    if(widget.timeout_timer) rova_event_loop_timer_free(widget.timeout_timer);
    widget.timeout_timer = nullptr;
    widget.timeout_context.reset();
    canvas_widget_delete(&widget);
}

void canvas_srv_destroy_all(CanvasSrv* canvas) {
    for(auto& entry : canvas->widgets)
        canvas_srv_destroy(entry.second);
    canvas->widgets.clear();
}

void canvas_srv_element_timeout(void* context);

void canvas_srv_start_run(CanvasWidget& widget, uint64_t left_ms) {
    // A lifetime of 30 days is 2592000000 ms: the first run takes 1073741824 and leaves
    // 1518258176, the second leaves 444516352, and the third takes the rest and leaves 0.
    const uint64_t run = std::min(left_ms, ElementTimerRunMaxMs);
    widget.timeout_left_ms = left_ms - run;
    rova_event_loop_timer_start(widget.timeout_timer, uint32_t(run));
}

void canvas_srv_set_lifetime(CanvasSrv* canvas, const std::string& id, CanvasWidget& widget,
                             std::optional<uint64_t> lifetime_ms) {
    // An element drawn again without a limit loses the timer of its earlier draw, otherwise it
    // would still vanish at the old deadline.
    if(!lifetime_ms) {
        if(widget.timeout_timer) rova_event_loop_timer_free(widget.timeout_timer);
        widget.timeout_timer = nullptr;
        widget.timeout_left_ms = 0;
        return;
    }
    // The context carries the element's id instead of a pointer to its widget, and the timeout
    // looks the entry up by it. An element drawn again keeps both context and timer and just
    // starts a new run.
    if(!widget.timeout_context) widget.timeout_context.reset(new CanvasTimeoutContext{canvas, id});
    if(!widget.timeout_timer)
        widget.timeout_timer = rova_event_loop_timer_alloc(canvas->event_loop, canvas_srv_element_timeout,
                                                           RovaEventLoopTimerTypeOnce, widget.timeout_context.get());
    canvas_srv_start_run(widget, *lifetime_ms);
}

// The request was checked before (canvas_srv_check): the element's id is
// new or shown with the same type and display.
void canvas_srv_update_element(CanvasSrv* canvas, const CanvasElement& element, time_t now) {
    rova_check(element.display < GuiDisplayIdMax);
    const std::optional<uint64_t> lifetime = canvas_element_lifetime_ms(element, now);
    auto found = canvas->widgets.find(element.id);
    // An element that is already over acts as a deletion of its id, and does nothing when that id
    // is not shown.
    if(lifetime && *lifetime == 0) {
        if(found != canvas->widgets.end()) {
            canvas_srv_destroy(found->second);
            canvas->widgets.erase(found);
        }
        return;
    }
    // A new entry starts with a null object, which is how the check below tells it from one
    // already on screen, whose type and display may not change.
    if(found == canvas->widgets.end()) found = canvas->widgets.emplace(element.id, CanvasWidget{}).first;
    CanvasWidget& widget = found->second;
    rova_check(widget.object == nullptr || (widget.type == element.type && widget.display == element.display));
    widget.z_index = element.z_index;
    widget.type = element.type;
    widget.display = element.display;
    canvas_widget_update(&widget, canvas->display[element.display], &element);
    canvas_srv_set_lifetime(canvas, found->first, widget, lifetime);
}

void canvas_srv_element_timeout(void* context) {
    auto* timeout = static_cast<CanvasTimeoutContext*>(context);
    CanvasSrv* canvas = timeout->canvas;
    auto found = canvas->widgets.find(timeout->id);
    // The entry must exist: destroying an element frees its timer before the entry is erased.
    rova_check(found != canvas->widgets.end());
    CanvasWidget& widget = found->second;
    // Only one run of a long lifetime has ended, so the next begins and the element stays.
    if(widget.timeout_left_ms) {
        canvas_srv_start_run(widget, widget.timeout_left_ms);
        return;
    }
    gui_lock(canvas->gui);
    canvas_srv_destroy(widget); // frees `timeout` too
    // Erased by iterator, because the id stored in the context went with it in the line above.
    canvas->widgets.erase(found);
    canvas_srv_refresh_mirror(canvas);
    gui_unlock(canvas->gui);
    canvas_srv_close_when_empty(canvas);
}

// A refused request changes nothing on screen: every element is checked
// against what is shown (and what the request itself shows before it)
// before the first one is drawn. `replacing` is set when the request's app
// takes the screen over from another one, whose elements then go.
CanvasResult canvas_srv_check(const CanvasSrv* canvas, const CanvasElementsArray_t& elements, bool replacing,
                              time_t now) {
    struct Shown {
        CanvasElementType type;
        GuiDisplayId display;
    };
    // The keys are views of ids owned by the widget map and the request, neither of which changes
    // during the check.
    std::unordered_map<std::string_view, Shown> shown;
    // A takeover starts from an empty screen, so the other app's ids neither clash with the new
    // ones nor count towards the limit.
    if(!replacing)
        for(const auto& [id, widget] : canvas->widgets)
            shown.emplace(id, Shown{widget.type, widget.display});
    for(const CanvasElement& element : elements) {
        rova_check(element.type < CanvasElementTypeMax);
        rova_check(element.display < GuiDisplayIdMax);
        const std::optional<uint64_t> lifetime = canvas_element_lifetime_ms(element, now);
        auto found = shown.find(element.id);
        if(found != shown.end() && (found->second.type != element.type || found->second.display != element.display))
            return CanvasResultBadParameters;
        // An expired element gives its id and its place back, so a later element of the same
        // request may use that id with another type. The type check above still applies to the
        // expired one.
        if(lifetime && *lifetime == 0) {
            if(found != shown.end()) shown.erase(found);
            continue;
        }
        shown[element.id] = Shown{element.type, element.display};
        // Counted after each addition, in request order: going over the limit midway is refused
        // even if a later element would have removed one.
        if(shown.size() > CANVAS_ELEMENTS_MAX) return CanvasResultTooManyElements;
    }
    return CanvasResultOk;
}

CanvasResult canvas_srv_do_draw(CanvasSrv* canvas, const std::string& app_id, size_t priority,
                                const CanvasElementsArray_t& elements) {
    // Read once for the whole request, so the check and the drawing agree on which elements have
    // expired.
    const time_t now = canvas_srv_now();
    // With the screen closed, an empty list or one with nothing but past deadlines is refused
    // here, before anything opens. On an open screen the same list goes on, as it may remove
    // elements.
    if(!canvas_srv_is_open(canvas) &&
       std::none_of(elements.begin(), elements.end(),
                    [now](const CanvasElement& element) { return canvas_element_visible(element, now); }))
        return CanvasResultEmptyScreen;
    const bool replacing = canvas->app_id && *canvas->app_id != app_id;
    const CanvasResult checked = canvas_srv_check(canvas, elements, replacing, now);
    if(checked != CanvasResultOk) return checked;

    // Comes after the check, so a refused draw never opens the screen, and before gui_lock,
    // because opening takes that lock itself.
    if(!canvas_srv_is_open(canvas)) canvas_srv_open(canvas);
    gui_lock(canvas->gui);
    if(replacing) canvas_srv_destroy_all(canvas);
    canvas->app_id = app_id;
    canvas->priority = priority;
    for(const CanvasElement& element : elements)
        canvas_srv_update_element(canvas, element, now);
    canvas_srv_sort(canvas);
    canvas_srv_refresh_mirror(canvas);
    gui_unlock(canvas->gui);
    // Expired elements may have removed the last one shown, which leaves nothing to keep the
    // screen open for.
    canvas_srv_close_when_empty(canvas);
    return CanvasResultOk;
}

// Only on an open screen.
CanvasResult canvas_srv_clear(CanvasSrv* canvas, const char** element_ids) {
    // The whole list, ended by a null pointer, is looked up first, so one unknown id leaves the
    // screen unchanged.
    if(element_ids)
        for(const char** id = element_ids; *id; id++)
            if(!canvas->widgets.count(*id)) return CanvasResultNonexistentElementId;
    gui_lock(canvas->gui);
    if(!element_ids) {
        canvas_srv_destroy_all(canvas);
    } else {
        for(const char** id = element_ids; *id; id++) {
            // A list may name an id twice.
            auto found = canvas->widgets.find(*id);
            if(found == canvas->widgets.end()) continue;
            canvas_srv_destroy(found->second);
            canvas->widgets.erase(found);
        }
    }
    canvas_srv_refresh_mirror(canvas);
    gui_unlock(canvas->gui);
    canvas_srv_close_when_empty(canvas);
    return CanvasResultOk;
}

// ---- Arbitration ----

bool canvas_draw_rejected(CanvasSrv* canvas, const std::string& app_id, size_t priority) {
    // The threshold is the higher of the loader's priority and that of an open screen. With the
    // loader at 10 and app A shown at 20, A may draw again at 20, while B is refused at 20 and
    // accepted at 21. With the screen closed, 10 is enough.
    size_t threshold = loader_get_priority(canvas->loader);
    const bool open = canvas_srv_is_open(canvas);
    if(open && canvas->priority >= threshold) threshold = canvas->priority;
    const bool same = open && canvas->app_id && *canvas->app_id == app_id;
    // The running app must be matched; another app's elements must be
    // outranked.
    if(!open || same) return threshold > priority;
    return threshold >= priority;
}

void canvas_srv_complete_deferred(CanvasSrv* canvas, CanvasResult result) {
    rova_event_loop_timer_stop(canvas->deferred_timer);
    // Callback and context are copied out and the slot is emptied before the call, so the callback
    // finds no draw pending and this one cannot be completed twice.
    CanvasDrawCallback callback = canvas->deferred.callback;
    void* context = canvas->deferred.callback_ctx;
    canvas->deferred = CanvasDeferred{};
    callback(result, context);
}

void canvas_srv_deferred_timeout(void* context) {
    auto* canvas = static_cast<CanvasSrv*>(context);
    if(canvas->deferred.pending) canvas_srv_complete_deferred(canvas, CanvasResultLowPriority);
}

void canvas_srv_try_deferred(CanvasSrv* canvas) {
    CanvasDeferred& deferred = canvas->deferred;
    if(!deferred.pending || canvas_draw_rejected(canvas, deferred.app_id, deferred.priority)) return;
    // The draw reads the id and elements straight from the slot, so the slot may be emptied only
    // afterwards, by the completion.
    const CanvasResult result = canvas_srv_do_draw(canvas, deferred.app_id, deferred.priority, deferred.elements);
    canvas_srv_complete_deferred(canvas, result);
}

void canvas_srv_defer(CanvasSrv* canvas, CanvasSrvQueueEvent& request) {
    // There is one slot: a newer refused draw pushes out the waiting one, whose callback is told
    // LowPriority, and the timer starts afresh for the newcomer.
    if(canvas->deferred.pending) canvas_srv_complete_deferred(canvas, CanvasResultLowPriority);
    CanvasDeferred& deferred = canvas->deferred;
    deferred.pending = true;
    deferred.app_id = *request.app_id;
    deferred.priority = request.priority;
    deferred.elements = std::move(request.elements);
    deferred.callback = request.callback;
    deferred.callback_ctx = request.callback_ctx;
    rova_event_loop_timer_start(canvas->deferred_timer, DeferredTimeoutMs);
}

// ---- The queue ----

CanvasResult canvas_srv_handle_update(CanvasSrv* canvas, CanvasSrvQueueEvent& request) {
    rova_check(request.app_id);
    if(canvas_draw_rejected(canvas, *request.app_id, request.priority)) {
        // Without a callback a caller is blocked on the answer, so it gets the refusal at once.
        // With one, the draw is put aside, and the value returned goes nowhere because such
        // requests carry no result pointer.
        if(!request.callback) return CanvasResultLowPriority;
        canvas_srv_defer(canvas, request);
        return CanvasResultLowPriority;
    }
    const CanvasResult result = canvas_srv_do_draw(canvas, *request.app_id, request.priority, request.elements);
    // The callback runs on the \"Canvas\" thread, before the next request is taken.
    if(request.callback) request.callback(result, request.callback_ctx);
    return result;
}

CanvasResult canvas_srv_handle_clear(CanvasSrv* canvas, const CanvasSrvQueueEvent& request) {
    // On a closed screen, clearing everything is already done, while a named id cannot exist.
    if(!canvas_srv_is_open(canvas)) return request.element_ids ? CanvasResultNonexistentElementId : CanvasResultOk;
    // A request without an app id skips the ownership test and may remove the elements of
    // whichever app is shown.
    if(request.app_id && canvas->app_id && *request.app_id != *canvas->app_id) return CanvasResultWrongAppId;
    return canvas_srv_clear(canvas, request.element_ids);
}

CanvasResult canvas_srv_handle(CanvasSrv* canvas, CanvasSrvQueueEvent& request) {
    switch(request.type) {
    case CanvasSrvEventUpdate:
        return canvas_srv_handle_update(canvas, request);
    case CanvasSrvEventClear:
        return canvas_srv_handle_clear(canvas, request);
    case CanvasSrvEventExit:
        if(canvas_srv_is_open(canvas)) canvas_srv_clear(canvas, nullptr);
        return CanvasResultOk;
    case CanvasSrvEventGetAppId:
        // The string belongs to the calling thread, which is blocked until the unlock, so writing
        // to it here does not race with it.
        rova_string_set_str(request.string, canvas->app_id ? canvas->app_id->c_str() : "");
        return CanvasResultOk;
    case CanvasSrvEventReevaluatePriority:
        // Equal priority keeps the screen. An outranked one is cleared before the waiting draw is
        // tried, so that draw is then measured against the loader alone.
        if(canvas_srv_is_open(canvas) && canvas->priority < request.loader_priority) canvas_srv_clear(canvas, nullptr);
        canvas_srv_try_deferred(canvas);
        return CanvasResultOk;
    default:
        rova_crash("Bad canvas request");
    }
}

void canvas_srv_queue_ready(RovaEventLoopObject, void* context) {
    auto* canvas = static_cast<CanvasSrv*>(context);
    CanvasSrvQueueEvent* message = nullptr;
    if(rova_message_queue_get(canvas->event_queue, &message, 0) != RovaStatusOk) return;
    // Takes the request back from the queue, so it is freed on return whichever way it was
    // handled.
    Request request(message);
    const CanvasResult result = canvas_srv_handle(canvas, *request);
    // Stored before the unlock: once the lock opens, the caller may return and its result variable
    // is gone.
    if(request->result) *request->result = result;
    if(request->lock) api_lock_unlock(request->lock);
}

// ---- Other threads' callbacks ----

bool canvas_srv_is_exit_key(InputKey key) {
    switch(key) {
    case InputKeyBack:
    case InputKeyVexa:
    case InputKeyCustom:
    case InputKeyOff:
    case InputKeyApps:
    case InputKeySettings:
        return true;
    default:
        return false;
    }
}

// On the "Gui" thread with the GUI lock held: the running app sees no key
// while anything is drawn.
bool canvas_srv_input(const InputEvent* event, void* context) {
    auto* canvas = static_cast<CanvasSrv*>(context);
    if(event->type == InputTypeShort && canvas_srv_is_exit_key(event->key)) {
        Request request(new CanvasSrvQueueEvent{});
        request->type = CanvasSrvEventExit;
        // Must not wait for room: this thread holds the GUI lock, and the \"Canvas\" thread may
        // need that lock before it can empty the queue, so both would hang. With the queue full
        // the key press has no effect.
        canvas_srv_put(canvas, std::move(request), 0);
    }
    return true;
}

// On the loader's thread: only copies and posts.
void canvas_srv_loader_event(const void* message, void* context) {
    const auto* event = static_cast<const LoaderEvent*>(message);
    if(event->type != LoaderEventTypePriorityChanged) return;
    Request request(new CanvasSrvQueueEvent{});
    request->type = CanvasSrvEventReevaluatePriority;
    request->loader_priority = event->priority;
    // A zero timeout keeps the loader's thread from waiting on the canvas.
    canvas_srv_put(static_cast<CanvasSrv*>(context), std::move(request), 0);
}

CanvasSrv* canvas_srv_alloc() {
    auto* canvas = new CanvasSrv{};
    canvas->event_loop = rova_event_loop_alloc();
    canvas->event_queue = rova_message_queue_alloc(QueueDepth, sizeof(CanvasSrvQueueEvent*));
    rova_event_loop_subscribe_message_queue(canvas->event_loop, canvas->event_queue, RovaEventLoopEventIn,
                                            canvas_srv_queue_ready, canvas);
    canvas->loader = static_cast<Loader*>(rova_record_open(RECORD_LOADER));
    canvas->priority = 0;
    canvas->low_power = static_cast<LowPower*>(rova_record_open(RECORD_LOW_POWER));
    // Subscribed after the queue exists, because the loader may post from its own thread at once.
    // The timer made next is used from the loop alone, which is not running yet.
    canvas->loader_subscription =
        rova_pubsub_subscribe(loader_get_pubsub(canvas->loader), canvas_srv_loader_event, canvas);
    canvas->deferred_timer = rova_event_loop_timer_alloc(canvas->event_loop, canvas_srv_deferred_timeout,
                                                         RovaEventLoopTimerTypeOnce, canvas);
    return canvas;
}

Request canvas_srv_update_request(const char* app_id, size_t priority, const CanvasElementsArray_t& elements) {
    Request request(new CanvasSrvQueueEvent{});
    request->type = CanvasSrvEventUpdate;
    request->app_id = app_id;
    request->priority = priority;
    // The caller's array is left as it was; a deferral may later move the request's own elements
    // out.
    request->elements = elements;
    return request;
}

} // namespace

int32_t canvas_service_start(void* arg) {
    (void)arg;
    CanvasSrv* canvas = canvas_srv_alloc();
    // Published once the queue is ready; requests that arrive before the loop runs wait in it.
    rova_record_create(RECORD_CANVAS, canvas);
    rova_event_loop_run(canvas->event_loop);
    return 0;
}

void canvas_show_elements_async(CanvasSrv* canvas, const char* app_id, size_t priority,
                                const CanvasElementsArray_t& elements, CanvasDrawCallback callback,
                                void* callback_ctx) {
    rova_check(canvas);
    rova_check(app_id);
    // Required, since it is the sole way the outcome gets back: this call returns as soon as the
    // request is queued, and the callback is later called once.
    rova_check(callback);
    Request request = canvas_srv_update_request(app_id, priority, elements);
    request->callback = callback;
    request->callback_ctx = callback_ctx;
    rova_check(canvas_srv_put(canvas, std::move(request), RovaWaitForever));
}

CanvasResult canvas_delete_elements(CanvasSrv* canvas, const char* app_id, const char** element_ids) {
    rova_check(canvas);
    Request request(new CanvasSrvQueueEvent{});
    request->type = CanvasSrvEventClear;
    if(app_id) request->app_id = app_id;
    // The list is passed by pointer, not copied; it stays valid because the call below blocks
    // until the service has finished with it.
    request->element_ids = element_ids;
    return canvas_srv_call(canvas, std::move(request));
}

CanvasResult canvas_show_elements(CanvasSrv* canvas, const char* app_id, size_t priority,
                                  const CanvasElementsArray_t& elements) {
    rova_check(canvas);
    rova_check(app_id);
    // No callback is set, so a draw of too low priority is refused straight away and never
    // deferred.
    return canvas_srv_call(canvas, canvas_srv_update_request(app_id, priority, elements));
}

CanvasResult canvas_get_app_id(CanvasSrv* canvas, RovaString* app_id) {
    rova_check(canvas);
    rova_check(app_id);
    Request request(new CanvasSrvQueueEvent{});
    request->type = CanvasSrvEventGetAppId;
    // The service fills the caller's string while the call below waits, and leaves it empty if no
    // app has drawn yet.
    request->string = app_id;
    return canvas_srv_call(canvas, std::move(request));
}
