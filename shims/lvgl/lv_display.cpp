// Our own code standing in for LVGL 9.2: displays with their screens and
// layers, themes, invalidation, the refresh and the flush in direct mode.

#include <algorithm>
#include <cstring>
#include <thread>

#include "lv_internal.h"

using namespace lvgl_internal;

// Keeps the list of displays, gathers the screen areas that need drawing and repaints them into
// one whole-screen buffer. lv_inv_area records an area and wakes the paused refresh timer, whose
// callback runs lv_refr_now. That updates the layout, compares the place of each object with where
// it was last drawn, merges the areas and renders them one at a time through refr_obj, waiting for
// the driver's flush after each. Until lv_display_set_buffers has been called, the areas are kept
// and nothing is rendered. The themes at the end find their display through the object they style.
struct _lv_display_t {
    int32_t hor_res = 0;
    int32_t ver_res = 0;
    lv_color_format_t color_format = LV_COLOR_FORMAT_RGB888;
    uint8_t* buf = nullptr;
    uint32_t buf_size = 0;
    lv_display_render_mode_t render_mode = LV_DISPLAY_RENDER_MODE_DIRECT;
    lv_display_flush_cb_t flush_cb = nullptr;
    // Set just before the flush callback and cleared by lv_display_flush_ready; render_area does
    // not go on while it is set.
    volatile bool flushing = false;
    bool flushing_last = false;
    // While this is set, lv_inv_area drops its requests.
    bool rendering = false;
    bool antialiasing = true;
    bool layout_dirty = true;
    bool layout_all = true; // every root, not only the marked ones
    void* user_data = nullptr;
    void* driver_data = nullptr;
    std::vector<EventEntry> events;
    // Holds the layers as well as the screens, since each is registered as a root; code that means
    // real screens has to leave the layers out.
    std::vector<lv_obj_t*> screens;
    lv_obj_t* act_scr = nullptr;
    lv_obj_t* bottom_layer = nullptr;
    lv_obj_t* top_layer = nullptr;
    lv_obj_t* sys_layer = nullptr;
    lv_theme_t* theme = nullptr;
    lv_timer_t* refr_timer = nullptr;
    // Entries are clipped to the screen and none has been merged yet; the list holds at most
    // kMaxInvAreas of them.
    std::vector<lv_area_t> inv_areas;
    // lv_display_get_buf_active hands out a pointer to this field, so a later call rewrites what
    // an earlier caller still holds.
    lv_draw_buf_t buf_dsc = {};
};

namespace {

std::vector<lv_display_t*> displays;
lv_display_t* disp_default = nullptr;
lv_display_t* disp_refreshing = nullptr;

constexpr size_t kMaxInvAreas = 32;

// The refresh timer runs only while something waits to be drawn: it pauses
// itself before a refresh, and whatever invalidates an area, dirties the
// layout or moves an object resumes it, so a still screen wakes nobody.
void refr_timer_cb(lv_timer_t* t) {
    auto* d = static_cast<lv_display_t*>(lv_timer_get_user_data(t));
    // Pausing after the refresh instead would cancel a resume asked for by a handler while it
    // runs, and that change would wait until something else woke the timer.
    lv_timer_pause(t);
    lv_refr_now(d);
}

void resume_refresh(lv_display_t* d) {
    if(d && d->refr_timer && lv_timer_get_paused(d->refr_timer)) lv_timer_resume(d->refr_timer);
}

std::vector<lv_obj_t*> roots(lv_display_t* d) {
    std::vector<lv_obj_t*> r;
    // This is the painting order, back to front. A root that was deleted is null here and is left
    // out.
    for(lv_obj_t* o : {d->bottom_layer, d->act_scr, d->top_layer, d->sys_layer}) {
        if(o) r.push_back(o);
    }
    return r;
}

// The object's box grown on all four sides by its extra draw size, so that what it paints outside
// its box is covered too: x 10 to 19 with an extra of 3 becomes 7 to 22.
lv_area_t with_ext(const lv_obj_t* obj) {
    lv_area_t a = obj->coords;
    int32_t e = obj->priv->ext_draw_size;
    a.x1 -= e;
    a.y1 -= e;
    a.x2 += e;
    a.y2 += e;
    return a;
}

// Objects that moved or changed size since they were last drawn are
// redrawn at both places.
void invalidate_moved(lv_display_t* d, lv_obj_t* obj, bool parent_visible) {
    bool visible = parent_visible && !lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN);
    lv_area_t& drawn = obj->priv->drawn;
    lv_area_t now = with_ext(obj);
    // An area with x1 greater than x2 means the object is not on the screen at present; the reset
    // to 0, 0, -1, -1 below sets exactly that.
    bool had = drawn.x1 <= drawn.x2;
    if(!visible) {
        // A hidden object needs only its old place redrawn, and only once, because the record is
        // emptied right after.
        if(had) lv_inv_area(d, &drawn);
        drawn = lv_area_t{0, 0, -1, -1};
    } else if(!had || memcmp(&drawn, &now, sizeof now) != 0) {
        if(had) lv_inv_area(d, &drawn);
        lv_inv_area(d, &now);
        drawn = now;
    }
    // Children are visited even under a hidden parent: each may have been drawn outside the
    // parent's box and has to clear its own old place.
    for(lv_obj_t* c : obj->priv->children)
        invalidate_moved(d, c, visible);
}

