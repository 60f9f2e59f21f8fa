// Our own code standing in for LVGL 9.2: scrolling (bounded, animated,
// into view with snapping) and focus groups.

#include <algorithm>

#include "lv_internal.h"

using namespace lvgl_internal;

// The group holds plain pointers and does not own its objects. Each member points back through
// priv->group, so both sides must change together. The order of objs is the order in which
// focus_step walks.
struct _lv_group_t {
    std::vector<lv_obj_t*> objs;
    lv_obj_t* focused = nullptr;
    bool wrap = true;
    bool editing = false;
};

namespace {

lv_group_t* default_group = nullptr;

constexpr uint32_t kScrollAnimMin = 200;
constexpr uint32_t kScrollAnimMax = 400;

// Positive dx moves the children right, so the scroll position falls: with scroll_x at 30, a dx of
// -20 gives 50. Nothing is bounded here; lv_obj_scroll_by_bounded applies the limits beforehand.
lv_result_t scroll_by_raw(lv_obj_t* obj, int32_t dx, int32_t dy) {
    if(dx == 0 && dy == 0) return LV_RESULT_OK;
    lv_obj_invalidate(obj);
    obj->priv->scroll_x -= dx;
    obj->priv->scroll_y -= dy;
    lv_obj_move_children_by(obj, dx, dy, true);
    lv_result_t res = lv_obj_send_event(obj, LV_EVENT_SCROLL, nullptr);
    // A handler may have deleted the object, so it must not be touched after a result other than
    // OK.
    if(res != LV_RESULT_OK) return res;
    lv_obj_invalidate(obj);
    return LV_RESULT_OK;
}

// The animated value is the negated scroll position, and the step is the gap between it and the
// current place. With scroll_x at 30 and v at -50 the step is -20, which leaves scroll_x at 50.
// Measuring from the current place makes a frame land on v even if something else scrolled the
// object in between.
void scroll_x_anim(void* obj, int32_t v) {
    auto* o = static_cast<lv_obj_t*>(obj);
    scroll_by_raw(o, v + lv_obj_get_scroll_x(o), 0);
}

void scroll_y_anim(void* obj, int32_t v) {
    auto* o = static_cast<lv_obj_t*>(obj);
    scroll_by_raw(o, 0, v + lv_obj_get_scroll_y(o));
}

void scroll_end_cb(lv_anim_t* a) {
    // Deleting a running scroll animation also ends the scroll.
    auto* obj = static_cast<lv_obj_t*>(a->var);
    // The object may be gone by the time its animation ends.
    if(lv_obj_is_valid(obj)) lv_obj_send_event(obj, LV_EVENT_SCROLL_END, nullptr);
}

// Animates one axis between two negated scroll positions. SCROLL_BEGIN carries the animation
// before it starts, so a handler can still change it, for example its duration. SCROLL_END follows
// from the deleted callback.
void start_axis_anim(lv_obj_t* obj, lv_anim_exec_xcb_t exec, int32_t from, int32_t to) {
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, obj);
    lv_anim_set_deleted_cb(&a, scroll_end_cb);
    lv_display_t* d = lv_obj_get_display(obj);
    // Both axes derive their speed from the horizontal resolution: a display 800 wide gives 400.
    // The clamp then keeps the time between the two limits, however long the distance.
    uint32_t speed = (uint32_t)lv_display_get_horizontal_resolution(d) >> 1;
    lv_anim_set_duration(&a, lv_anim_speed_clamped(speed, kScrollAnimMin, kScrollAnimMax));
    lv_anim_set_values(&a, from, to);
    lv_anim_set_exec_cb(&a, exec);
    lv_anim_set_path_cb(&a, lv_anim_path_ease_out);
    if(lv_obj_send_event(obj, LV_EVENT_SCROLL_BEGIN, &a) != LV_RESULT_OK) return;
    if(a.duration == 0) {
        // Made instant by a handler: no animation to wait for.
        exec(obj, to);
        if(lv_obj_is_valid(obj)) lv_obj_send_event(obj, LV_EVENT_SCROLL_END, nullptr);
        return;
    }
    lv_anim_start(&a);
}