// The nearest blend mode other than normal, looking from the object up through its parents, so a
// plain child of an additive parent is drawn additively too.
lv_blend_mode_t effective_blend(const lv_obj_t* obj) {
    for(const lv_obj_t* o = obj; o; o = o->parent) {
        lv_blend_mode_t m = lv_obj_get_style_blend_mode(o, LV_PART_MAIN);
        if(m != LV_BLEND_MODE_NORMAL) return m;
    }
    return LV_BLEND_MODE_NORMAL;
}

// Draws an object, then its children, then its post drawing, narrowing the layer's clip area for
// each step. On return the clip area is as it was found, which the next sibling and the next root
// rely on.
void refr_obj(lv_layer_t* layer, lv_obj_t* obj) {
    if(lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN)) return;
    lv_area_t clip_ori = layer->_clip_area;
    lv_area_t obj_area = with_ext(obj);
    lv_area_t clip_obj;
    if(!lv_area_intersect(&clip_obj, &clip_ori, &obj_area)) return;
    // An object that is nearly transparent is left out together with its children, and none of
    // them gets a draw event.
    if(lv_obj_get_style_opa_recursive(obj, LV_PART_MAIN) <= LV_OPA_MIN) return;
    // Blend mode and clip area must be on the layer before the events go out, because the handlers
    // draw through the layer and take both from it.
    layer->blend_mode = (uint8_t)effective_blend(obj);
    layer->_clip_area = clip_obj;
    lv_obj_send_event(obj, LV_EVENT_DRAW_MAIN_BEGIN, layer);
    lv_obj_send_event(obj, LV_EVENT_DRAW_MAIN, layer);
    lv_obj_send_event(obj, LV_EVENT_DRAW_MAIN_END, layer);

    lv_area_t clip_children = clip_ori;
    bool draw_children = true;
    // Children are cut to the box itself, without the extra draw size, unless the object lets them
    // overflow; then only the clip area handed in limits them.
    if(!lv_obj_has_flag(obj, LV_OBJ_FLAG_OVERFLOW_VISIBLE)) {
        draw_children = lv_area_intersect(&clip_children, &clip_ori, &obj->coords);
    }
    if(draw_children) {
        // Goes by index and reads the size anew each time, as a draw handler may change the list
        // of children.
        for(size_t i = 0; i < obj->priv->children.size(); i++) {
            layer->_clip_area = clip_children;
            refr_obj(layer, obj->priv->children[i]);
        }
    }
    // Each child drawn sets the layer back to the normal blend mode and used the wider clip area,
    // so both are set again before the post events, whose drawings lie over the children.
    layer->_clip_area = clip_obj;
    layer->blend_mode = (uint8_t)effective_blend(obj);
    lv_obj_send_event(obj, LV_EVENT_DRAW_POST_BEGIN, layer);
    lv_obj_send_event(obj, LV_EVENT_DRAW_POST, layer);
    lv_obj_send_event(obj, LV_EVENT_DRAW_POST_END, layer);
    layer->_clip_area = clip_ori;
    layer->blend_mode = LV_BLEND_MODE_NORMAL;
}