// Moves the parent's content just far enough to show area, or to the snap position if snapping is
// on. The child must have a parent and the layout must be current, since all distances come from
// coords. scroll_value holds what inner levels have started to animate but not yet moved.
void scroll_area_into_view(const lv_area_t* area, lv_obj_t* child, lv_point_t* scroll_value, lv_anim_enable_t anim) {
    lv_obj_t* parent = lv_obj_get_parent(child);
    if(!lv_obj_has_flag(parent, LV_OBJ_FLAG_SCROLLABLE)) return;
    lv_dir_t dir = lv_obj_get_scroll_dir(parent);
    int32_t y_scroll = 0;
    lv_scroll_snap_t snap_y = lv_obj_get_scroll_snap_y(parent);
    // Snapping aligns the direct child of the scrolled parent, even when area belongs to something
    // deeper inside it.
    const lv_area_t* at = snap_y != LV_SCROLL_SNAP_NONE ? &child->coords : area;
    int32_t bw = lv_obj_get_style_border_width(parent, 0);
    int32_t ptop = lv_obj_get_style_pad_top(parent, 0) + bw;
    int32_t pbottom = lv_obj_get_style_pad_bottom(parent, 0) + bw;
    // A difference is positive when the area sticks out past that edge. With a content box from 10
    // to 89 and an area from 80 to 120, top_diff is -70 and bottom_diff is 31, so y_scroll becomes
    // -31 and the area ends at 89.
    int32_t top_diff = parent->coords.y1 + ptop - at->y1 - scroll_value->y;
    int32_t bottom_diff = -(parent->coords.y2 - pbottom - at->y2 - scroll_value->y);
    int32_t parent_h = lv_obj_get_height(parent) - ptop - pbottom;
    // An area that spans the whole content box cannot be shown any better, so it stays where it
    // is.
    if(top_diff >= 0 && bottom_diff >= 0)
        y_scroll = 0;
    else if(top_diff > 0) {
        y_scroll = top_diff;
        // A move that would take the content past its own start is dropped whole, not shortened.
        // The bottom branch does the same at the other end.
        if(lv_obj_get_scroll_top(parent) - y_scroll < 0) y_scroll = 0;
    } else if(bottom_diff > 0) {
        y_scroll = -bottom_diff;
        if(lv_obj_get_scroll_bottom(parent) + y_scroll < 0) y_scroll = 0;
    }
    switch(snap_y) {
    case LV_SCROLL_SNAP_START:
        // The earlier y_scroll cancels out, so the snap distance replaces it: with the content box
        // starting at 10 and the child at 50, the result is -40 whatever was computed above.
        y_scroll += parent->coords.y1 + ptop - (at->y1 + y_scroll);
        break;
    case LV_SCROLL_SNAP_END:
        y_scroll += parent->coords.y2 - pbottom - (at->y2 + y_scroll);
        break;
    case LV_SCROLL_SNAP_CENTER:
        // Lines up the two middles: a content box from 10 with height 80 has its middle at 50, a
        // child at 30 with height 20 has it at 40, so y_scroll becomes 10.
        y_scroll += parent->coords.y1 + ptop + parent_h / 2 - (lv_area_get_height(at) / 2 + at->y1 + y_scroll);
        break;
    default:
        break;
    }

    int32_t x_scroll = 0;
    lv_scroll_snap_t snap_x = lv_obj_get_scroll_snap_x(parent);
    // Chosen again because the two axes can have different snap settings.
    at = snap_x != LV_SCROLL_SNAP_NONE ? &child->coords : area;
    int32_t pleft = lv_obj_get_style_pad_left(parent, 0) + bw;
    int32_t pright = lv_obj_get_style_pad_right(parent, 0) + bw;
    int32_t left_diff = parent->coords.x1 + pleft - at->x1 - scroll_value->x;
    int32_t right_diff = -(parent->coords.x2 - pright - at->x2 - scroll_value->x);
    int32_t parent_w = lv_obj_get_width(parent) - pleft - pright;
    if(left_diff >= 0 && right_diff >= 0)
        x_scroll = 0;
    else if(left_diff > 0) {
        x_scroll = left_diff;
        if(lv_obj_get_scroll_left(parent) - x_scroll < 0) x_scroll = 0;
    } else if(right_diff > 0) {
        x_scroll = -right_diff;
        if(lv_obj_get_scroll_right(parent) + x_scroll < 0) x_scroll = 0;
    }
    switch(snap_x) {
    case LV_SCROLL_SNAP_START:
        x_scroll += parent->coords.x1 + pleft - (at->x1 + x_scroll);
        break;
    case LV_SCROLL_SNAP_END:
        x_scroll += parent->coords.x2 - pright - (at->x2 + x_scroll);
        break;
    case LV_SCROLL_SNAP_CENTER:
        x_scroll += parent->coords.x1 + pleft + parent_w / 2 - (lv_area_get_width(at) / 2 + at->x1 + x_scroll);
        break;
    default:
        break;
    }
    // A locked axis is cleared after snapping, which could otherwise move it, and before
    // scroll_value is updated, so outer levels do not count a move that will not happen.
    if(!(dir & LV_DIR_VER)) y_scroll = 0;
    if(!(dir & LV_DIR_HOR)) x_scroll = 0;
    // Without animation the coords have already moved when an outer level reads them, so nothing
    // is carried over. With animation they still show the old place, and the distance has to be
    // added by hand.
    scroll_value->x += anim == LV_ANIM_OFF ? 0 : x_scroll;
    scroll_value->y += anim == LV_ANIM_OFF ? 0 : y_scroll;
    lv_obj_scroll_by(parent, x_scroll, y_scroll, anim);
}