// Joins overlapping areas until no two overlap, so no pixel is rendered twice in one refresh. A
// joined area can reach others that were passed before, hence the fresh start after each join:
// with x ranges 0-9, 20-29 and 5-24, the first and third become 0-24, and only the next pass joins
// that with 20-29 into 0-29.
void merge_areas(std::vector<lv_area_t>& areas) {
    bool merged = true;
    while(merged) {
        merged = false;
        for(size_t i = 0; i < areas.size() && !merged; i++) {
            for(size_t j = i + 1; j < areas.size(); j++) {
                if(lv_area_is_on(&areas[i], &areas[j])) {
                    lv_area_join(&areas[i], &areas[i], &areas[j]);
                    areas.erase(areas.begin() + (long)j);
                    merged = true;
                    break;
                }
            }
        }
    }
}

void render_area(lv_display_t* d, const lv_area_t& area, bool last) {
    lv_draw_buf_t buf{};
    lv_layer_t layer;
    // The layer spans the whole screen even for a small area: in direct mode each pixel has its
    // fixed place in the buffer, and only the clip area limits what is drawn.
    lv_layer_init_over_buffer(&layer, &buf, d->buf, d->hor_res, d->ver_res, d->color_format);
    layer._clip_area = area;
    // Start from black: the formats here have no alpha to clear to.
    lv_draw_rect_dsc_t clear;
    lv_draw_rect_dsc_init(&clear);
    clear.bg_color = lv_color_black();
    clear.bg_opa = LV_OPA_COVER;
    clear.border_width = 0;
    lv_draw_rect(&layer, &clear, &area);
    for(lv_obj_t* r : roots(d))
        refr_obj(&layer, r);
    if(d->flush_cb) {
        // Must be set before the callback, which may report the flush as done before it returns;
        // set afterwards, it would wipe out that report and the wait below would never end.
        d->flushing = true;
        d->flushing_last = last;
        lv_display_send_event(d, LV_EVENT_FLUSH_START, const_cast<lv_area_t*>(&area));
        // The callback gets the start of the whole buffer, not the first pixel of the area, so the
        // driver has to work out the offset itself.
        d->flush_cb(d, &area, d->buf);
        // The driver reports the flush from its own context; wait for it.
        while(d->flushing)
            std::this_thread::yield();
        lv_display_send_event(d, LV_EVENT_FLUSH_FINISH, const_cast<lv_area_t*>(&area));
    }
}

} // namespace

extern "C" {

lv_display_t* lv_display_create(int32_t hor_res, int32_t ver_res) {
    auto* d = new _lv_display_t();
    d->hor_res = hor_res;
    d->ver_res = ver_res;
    displays.push_back(d);
    d->refr_timer = lv_timer_create(refr_timer_cb, LV_DEF_REFR_PERIOD, d);
    lv_display_t* prev_default = disp_default;
    // A root object created without a parent goes to the default display, so the new display takes
    // that role while its own roots are made. Afterwards the earlier default gets it back, and the
    // first display made stays the default.
    disp_default = d;
    d->bottom_layer = lv_obj_create(nullptr);
    d->act_scr = lv_obj_create(nullptr);
    d->top_layer = lv_obj_create(nullptr);
    d->sys_layer = lv_obj_create(nullptr);
    // The layers cover the whole screen: without styles they hide nothing, and without the
    // clickable flag they let presses through to what lies below.
    for(lv_obj_t* l : {d->bottom_layer, d->top_layer, d->sys_layer}) {
        lv_obj_remove_style_all(l);
        lv_obj_remove_flag(l, LV_OBJ_FLAG_CLICKABLE);
        lv_obj_set_scrollbar_mode(l, LV_SCROLLBAR_MODE_OFF);
    }
    disp_default = prev_default ? prev_default : d;
    lv_inv_area(d, nullptr);
    return d;
}

void lv_display_delete(lv_display_t* disp) {
    for(lv_obj_t* r : {disp->sys_layer, disp->top_layer, disp->bottom_layer}) {
        if(r) lv_obj_delete(r);
    }
    // The loop relies on each deletion taking the screen off the list through
    // display_unregister_screen.
    while(!disp->screens.empty())
        lv_obj_delete(disp->screens.front());
    // The timer goes after the objects, since deleting those may still resume it, and before the
    // display, which is its user data.
    lv_timer_delete(disp->refr_timer);
    std::erase(displays, disp);
    if(disp_default == disp) disp_default = displays.empty() ? nullptr : displays.front();
    if(disp_refreshing == disp) disp_refreshing = nullptr;
    delete disp;
}

void lv_display_set_default(lv_display_t* disp) {
    disp_default = disp;
}
lv_display_t* lv_display_get_default(void) {
    return disp_default;
}

// Null gives the first display, and the last or an unknown one gives null, so a loop that starts
// with null and feeds back each result visits every display.
lv_display_t* lv_display_get_next(lv_display_t* disp) {
    if(disp == nullptr) return displays.empty() ? nullptr : displays.front();
    auto it = std::find(displays.begin(), displays.end(), disp);
    if(it == displays.end() || ++it == displays.end()) return nullptr;
    return *it;
}

void lv_display_set_buffers(lv_display_t* disp, void* buf1, void* buf2, uint32_t buf_size,
                            lv_display_render_mode_t render_mode) {
    LV_ASSERT_NULL(buf1);
    // One whole-screen buffer, redrawn in place.
    LV_ASSERT(buf2 == nullptr);
    LV_ASSERT(render_mode != LV_DISPLAY_RENDER_MODE_PARTIAL);
    // The size is checked against the colour format of this moment, so set the format first. An
    // 800 by 480 screen at 3 bytes a pixel needs 1,152,000 bytes.
    uint32_t need = (uint32_t)disp->hor_res * (uint32_t)disp->ver_res * lv_color_format_get_size(disp->color_format);
    LV_ASSERT(buf_size >= need);
    disp->buf = static_cast<uint8_t*>(buf1);
    disp->buf_size = buf_size;
    disp->render_mode = render_mode;
    // Besides asking for a full redraw, this wakes the timer for areas that were waiting for a
    // buffer.
    lv_inv_area(disp, nullptr);
}

void lv_display_set_flush_cb(lv_display_t* disp, lv_display_flush_cb_t flush_cb) {
    disp->flush_cb = flush_cb;
}
// The driver has to call this once for each flush callback, or the refresh waits forever in
// render_area.
void lv_display_flush_ready(lv_display_t* disp) {
    disp->flushing = false;
}
bool lv_display_flush_is_last(lv_display_t* disp) {
    return disp->flushing_last;
}

void lv_display_set_color_format(lv_display_t* disp, lv_color_format_t color_format) {
    disp->color_format = color_format;
    // The new format is already in place when listeners hear of it.
    lv_display_send_event(disp, LV_EVENT_COLOR_FORMAT_CHANGED, nullptr);
    lv_inv_area(disp, nullptr);
}

lv_color_format_t lv_display_get_color_format(lv_display_t* disp) {
    if(disp == nullptr) disp = disp_default;
    return disp ? disp->color_format : LV_COLOR_FORMAT_UNKNOWN;
}

int32_t lv_display_get_horizontal_resolution(const lv_display_t* disp) {
    if(disp == nullptr) disp = disp_default;
    return disp ? disp->hor_res : 0;
}

int32_t lv_display_get_vertical_resolution(const lv_display_t* disp) {
    if(disp == nullptr) disp = disp_default;
    return disp ? disp->ver_res : 0;
}

lv_draw_buf_t* lv_display_get_buf_active(lv_display_t* disp) {
    if(disp == nullptr) disp = disp_default;
    if(disp == nullptr || disp->buf == nullptr) return nullptr;
    // Described anew on each call: the format may have changed since.
    uint32_t stride = lv_draw_buf_width_to_stride((uint32_t)disp->hor_res, disp->color_format);
    if(lv_draw_buf_init(&disp->buf_dsc, (uint32_t)disp->hor_res, (uint32_t)disp->ver_res, disp->color_format, stride,
                        disp->buf, disp->buf_size) != LV_RESULT_OK) {
        return nullptr;
    }
    return &disp->buf_dsc;
}

void lv_display_set_user_data(lv_display_t* disp, void* user_data) {
    disp->user_data = user_data;
}
void* lv_display_get_user_data(lv_display_t* disp) {
    return disp->user_data;
}
void lv_display_set_driver_data(lv_display_t* disp, void* driver_data) {
    disp->driver_data = driver_data;
}
void* lv_display_get_driver_data(lv_display_t* disp) {
    return disp->driver_data;
}

void lv_display_add_event_cb(lv_display_t* disp, lv_event_cb_t event_cb, lv_event_code_t filter, void* user_data) {
    disp->events.push_back(EventEntry{event_cb, (uint32_t)filter, user_data, false});
}

bool lv_display_remove_event_cb_with_user_data(lv_display_t* disp, lv_event_cb_t event_cb, void* user_data) {
    bool any = false;
    for(auto& ev : disp->events) {
        if(!ev.removed && ev.cb == event_cb && ev.user_data == user_data) {
            // The entry is marked, not erased, so the list does not shift under a callback that
            // removes itself while the events are being run.
            ev.removed = true;
            ev.cb = nullptr;
            any = true;
        }
    }
    return any;
}

lv_result_t lv_display_send_event(lv_display_t* disp, lv_event_code_t code, void* param) {
    if(disp == nullptr) return LV_RESULT_OK;
    lv_event_t e{};
    e.current_target = disp;
    e.original_target = disp;
    e.code = code;
    e.param = param;
    lv_result_t res = run_event_list(disp->events, &e, true);
    // The second pass over the list is skipped when the first one failed or a callback stopped the
    // processing.
    if(res == LV_RESULT_OK && !e.stop_processing) res = run_event_list(disp->events, &e, false);
    return res;
}

lv_obj_t* lv_display_get_screen_active(lv_display_t* disp) {
    if(disp == nullptr) disp = disp_default;
    return disp ? disp->act_scr : nullptr;
}
lv_obj_t* lv_display_get_layer_top(lv_display_t* disp) {
    if(disp == nullptr) disp = disp_default;
    return disp ? disp->top_layer : nullptr;
}
lv_obj_t* lv_display_get_layer_sys(lv_display_t* disp) {
    if(disp == nullptr) disp = disp_default;
    return disp ? disp->sys_layer : nullptr;
}
lv_obj_t* lv_display_get_layer_bottom(lv_display_t* disp) {
    if(disp == nullptr) disp = disp_default;
    return disp ? disp->bottom_layer : nullptr;
}
lv_obj_t* lv_screen_active(void) {
    return lv_display_get_screen_active(nullptr);
}
lv_obj_t* lv_layer_top(void) {
    return lv_display_get_layer_top(nullptr);
}
lv_obj_t* lv_layer_sys(void) {
    return lv_display_get_layer_sys(nullptr);
}
lv_obj_t* lv_layer_bottom(void) {
    return lv_display_get_layer_bottom(nullptr);
}

void lv_screen_load(lv_obj_t* scr) {
    lv_display_t* d = lv_obj_get_display(scr);
    // Loading the screen that is already shown sends no events and redraws nothing.
    if(d->act_scr == scr) return;
    lv_obj_t* old = d->act_scr;
    if(old) lv_obj_send_event(old, LV_EVENT_SCREEN_UNLOAD_START, nullptr);
    lv_obj_send_event(scr, LV_EVENT_SCREEN_LOAD_START, nullptr);
    // Handlers of the two start events still find the old screen active; those of the loaded and
    // unloaded events find the new one.
    d->act_scr = scr;
    display_mark_layout_dirty(d);
    lv_inv_area(d, nullptr);
    lv_obj_send_event(scr, LV_EVENT_SCREEN_LOADED, nullptr);
    if(old) lv_obj_send_event(old, LV_EVENT_SCREEN_UNLOADED, nullptr);
}

lv_timer_t* lv_display_get_refr_timer(lv_display_t* disp) {
    return disp->refr_timer;
}

void lv_display_set_theme(lv_display_t* disp, lv_theme_t* th) {
    disp->theme = th;
    // The screen made with the display gets the theme while nothing is on it.
    // The layers are roots of the display too; they do not count as screens.
    size_t screens = 0;
    for(lv_obj_t* root : disp->screens)
        if(root != disp->top_layer && root != disp->sys_layer && root != disp->bottom_layer) screens++;
    // A screen in use keeps its styles, because lv_theme_apply begins by removing all of them.
    bool untouched = disp->act_scr && lv_obj_get_child_count(disp->act_scr) == 0 && screens <= 1;
    if(untouched) {
        lv_theme_apply(disp->act_scr);
        lv_inv_area(disp, nullptr);
    }
}

lv_theme_t* lv_display_get_theme(lv_display_t* disp) {
    if(disp == nullptr) disp = disp_default;
    return disp ? disp->theme : nullptr;
}

void lv_display_set_antialiasing(lv_display_t* disp, bool en) {
    disp->antialiasing = en;
    lv_inv_area(disp, nullptr);
}
bool lv_display_get_antialiasing(lv_display_t* disp) {
    if(disp == nullptr) disp = disp_default;
    return disp ? disp->antialiasing : true;
}

// Null for the display means the default one, and null for the area means the whole screen.
void lv_inv_area(lv_display_t* disp, const lv_area_t* area_p) {
    if(disp == nullptr) disp = disp_default;
    // A draw handler that invalidates while the areas are being rendered would otherwise cause one
    // refresh after another without end.
    if(disp == nullptr || disp->rendering) return;
    lv_area_t screen{0, 0, disp->hor_res - 1, disp->ver_res - 1};
    lv_area_t a;
    if(area_p == nullptr) {
        disp->inv_areas.assign(1, screen);
    } else {
        if(!lv_area_intersect(&a, area_p, &screen)) return;
        for(const lv_area_t& e : disp->inv_areas) {
            // Nothing to add, and the timer was already woken for the area that covers this one.
            if(lv_area_is_in(&a, &e, 0)) return;
        }
        // With 32 areas waiting, the next one turns the list into a single entry for the whole
        // screen, which keeps the pairwise merge short.
        if(disp->inv_areas.size() >= kMaxInvAreas) {
            disp->inv_areas.assign(1, screen);
        } else {
            disp->inv_areas.push_back(a);
        }
    }
    resume_refresh(disp);
}

void lv_refr_now(lv_display_t* disp) {
    if(disp == nullptr) {
        for(size_t i = 0; i < displays.size(); i++)
            lv_refr_now(displays[i]);
        return;
    }
    // The earlier value comes back at the end, so a refresh started from within another one does
    // not lose it.
    lv_display_t* prev = disp_refreshing;
    disp_refreshing = disp;
    lv_display_send_event(disp, LV_EVENT_REFR_START, nullptr);
    // The layout comes first because invalidate_moved compares the coordinates it leaves behind.
    display_update_layout(disp);
    for(lv_obj_t* r : roots(disp))
        invalidate_moved(disp, r, true);
    std::vector<lv_area_t> areas;
    // Emptying the display's list here leaves it free to collect for the next refresh.
    areas.swap(disp->inv_areas);
    // The layout and the moves above resumed the timer for what this
    // refresh draws now: with nothing left to draw it would only come back
    // for an empty refresh (whose ready event would still reach listeners).
    if(disp->refr_timer) lv_timer_pause(disp->refr_timer);
    if(disp->buf && !areas.empty()) {
        merge_areas(areas);
        disp->rendering = true;
        lv_display_send_event(disp, LV_EVENT_RENDER_START, nullptr);
        for(size_t i = 0; i < areas.size(); i++)
            render_area(disp, areas[i], i + 1 == areas.size());
        lv_display_send_event(disp, LV_EVENT_RENDER_READY, nullptr);
        disp->rendering = false;
    } else if(!disp->buf) {
        // Nothing to draw into yet: the areas wait for the buffer.
        disp->inv_areas.swap(areas);
    }
    lv_display_send_event(disp, LV_EVENT_REFR_READY, nullptr);
    disp_refreshing = prev;
}

lv_display_t* lv_refr_get_disp_refreshing(void) {
    return disp_refreshing;
}
void lv_refr_set_disp_refreshing(lv_display_t* disp) {
    disp_refreshing = disp;
}

/* Themes */
lv_theme_t* lv_theme_get_from_obj(lv_obj_t* obj) {
    lv_display_t* d = obj ? lv_obj_get_display(obj) : disp_default;
    return d ? d->theme : nullptr;
}

// Goes up to the topmost parent before applying anything. The chain of parents must not form a
// loop, or this never returns.
static void apply_theme_recursion(lv_theme_t* th, lv_obj_t* obj) {
    // A parent theme's styles come first, so the child theme's win.
    if(th->parent) apply_theme_recursion(th->parent, obj);
    if(th->apply_cb) th->apply_cb(th, obj);
}

void lv_theme_apply(lv_obj_t* obj) {
    lv_theme_t* th = lv_theme_get_from_obj(obj);
    if(th == nullptr) return;
    // This removes the object's own styles too, so apply the theme before adding any.
    lv_obj_remove_style_all(obj);
    apply_theme_recursion(th, obj);
}

void lv_theme_set_parent(lv_theme_t* new_theme, lv_theme_t* parent) {
    new_theme->parent = parent;
}
void lv_theme_set_apply_cb(lv_theme_t* theme, lv_theme_apply_cb_t apply_cb) {
    theme->apply_cb = apply_cb;
}
const lv_font_t* lv_theme_get_font_small(lv_obj_t* obj) {
    lv_theme_t* th = lv_theme_get_from_obj(obj);
    return th ? th->font_small : lv_font_default();
}
const lv_font_t* lv_theme_get_font_normal(lv_obj_t* obj) {
    lv_theme_t* th = lv_theme_get_from_obj(obj);
    return th ? th->font_normal : lv_font_default();
}
const lv_font_t* lv_theme_get_font_large(lv_obj_t* obj) {
    lv_theme_t* th = lv_theme_get_from_obj(obj);
    return th ? th->font_large : lv_font_default();
}

} // extern "C"