void focus(lv_group_t* g, lv_obj_t* obj) {
    if(g->focused == obj) return;
    lv_obj_t* old = g->focused;
    // Stored before the events go out, so a handler that asks the group already sees the new
    // object.
    g->focused = obj;
    if(old) lv_obj_send_event(old, LV_EVENT_DEFOCUSED, nullptr);
    // The defocus handler may have deleted the new object.
    if(obj && lv_obj_is_valid(obj)) lv_obj_send_event(obj, LV_EVENT_FOCUSED, nullptr);
}

// Looks for the next object that is not hidden, with dir +1 or -1. If nothing is focused, cur is
// -1 and the walk starts at the first object going forward or at the last going backward.
void focus_step(lv_group_t* g, int dir) {
    if(g->objs.empty()) return;
    int32_t n = (int32_t)g->objs.size();
    auto it = std::find(g->objs.begin(), g->objs.end(), g->focused);
    int32_t cur = it == g->objs.end() ? -1 : (int32_t)(it - g->objs.begin());
    // Hidden objects are skipped; at the end, wrap or stay.
    for(int32_t step = 1; step <= n; step++) {
        int32_t i = cur < 0 ? (dir > 0 ? step - 1 : n - step) : cur + dir * step;
        if(i < 0 || i >= n) {
            if(!g->wrap) return;
            // Works for negative indexes too: with four objects, 4 becomes 0 and -1 becomes 3.
            i = ((i % n) + n) % n;
        }
        // A full circle found only hidden objects, so the focus stays.
        if(i == cur) return;
        lv_obj_t* o = g->objs[(size_t)i];
        if(lv_obj_has_flag(o, LV_OBJ_FLAG_HIDDEN)) continue;
        focus(g, o);
        return;
    }
}

} // namespace

extern "C" {

void lv_obj_set_scrollbar_mode(lv_obj_t* obj, lv_scrollbar_mode_t mode) {
    obj->priv->scrollbar_mode = mode;
    lv_obj_invalidate(obj);
}
lv_scrollbar_mode_t lv_obj_get_scrollbar_mode(const lv_obj_t* obj) {
    return obj->priv->scrollbar_mode;
}
// Honoured when scrolling into view. lv_obj_scroll_by moves either axis whatever is set here.
void lv_obj_set_scroll_dir(lv_obj_t* obj, lv_dir_t dir) {
    obj->priv->scroll_dir = dir;
}
lv_dir_t lv_obj_get_scroll_dir(const lv_obj_t* obj) {
    return obj->priv->scroll_dir;
}
// Moves nothing by itself; it takes effect the next time a child is scrolled into view.
void lv_obj_set_scroll_snap_x(lv_obj_t* obj, lv_scroll_snap_t align) {
    obj->priv->snap_x = align;
}
void lv_obj_set_scroll_snap_y(lv_obj_t* obj, lv_scroll_snap_t align) {
    obj->priv->snap_y = align;
}
lv_scroll_snap_t lv_obj_get_scroll_snap_x(const lv_obj_t* obj) {
    return obj->priv->snap_x;
}
lv_scroll_snap_t lv_obj_get_scroll_snap_y(const lv_obj_t* obj) {
    return obj->priv->snap_y;
}
int32_t lv_obj_get_scroll_x(const lv_obj_t* obj) {
    return obj->priv->scroll_x;
}
int32_t lv_obj_get_scroll_y(const lv_obj_t* obj) {
    return obj->priv->scroll_y;
}
int32_t lv_obj_get_scroll_top(lv_obj_t* obj) {
    return obj->priv->scroll_y;
}
int32_t lv_obj_get_scroll_left(lv_obj_t* obj) {
    // Left-to-right only: children left of the content area count.
    int32_t bw = lv_obj_get_style_border_width(obj, 0);
    int32_t pad_left = lv_obj_get_style_pad_left(obj, 0) + bw;
    // Stays at this value when no child counts, and then the scroll position alone decides.
    int32_t x1 = LV_COORD_MAX;
    for(lv_obj_t* c : obj->priv->children) {
        if(lv_obj_has_flag_any(c, LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING)) continue;
        x1 = LV_MIN(x1, c->coords.x1 - lv_obj_get_style_margin_left(c, 0));
    }
    int32_t r = obj->priv->scroll_x;
    // With the content box starting at 10 and a child at -25, there are 35 to scroll even if
    // scroll_x is 0.
    if(x1 != LV_COORD_MAX) r = LV_MAX(r, obj->coords.x1 + pad_left - x1);
    return r;
}

// Tells how far the content can still move up: the larger of what the children and the object's
// own content leave below the content box. It is negative when everything ends above the bottom
// edge.
int32_t lv_obj_get_scroll_bottom(lv_obj_t* obj) {
    int32_t child_res = LV_COORD_MIN;
    for(lv_obj_t* c : obj->priv->children) {
        if(lv_obj_has_flag_any(c, LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING)) continue;
        child_res = LV_MAX(child_res, c->coords.y2 + lv_obj_get_style_margin_bottom(c, 0));
    }
    int32_t pad_top = lv_obj_get_style_pad_top(obj, 0);
    int32_t pad_bottom = lv_obj_get_style_pad_bottom(obj, 0);
    int32_t bw = lv_obj_get_style_border_width(obj, 0);
    // The marker for no children must stay untouched, so that self_h wins the final comparison.
    if(child_res != LV_COORD_MIN) child_res -= (obj->coords.y2 - pad_bottom - bw);
    int32_t self_h = lv_obj_get_self_height(obj);
    self_h = self_h - (lv_obj_get_height(obj) - pad_top - pad_bottom - 2 * bw);
    // What is already scrolled no longer lies below: own content of 200 in a content box of 80
    // leaves 120, and with scroll_y at 30 only 90 remain.
    self_h -= lv_obj_get_scroll_y(obj);
    return LV_MAX(child_res, self_h);
}

int32_t lv_obj_get_scroll_right(lv_obj_t* obj) {
    int32_t child_res = LV_COORD_MIN;
    for(lv_obj_t* c : obj->priv->children) {
        if(lv_obj_has_flag_any(c, LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING)) continue;
        child_res = LV_MAX(child_res, c->coords.x2 + lv_obj_get_style_margin_right(c, 0));
    }
    int32_t pad_left = lv_obj_get_style_pad_left(obj, 0);
    int32_t pad_right = lv_obj_get_style_pad_right(obj, 0);
    int32_t bw = lv_obj_get_style_border_width(obj, 0);
    if(child_res != LV_COORD_MIN) child_res -= (obj->coords.x2 - pad_right - bw);
    int32_t self_w = lv_obj_get_self_width(obj);
    self_w = self_w - (lv_obj_get_width(obj) - pad_right - pad_left - 2 * bw);
    self_w -= lv_obj_get_scroll_x(obj);
    return LV_MAX(child_res, self_w);
}

void lv_obj_scroll_by(lv_obj_t* obj, int32_t dx, int32_t dy, lv_anim_enable_t anim_en) {
    if(dx == 0 && dy == 0) return;
    if(anim_en == LV_ANIM_ON) {
        if(dx) start_axis_anim(obj, scroll_x_anim, -lv_obj_get_scroll_x(obj), -lv_obj_get_scroll_x(obj) + dx);
        // The SCROLL_BEGIN handler of the x axis may have deleted the object.
        if(dy && lv_obj_is_valid(obj)) {
            start_axis_anim(obj, scroll_y_anim, -lv_obj_get_scroll_y(obj), -lv_obj_get_scroll_y(obj) + dy);
        }
        return;
    }
    // A running animation would fight the new place.
    lv_anim_delete(obj, scroll_x_anim);
    lv_anim_delete(obj, scroll_y_anim);
    if(lv_obj_send_event(obj, LV_EVENT_SCROLL_BEGIN, nullptr) != LV_RESULT_OK) return;
    if(scroll_by_raw(obj, dx, dy) != LV_RESULT_OK) return;
    lv_obj_send_event(obj, LV_EVENT_SCROLL_END, nullptr);
}

void lv_obj_scroll_by_bounded(lv_obj_t* obj, int32_t dx, int32_t dy, lv_anim_enable_t anim_en) {
    if(dx == 0 && dy == 0) return;
    // The limits are read from the children's coords, which must be current.
    lv_obj_update_layout(obj);
    int32_t x_cur = -lv_obj_get_scroll_x(obj);
    int32_t x_b = x_cur + dx;
    if(x_b > 0) x_b = 0;
    if(x_b < 0) {
        // Left and right room together give the whole range, and the negated position has to stay
        // between -max and 0. With scroll_x at 40 and 60 left to the right, a dx of -100 aims at
        // -140, is held at -100 and becomes -60.
        int32_t max = LV_MAX(0, lv_obj_get_scroll_left(obj) + lv_obj_get_scroll_right(obj));
        if(x_b < -max) x_b = -max;
    }
    int32_t y_cur = -lv_obj_get_scroll_y(obj);
    int32_t y_b = y_cur + dy;
    if(y_b > 0) y_b = 0;
    if(y_b < 0) {
        int32_t max = LV_MAX(0, lv_obj_get_scroll_top(obj) + lv_obj_get_scroll_bottom(obj));
        if(y_b < -max) y_b = -max;
    }
    dx = x_b - x_cur;
    dy = y_b - y_cur;
    if(dx || dy) lv_obj_scroll_by(obj, dx, dy, anim_en);
}

void lv_obj_scroll_to(lv_obj_t* obj, int32_t x, int32_t y, lv_anim_enable_t anim_en) {
    lv_obj_scroll_to_x(obj, x, anim_en);
    lv_obj_scroll_to_y(obj, y, anim_en);
}

void lv_obj_scroll_to_x(lv_obj_t* obj, int32_t x, lv_anim_enable_t anim_en) {
    // Stopped before the position is read. It also matters when the object is already at x,
    // because lv_obj_scroll_by returns early on a zero distance and would leave the animation
    // running.
    lv_anim_delete(obj, scroll_x_anim);
    lv_obj_scroll_by(obj, lv_obj_get_scroll_x(obj) - x, 0, anim_en);
}

void lv_obj_scroll_to_y(lv_obj_t* obj, int32_t y, lv_anim_enable_t anim_en) {
    lv_anim_delete(obj, scroll_y_anim);
    lv_obj_scroll_by(obj, 0, lv_obj_get_scroll_y(obj) - y, anim_en);
}

void lv_obj_scroll_to_view(lv_obj_t* obj, lv_anim_enable_t anim_en) {
    lv_obj_update_layout(obj);
    lv_point_t p{0, 0};
    if(lv_obj_get_parent(obj)) scroll_area_into_view(&obj->coords, obj, &p, anim_en);
}

// Climbs from obj to the root, and at each level scrolls the parent to show the area of obj
// itself. The flag is tested on the child of each level, so one without it leaves its parent
// unscrolled. All levels share p.
void lv_obj_scroll_to_view_recursive(lv_obj_t* obj, lv_anim_enable_t anim_en) {
    lv_obj_update_layout(obj);
    lv_point_t p{0, 0};
    lv_obj_t* child = obj;
    while(child && lv_obj_get_parent(child)) {
        if(lv_obj_has_flag(child, LV_OBJ_FLAG_SCROLL_ON_FOCUS)) scroll_area_into_view(&obj->coords, child, &p, anim_en);
        child = lv_obj_get_parent(child);
    }
}

/* Groups */
lv_group_t* lv_group_create(void) {
    return new _lv_group_t();
}

// The objects outlive the group, so their back pointers are cleared before it is freed.
void lv_group_delete(lv_group_t* group) {
    if(group == nullptr) return;
    if(group->focused) lv_obj_send_event(group->focused, LV_EVENT_DEFOCUSED, nullptr);
    for(lv_obj_t* o : group->objs)
        o->priv->group = nullptr;
    if(default_group == group) default_group = nullptr;
    delete group;
}

void lv_group_set_default(lv_group_t* group) {
    default_group = group;
}
lv_group_t* lv_group_get_default(void) {
    return default_group;
}

void lv_group_add_obj(lv_group_t* group, lv_obj_t* obj) {
    if(group == nullptr || obj == nullptr) return;
    // Keeps an object from being listed twice. One that belongs to another group is moved, as it
    // can have only one.
    if(obj->priv->group == group) return;
    if(obj->priv->group) lv_group_remove_obj(obj);
    obj->priv->group = group;
    group->objs.push_back(obj);
    // The first object added is focused.
    if(group->objs.size() == 1) focus(group, obj);
}

void lv_group_remove_obj(lv_obj_t* obj) {
    lv_group_t* g = obj->priv ? obj->priv->group : nullptr;
    if(g == nullptr) return;
    if(g->focused == obj) {
        if(g->objs.size() == 1) {
            g->focused = nullptr;
        } else {
            bool wrap = g->wrap;
            // Wrapping is forced for this step so that removing the last object in the list still
            // finds a successor. The object must still be in objs here, because focus_step starts
            // from its position.
            g->wrap = true;
            focus_step(g, +1);
            g->wrap = wrap;
            // All the others are hidden, so the focus could not move on.
            if(g->focused == obj) g->focused = nullptr;
        }
    }
    std::erase(g->objs, obj);
    obj->priv->group = nullptr;
}

void lv_group_remove_all_objs(lv_group_t* group) {
    if(group->focused) lv_obj_send_event(group->focused, LV_EVENT_DEFOCUSED, nullptr);
    // Cleared so that the next object added counts as the first and gets the focus.
    group->focused = nullptr;
    for(lv_obj_t* o : group->objs)
        o->priv->group = nullptr;
    group->objs.clear();
}

void lv_group_focus_obj(lv_obj_t* obj) {
    if(obj == nullptr || obj->priv->group == nullptr) return;
    focus(obj->priv->group, obj);
}

void lv_group_focus_next(lv_group_t* group) {
    focus_step(group, +1);
}
void lv_group_focus_prev(lv_group_t* group) {
    focus_step(group, -1);
}
lv_obj_t* lv_group_get_focused(const lv_group_t* group) {
    return group ? group->focused : nullptr;
}
void lv_group_set_wrap(lv_group_t* group, bool en) {
    group->wrap = en;
}
bool lv_group_get_wrap(lv_group_t* group) {
    return group->wrap;
}

// The edited state is applied to the object focused at the time of the change.
void lv_group_set_editing(lv_group_t* group, bool edit) {
    if(group->editing == edit) return;
    group->editing = edit;
    if(group->focused) lv_obj_set_state(group->focused, LV_STATE_EDITED, edit);
}

bool lv_group_get_editing(const lv_group_t* group) {
    return group && group->editing;
}
uint32_t lv_group_get_obj_count(lv_group_t* group) {
    return (uint32_t)group->objs.size();
}
lv_obj_t* lv_group_get_obj_by_index(lv_group_t* group, uint32_t index) {
    return index < group->objs.size() ? group->objs[index] : nullptr;
}
lv_group_t* lv_obj_get_group(const lv_obj_t* obj) {
    return obj->priv->group;
}

} // extern "C"