namespace lvgl_internal {

void display_register_screen(lv_display_t* disp, lv_obj_t* screen) {
    disp->screens.push_back(screen);
}

void display_unregister_screen(lv_display_t* disp, lv_obj_t* screen) {
    if(disp == nullptr) return;
    std::erase(disp->screens, screen);
    // A deleted active screen is not replaced: nothing is drawn in its place until lv_screen_load
    // sets another.
    if(disp->act_scr == screen) disp->act_scr = nullptr;
    if(disp->top_layer == screen) disp->top_layer = nullptr;
    if(disp->sys_layer == screen) disp->sys_layer = nullptr;
    if(disp->bottom_layer == screen) disp->bottom_layer = nullptr;
}

void display_mark_layout_dirty(lv_display_t* disp) {
    if(disp == nullptr) return;
    disp->layout_dirty = true;
    disp->layout_all = true;
    resume_refresh(disp);
}

// Lays out only the roots whose layout_inv is set. That flag is the caller's task: without it,
// display_update_layout passes the root over.
void display_mark_root_layout_dirty(lv_display_t* disp) {
    if(disp == nullptr) return;
    disp->layout_dirty = true;
    resume_refresh(disp);
}

// Records no area: invalidate_moved finds the move itself by comparing the object with its last
// drawn place.
void display_object_moved(lv_display_t* disp) {
    // The next refresh redraws it at both places.
    resume_refresh(disp);
}

void display_update_layout(lv_display_t* disp) {
    if(disp == nullptr || !disp->layout_dirty) return;
    const bool all = disp->layout_all;
    disp->layout_dirty = false;
    disp->layout_all = false;
    // A root marked while it is laid out keeps its mark: the next change on
    // the display lays it out again.
    const auto lay_out = [all](lv_obj_t* root) {
        if(!all && !root->layout_inv) return;
        root->layout_inv = 0;
        layout_update_screen(root);
    };
    for(lv_obj_t* r : roots(disp))
        lay_out(r);
    // Screens that are not shown keep their layout up to date too.
    for(lv_obj_t* s : disp->screens) {
        if(s != disp->act_scr && s != disp->top_layer && s != disp->sys_layer && s != disp->bottom_layer) {
            lay_out(s);
        }
    }
    // The layout may have marked the display again by its own changes. Dropping that mark keeps it
    // from running on every refresh.
    disp->layout_dirty = false;
}

void display_delete_all(void) {
    while(!displays.empty())
        lv_display_delete(displays.back());
}

// Lets a tree be drawn into a layer other than the display's; the layer's clip area has to be set
// beforehand.
void draw_obj_tree(lv_layer_t* layer, lv_obj_t* obj) {
    refr_obj(layer, obj);
}

} // namespace lvgl_internal
