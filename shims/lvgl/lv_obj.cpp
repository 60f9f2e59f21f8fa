// Our own code standing in for LVGL 9.2: objects, classes, the tree,
// flags, states and events.

#include <algorithm>
#include <unordered_set>

#include "lv_internal.h"

using namespace lvgl_internal;

namespace {

// Events being delivered, innermost last: deleting an object marks those
// that target it so their senders stop touching it.
std::vector<lv_event_t*> event_stack;

// Every object in the tree of a screen of a display: from its creation,
// which puts it under its parent or among its display's screens, to its
// deletion, which takes it out again.
std::unordered_set<const lv_obj_t*> live_objects;

// Runs first of all constructors, so a derived class can still clear or add to these defaults. The
// second group of flags concerns how an object relates to its parent, so screens, which have none,
// go without it.
void obj_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    obj->flags |= LV_OBJ_FLAG_CLICKABLE | LV_OBJ_FLAG_SNAPPABLE | LV_OBJ_FLAG_CLICK_FOCUSABLE | LV_OBJ_FLAG_SCROLLABLE |
                  LV_OBJ_FLAG_SCROLL_ELASTIC | LV_OBJ_FLAG_SCROLL_MOMENTUM | LV_OBJ_FLAG_SCROLL_WITH_ARROW;
    if(obj->parent) {
        obj->flags |= LV_OBJ_FLAG_PRESS_LOCK | LV_OBJ_FLAG_SCROLL_CHAIN | LV_OBJ_FLAG_GESTURE_BUBBLE |
                      LV_OBJ_FLAG_SCROLL_ON_FOCUS;
    }
}

// The base destructor runs last, so destructors of derived classes still find the object's styles
// in place.
void obj_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_obj_remove_style_all(obj);
}

void draw_main(lv_obj_t* obj, lv_layer_t* layer) {
    lv_draw_rect_dsc_t dsc;
    lv_draw_rect_dsc_init(&dsc);
    // The border is drawn after the children when border_post is set.
    if(lv_obj_get_style_border_post(obj, LV_PART_MAIN)) dsc.border_opa = LV_OPA_TRANSP;
    lv_obj_init_draw_rect_dsc(obj, LV_PART_MAIN, &dsc);
    lv_draw_rect(layer, &dsc, &obj->coords);
}

void draw_post(lv_obj_t* obj, lv_layer_t* layer) {
    if(!lv_obj_get_style_border_post(obj, LV_PART_MAIN)) return;
    lv_draw_rect_dsc_t dsc;
    lv_draw_rect_dsc_init(&dsc);
    // This pass is for the border alone. Background and outline are made transparent again after
    // the styles have been read, so whatever the init call wrote for them does not get painted
    // over the children.
    dsc.bg_opa = LV_OPA_TRANSP;
    dsc.outline_opa = LV_OPA_TRANSP;
    dsc.shadow_opa = LV_OPA_TRANSP;
    lv_obj_init_draw_rect_dsc(obj, LV_PART_MAIN, &dsc);
    dsc.bg_opa = LV_OPA_TRANSP;
    dsc.outline_opa = LV_OPA_TRANSP;
    lv_draw_rect(layer, &dsc, &obj->coords);
}

void obj_event(const lv_obj_class_t*, lv_event_t* e) {
    lv_obj_t* obj = lv_event_get_current_target_obj(e);
    switch(lv_event_get_code(e)) {
    case LV_EVENT_DRAW_MAIN:
        draw_main(obj, lv_event_get_layer(e));
        break;
    case LV_EVENT_DRAW_POST:
        draw_post(obj, lv_event_get_layer(e));
        break;
    case LV_EVENT_FOCUSED: {
        if(lv_obj_has_flag(obj, LV_OBJ_FLAG_SCROLL_ON_FOCUS)) lv_obj_scroll_to_view_recursive(obj, LV_ANIM_ON);
        lv_state_t state = LV_STATE_FOCUSED;
        if(lv_group_get_editing(lv_obj_get_group(obj))) state |= LV_STATE_EDITED;
        lv_obj_add_state(obj, state);
        break;
    }
    case LV_EVENT_DEFOCUSED:
        lv_obj_remove_state(obj, LV_STATE_FOCUSED | LV_STATE_EDITED | LV_STATE_FOCUS_KEY);
        break;
    case LV_EVENT_REFR_EXT_DRAW_SIZE: {
        // The parameter is a running maximum shared by all handlers of this event, so it may grow
        // but must not be lowered. An outline 4 wide with a pad of 2 asks for 6; if another
        // handler already asked for 10, it stays 10.
        int32_t* s = static_cast<int32_t*>(lv_event_get_param(e));
        int32_t ow = lv_obj_get_style_outline_width(obj, LV_PART_MAIN);
        if(ow && lv_obj_get_style_outline_opa(obj, LV_PART_MAIN) > LV_OPA_MIN) {
            *s = LV_MAX(*s, ow + lv_obj_get_style_outline_pad(obj, LV_PART_MAIN));
        }
        break;
    }
    default:
        break;
    }
}

// A class may leave its size at 0 to use that of its nearest base that states one. The plain
// object size is the fallback when none does.
size_t instance_size(const lv_obj_class_t* cls) {
    for(; cls; cls = cls->base_class) {
        if(cls->instance_size) return cls->instance_size;
    }
    return sizeof(lv_obj_t);
}

void construct(const lv_obj_class_t* cls, lv_obj_t* obj) {
    // Base classes first.
    if(cls->base_class) construct(cls->base_class, obj);
    if(cls->constructor_cb) cls->constructor_cb(cls, obj);
}

void destruct(lv_obj_t* obj) {
    // Derived classes first; the object's class walks down to the base, as
    // LVGL does, so a base destructor sees its own class.
    while(obj->class_p) {
        // The callback gets the class now being torn down, which is also what obj->class_p holds
        // at that moment.
        if(obj->class_p->destructor_cb) obj->class_p->destructor_cb(obj->class_p, obj);
        if(obj->class_p->base_class == nullptr) break;
        obj->class_p = obj->class_p->base_class;
    }
}

// The events live on the stack of their senders, so the flag can still be read there after the
// object's memory is gone.
void mark_events_deleted(lv_obj_t* obj) {
    for(lv_event_t* e : event_stack) {
        if(e->current_target == obj || e->original_target == obj) e->deleted = 1;
    }
}

// Tears down one object and its subtree, without the layout marking and parent events that
// lv_obj_delete adds. The order matters: the delete event goes out while object, children and
// callbacks are whole, then the children go, then the links from animations, group and parent, and
// the memory last.
void delete_core(lv_obj_t* obj) {
    // A delete handler may ask to delete the same object again; the flag turns that into a no-op.
    if(obj->is_deleting) return;
    obj->is_deleting = 1;
    lv_obj_send_event(obj, LV_EVENT_DELETE, nullptr);
    obj->priv->events.clear();
    // Each child takes itself out of this list when it is deleted, which is what moves the loop
    // on.
    while(!obj->priv->children.empty())
        delete_core(obj->priv->children.front());
    lv_anim_delete(obj, nullptr);
    lv_group_remove_obj(obj);
    lv_obj_t* parent = obj->parent;
    if(parent) {
        std::erase(parent->priv->children, obj);
    } else {
        display_unregister_screen(obj->priv->display, obj);
    }
    // From here lv_obj_is_valid says no, and senders further up the call stack see their event
    // marked. Both must happen before the memory is released.
    live_objects.erase(obj);
    mark_events_deleted(obj);
    destruct(obj);
    delete obj->priv;
    obj->priv = nullptr;
    lv_free(obj);
}

// Goes top down: a child hears the event before its own children do. The index is compared with
// the current size on each turn because handlers may change the list.
void send_to_descendants(lv_obj_t* obj, lv_event_code_t code) {
    for(size_t i = 0; i < obj->priv->children.size(); i++) {
        lv_obj_t* c = obj->priv->children[i];
        lv_obj_send_event(c, code, nullptr);
        send_to_descendants(c, code);
    }
}

} // namespace

extern "C" {

// The root of the class chain: its null base ends the walks that construct, destruct and look up
// classes. Its own size is set, so a derived class that leaves its size at 0 gets at least this
// one.
const lv_obj_class_t lv_obj_class = {
    nullptr,
    obj_constructor,
    obj_destructor,
    obj_event,
    nullptr,
    "obj",
    LV_DPI_DEF,
    LV_DPI_DEF,
    LV_OBJ_CLASS_EDITABLE_FALSE,
    LV_OBJ_CLASS_GROUP_DEF_FALSE,
    sizeof(lv_obj_t),
    0,
};

// First half of creation: allocates the object and links it into the tree, but runs no constructor
// and sends no event. lv_obj_class_init_obj must follow. The memory is zeroed, so flags, state and
// the deletion mark start out clear.
lv_obj_t* lv_obj_class_create_obj(const lv_obj_class_t* class_p, lv_obj_t* parent) {
    LV_ASSERT_NULL(class_p);
    auto* obj = static_cast<lv_obj_t*>(lv_malloc_zeroed(instance_size(class_p)));
    LV_ASSERT_MALLOC(obj);
    obj->class_p = class_p;
    obj->parent = parent;
    obj->priv = new lv_obj_private();
    if(parent == nullptr) {
        lv_display_t* disp = lv_display_get_default();
        LV_ASSERT_NULL(disp);
        obj->priv->display = disp;
        display_register_screen(disp, obj);
        // Areas include their last pixel, hence the minus one: a display 320 wide gives x from 0
        // to 319.
        lv_area_set(&obj->coords, 0, 0, lv_display_get_horizontal_resolution(disp) - 1,
                    lv_display_get_vertical_resolution(disp) - 1);
    } else {
        obj->priv->display = parent->priv->display;
        parent->priv->children.push_back(obj);
        // An empty area at the parent's corner: with inclusive ends, x2 = x1 - 1 means a width of
        // 0. The layout pass gives the object its real place later.
        lv_area_set(&obj->coords, parent->coords.x1, parent->coords.y1, parent->coords.x1 - 1, parent->coords.y1 - 1);
    }
    live_objects.insert(obj);
    return obj;
}

// Second half of creation. The theme goes first and the constructors after it, both with style
// refreshes switched off, so that their many style changes cost a single refresh at the end. Then
// the parent, the object itself and the display are told, in that order.
void lv_obj_class_init_obj(lv_obj_t* obj) {
    LV_ASSERT_NULL(obj);
    lv_obj_mark_layout_as_dirty(obj);
    obj->style_refresh_off = 1;
    lv_theme_apply(obj);
    construct(obj->class_p, obj);
    obj->style_refresh_off = 0;
    lv_obj_refresh_style(obj, LV_PART_ANY, LV_STYLE_PROP_ANY);
    lv_obj_t* parent = obj->parent;
    if(parent) {
        lv_obj_send_event(parent, LV_EVENT_CHILD_CHANGED, obj);
        // Any handler may delete the new object, so it is looked up again after each event before
        // it is used further.
        if(!lv_obj_is_valid(obj)) return;
        lv_obj_send_event(parent, LV_EVENT_CHILD_CREATED, obj);
        if(!lv_obj_is_valid(obj)) return;
    }
    lv_obj_send_event(obj, LV_EVENT_CREATE, nullptr);
    if(!lv_obj_is_valid(obj)) return;
    // The display hears of every new object once its constructors ran
    // (themes and the GUI style their objects there).
    lv_display_send_event(obj->priv->display, LV_EVENT_CREATE, obj);
}

// The nearest class that states a value decides, and classes set to inherit are passed over. If
// the whole chain inherits, the answer is no.
bool lv_obj_is_editable(lv_obj_t* obj) {
    for(const lv_obj_class_t* c = obj->class_p; c; c = c->base_class) {
        if(c->editable != LV_OBJ_CLASS_EDITABLE_INHERIT) return c->editable == LV_OBJ_CLASS_EDITABLE_TRUE;
    }
    return false;
}

lv_obj_t* lv_obj_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_obj_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

void lv_obj_delete(lv_obj_t* obj) {
    LV_ASSERT_NULL(obj);
    if(obj->is_deleting) return;
    // The area must be marked for redraw while the object still has its coordinates and its place
    // in the tree.
    lv_obj_invalidate(obj);
    // Read now, since obj is freed by delete_core and the steps after it need both.
    lv_obj_t* parent = obj->parent;
    lv_display_t* disp = obj->priv->display;
    delete_core(obj);
    if(parent) {
        lv_obj_mark_layout_as_dirty(parent);
        lv_obj_send_event(parent, LV_EVENT_CHILD_CHANGED, nullptr);
        lv_obj_send_event(parent, LV_EVENT_CHILD_DELETED, nullptr);
    } else {
        display_mark_layout_dirty(disp);
    }
}

// Goes through lv_obj_delete rather than delete_core, so the parent gets its child events once for
// each direct child removed.
void lv_obj_clean(lv_obj_t* obj) {
    lv_obj_invalidate(obj);
    while(!obj->priv->children.empty())
        lv_obj_delete(obj->priv->children.front());
}

static void delete_async_cb(lv_timer_t* t) {
    lv_obj_delete(static_cast<lv_obj_t*>(lv_timer_get_user_data(t)));
}

// A one-shot timer with no delay does the deletion, so the caller can go on using the object until
// it returns to the timer handler. This suits event handlers that want to remove their own target.
void lv_obj_delete_async(lv_obj_t* obj) {
    lv_timer_t* t = lv_timer_create(delete_async_cb, 0, obj);
    lv_timer_set_repeat_count(t, 1);
}

// Looks up the address without reading through it, so it may be asked about an object that has
// already been freed. An object still counts as valid while its delete event is being handled.
bool lv_obj_is_valid(const lv_obj_t* obj) {
    return obj != nullptr && live_objects.count(obj) != 0;
}

lv_obj_t* lv_obj_get_parent(const lv_obj_t* obj) {
    return obj ? obj->parent : nullptr;
}

lv_obj_t* lv_obj_get_screen(const lv_obj_t* obj) {
    const lv_obj_t* o = obj;
    while(o->parent)
        o = o->parent;
    return const_cast<lv_obj_t*>(o);
}

lv_display_t* lv_obj_get_display(const lv_obj_t* obj) {
    return obj->priv->display;
}

// Negative indexes count from the end. With 3 children, -1 gives index 2, while -4 becomes -1 and
// yields null, as does 3.
lv_obj_t* lv_obj_get_child(const lv_obj_t* obj, int32_t idx) {
    const auto& ch = obj->priv->children;
    int32_t n = (int32_t)ch.size();
    if(idx < 0) idx = n + idx;
    if(idx < 0 || idx >= n) return nullptr;
    return ch[(size_t)idx];
}

uint32_t lv_obj_get_child_count(const lv_obj_t* obj) {
    return obj ? (uint32_t)obj->priv->children.size() : 0;
}

int32_t lv_obj_get_index(const lv_obj_t* obj) {
    if(obj->parent == nullptr) return -1;
    const auto& ch = obj->parent->priv->children;
    auto it = std::find(ch.begin(), ch.end(), obj);
    return it == ch.end() ? -1 : (int32_t)(it - ch.begin());
}

// Negative indexes count from the end, and values out of range are clamped rather than refused.
// With 4 children, -1 and 7 both give 3, and -9 gives 0.
void lv_obj_move_to_index(lv_obj_t* obj, int32_t index) {
    lv_obj_t* parent = obj->parent;
    if(parent == nullptr) {
        LV_LOG_WARN("parent is NULL");
        return;
    }
    auto& ch = parent->priv->children;
    int32_t n = (int32_t)ch.size();
    if(index < 0) index = n + index;
    if(index < 0) index = 0;
    if(index >= n) index = n - 1;
    int32_t cur = lv_obj_get_index(obj);
    if(cur == index) return;
    ch.erase(ch.begin() + cur);
    // The index names the final position. After the erase one entry fewer is left, so n - 1 is the
    // end of the list and still a valid place to insert.
    ch.insert(ch.begin() + index, obj);
    lv_obj_send_event(parent, LV_EVENT_CHILD_CHANGED, obj);
    lv_obj_mark_layout_as_dirty(parent);
    lv_obj_invalidate(parent);
}

void lv_obj_move_foreground(lv_obj_t* obj) {
    lv_obj_move_to_index(obj, -1);
}
void lv_obj_move_background(lv_obj_t* obj) {
    lv_obj_move_to_index(obj, 0);
}

// Does nothing for a screen or when the parent stays the same. The object becomes the last child
// of its new parent.
void lv_obj_set_parent(lv_obj_t* obj, lv_obj_t* parent) {
    LV_ASSERT_NULL(parent);
    lv_obj_t* old = obj->parent;
    if(old == parent || old == nullptr) return;
    // Marks the old position for redraw, which has to happen before the object leaves its old
    // parent.
    lv_obj_invalidate(obj);
    std::erase(old->priv->children, obj);
    parent->priv->children.push_back(obj);
    obj->parent = parent;
    lv_obj_mark_layout_as_dirty(old);
    lv_obj_mark_layout_as_dirty(obj);
    lv_obj_send_event(old, LV_EVENT_CHILD_CHANGED, obj);
    lv_obj_send_event(parent, LV_EVENT_CHILD_CHANGED, obj);
}

bool lv_obj_check_type(const lv_obj_t* obj, const lv_obj_class_t* class_p) {
    return obj && obj->class_p == class_p;
}

bool lv_obj_has_class(const lv_obj_t* obj, const lv_obj_class_t* class_p) {
    for(const lv_obj_class_t* c = obj->class_p; c; c = c->base_class) {
        if(c == class_p) return true;
    }
    return false;
}

const lv_obj_class_t* lv_obj_get_class(const lv_obj_t* obj) {
    return obj->class_p;
}
void lv_obj_set_user_data(lv_obj_t* obj, void* user_data) {
    obj->user_data = user_data;
}
void* lv_obj_get_user_data(lv_obj_t* obj) {
    return obj->user_data;
}

/* Flags and states */
static constexpr lv_obj_flag_t kLayoutFlags = LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_IGNORE_LAYOUT | LV_OBJ_FLAG_FLOATING;

void lv_obj_add_flag(lv_obj_t* obj, lv_obj_flag_t f) {
    LV_ASSERT_NULL(obj);
    bool was_on_layout = lv_obj_is_layout_positioned(obj);
    // Marked on both sides of the change: the first call sees the object while it still counts as
    // visible, so that the place it leaves is redrawn.
    if(f & LV_OBJ_FLAG_HIDDEN) lv_obj_invalidate(obj);
    obj->flags |= f;
    if(f & LV_OBJ_FLAG_HIDDEN) lv_obj_invalidate(obj);
    // Besides the listed flags, this catches any other flag that changes whether the parent's
    // layout places the object. The parent is marked too because siblings may move into or out of
    // the space.
    if((f & kLayoutFlags) || was_on_layout != lv_obj_is_layout_positioned(obj)) {
        lv_obj_mark_layout_as_dirty(obj);
        if(obj->parent) lv_obj_mark_layout_as_dirty(obj->parent);
    }
}

void lv_obj_remove_flag(lv_obj_t* obj, lv_obj_flag_t f) {
    LV_ASSERT_NULL(obj);
    obj->flags &= ~f;
    // Comes after the flag is cleared, as the object has to count as visible for its area to be
    // redrawn.
    if(f & LV_OBJ_FLAG_HIDDEN) lv_obj_invalidate(obj);
    if(f & kLayoutFlags) {
        lv_obj_mark_layout_as_dirty(obj);
        if(obj->parent) lv_obj_mark_layout_as_dirty(obj->parent);
    }
}

void lv_obj_update_flag(lv_obj_t* obj, lv_obj_flag_t f, bool v) {
    if(v)
        lv_obj_add_flag(obj, f);
    else
        lv_obj_remove_flag(obj, f);
}

// True when all the bits asked for are set; lv_obj_has_flag_any is content with one. Asked for
// HIDDEN and FLOATING on an object that is just HIDDEN, this says no and the other says yes.
bool lv_obj_has_flag(const lv_obj_t* obj, lv_obj_flag_t f) {
    return (obj->flags & f) == f;
}
bool lv_obj_has_flag_any(const lv_obj_t* obj, lv_obj_flag_t f) {
    return (obj->flags & f) != 0;
}

static void set_state(lv_obj_t* obj, lv_state_t new_state) {
    // An unchanged state must not cost a refresh, which would send style events through the whole
    // subtree.
    if(obj->state == new_state) return;
    obj->state = new_state;
    // A state may select other styles: relayout and redraw.
    lv_obj_refresh_style(obj, LV_PART_ANY, LV_STYLE_PROP_ANY);
}

void lv_obj_add_state(lv_obj_t* obj, lv_state_t state) {
    set_state(obj, obj->state | state);
}
void lv_obj_remove_state(lv_obj_t* obj, lv_state_t state) {
    set_state(obj, obj->state & ~state);
}
void lv_obj_set_state(lv_obj_t* obj, lv_state_t state, bool v) {
    if(v)
        lv_obj_add_state(obj, state);
    else
        lv_obj_remove_state(obj, state);
}
lv_state_t lv_obj_get_state(const lv_obj_t* obj) {
    return obj->state;
}
// Unlike lv_obj_has_flag, one matching bit is enough here.
bool lv_obj_has_state(const lv_obj_t* obj, lv_state_t state) {
    return (obj->state & state) != 0;
}

// Redraws, relayouts if the property can move things, then tells the object. Descendants are told
// as well when the property is inherited, since their look may depend on it. Ignored while
// lv_obj_class_init_obj is still setting the object up.
void lv_obj_refresh_style(lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop) {
    if(obj->style_refresh_off) return;
    (void)part;
    lv_obj_invalidate(obj);
    if(prop == LV_STYLE_PROP_ANY || lv_style_prop_affects_layout(prop)) {
        lv_obj_mark_layout_as_dirty(obj);
        if(obj->parent) lv_obj_mark_layout_as_dirty(obj->parent);
    }
    lv_obj_send_event(obj, LV_EVENT_STYLE_CHANGED, nullptr);
    // A style handler may have deleted the object.
    if(!lv_obj_is_valid(obj)) return;
    lv_obj_refresh_ext_draw_size(obj);
    if(prop == LV_STYLE_PROP_ANY || lv_style_prop_is_inherited(prop)) {
        send_to_descendants(obj, LV_EVENT_STYLE_CHANGED);
    }
}

/* Events */
lv_result_t lv_obj_event_base(const lv_obj_class_t* class_p, lv_event_t* e) {
    // With a null class the search starts at the target's own class, as lv_obj_send_event does. A
    // class handler passes its own class to hand the event on to its base. Classes without a
    // handler are skipped, so an event for lv_qrcode_class goes on to lv_image_class.
    const lv_obj_class_t* base =
        class_p == nullptr ? static_cast<lv_obj_t*>(e->current_target)->class_p : class_p->base_class;
    while(base && base->event_cb == nullptr)
        base = base->base_class;
    if(base == nullptr) return LV_RESULT_OK;
    // Callbacks run before may have left their user data here, and it means nothing to a class
    // handler.
    e->user_data = nullptr;
    base->event_cb(base, e);
    return e->deleted ? LV_RESULT_INVALID : LV_RESULT_OK;
}

// Delivers in three steps: callbacks registered for preprocessing, then the class handler, then
// the ordinary callbacks. Stopping the processing or deleting the object in one step skips those
// that follow. A result of LV_RESULT_INVALID tells the caller that the object is gone and must not
// be touched.
lv_result_t lv_obj_send_event(lv_obj_t* obj, lv_event_code_t event_code, void* param) {
    if(obj == nullptr || obj->priv == nullptr) return LV_RESULT_OK;
    lv_event_t e{};
    e.current_target = obj;
    e.original_target = obj;
    e.code = event_code;
    e.param = param;
    // While the event is on this stack, delete_core can find it and mark it. Nested sends push on
    // top and pop before returning, so the last entry is this one again at the end.
    event_stack.push_back(&e);
    lv_result_t res = run_event_list(obj->priv->events, &e, true);
    if(res == LV_RESULT_OK && !e.stop_processing) res = lv_obj_event_base(nullptr, &e);
    if(res == LV_RESULT_OK && !e.stop_processing) res = run_event_list(obj->priv->events, &e, false);
    event_stack.pop_back();
    return e.deleted ? LV_RESULT_INVALID : res;
}

// The filter may carry the preprocess bit to run ahead of the class handler. Duplicates are kept:
// a callback added twice runs twice, and lv_obj_remove_event_cb takes out one at a time. No
// descriptor is handed out; the result is null.
lv_event_dsc_t* lv_obj_add_event_cb(lv_obj_t* obj, lv_event_cb_t event_cb, lv_event_code_t filter, void* user_data) {
    LV_ASSERT_NULL(obj);
    obj->priv->events.push_back(EventEntry{event_cb, (uint32_t)filter, user_data, false});
    return nullptr;
}

uint32_t lv_obj_get_event_count(lv_obj_t* obj) {
    return (uint32_t)obj->priv->events.size();
}

bool lv_obj_remove_event(lv_obj_t* obj, uint32_t index) {
    auto& ev = obj->priv->events;
    if(index >= ev.size()) return false;
    // Marked instead of erased, because a walk over this list may be running and erasing would
    // shift the entries under it.
    ev[index].removed = true;
    ev[index].cb = nullptr;
    return true;
}

bool lv_obj_remove_event_cb(lv_obj_t* obj, lv_event_cb_t event_cb) {
    for(auto& ev : obj->priv->events) {
        if(!ev.removed && ev.cb == event_cb) {
            ev.removed = true;
            ev.cb = nullptr;
            return true;
        }
    }
    return false;
}

// A null callback matches any callback with this user data. Returns how many entries were removed.
uint32_t lv_obj_remove_event_cb_with_user_data(lv_obj_t* obj, lv_event_cb_t event_cb, void* user_data) {
    uint32_t n = 0;
    for(auto& ev : obj->priv->events) {
        if(!ev.removed && (event_cb == nullptr || ev.cb == event_cb) && ev.user_data == user_data) {
            ev.removed = true;
            ev.cb = nullptr;
            n++;
        }
    }
    return n;
}

void* lv_event_get_target(lv_event_t* e) {
    return e->original_target;
}
void* lv_event_get_current_target(lv_event_t* e) {
    return e->current_target;
}
lv_obj_t* lv_event_get_target_obj(lv_event_t* e) {
    return static_cast<lv_obj_t*>(e->original_target);
}
lv_obj_t* lv_event_get_current_target_obj(lv_event_t* e) {
    return static_cast<lv_obj_t*>(e->current_target);
}
lv_event_code_t lv_event_get_code(lv_event_t* e) {
    return (lv_event_code_t)(e->code & ~LV_EVENT_PREPROCESS);
}
void* lv_event_get_param(lv_event_t* e) {
    return e->param;
}
void* lv_event_get_user_data(lv_event_t* e) {
    return e->user_data;
}
void lv_event_stop_bubbling(lv_event_t* e) {
    e->stop_bubbling = 1;
}
void lv_event_stop_processing(lv_event_t* e) {
    e->stop_processing = 1;
}

// The parameter is a layer in drawing events alone; for other codes it is something else, so null
// is returned instead of a wrong cast.
lv_layer_t* lv_event_get_layer(lv_event_t* e) {
    switch(lv_event_get_code(e)) {
    case LV_EVENT_DRAW_MAIN_BEGIN:
    case LV_EVENT_DRAW_MAIN:
    case LV_EVENT_DRAW_MAIN_END:
    case LV_EVENT_DRAW_POST_BEGIN:
    case LV_EVENT_DRAW_POST:
    case LV_EVENT_DRAW_POST_END:
        return static_cast<lv_layer_t*>(e->param);
    default:
        return nullptr;
    }
}

// Can raise the requested size but not lower it: with 8 already asked for, a call with 5 changes
// nothing.
void lv_event_set_ext_draw_size(lv_event_t* e, int32_t size) {
    if(lv_event_get_code(e) != LV_EVENT_REFR_EXT_DRAW_SIZE) return;
    int32_t* cur = static_cast<int32_t*>(e->param);
    *cur = LV_MAX(*cur, size);
}

lv_point_t* lv_event_get_self_size_info(lv_event_t* e) {
    return lv_event_get_code(e) == LV_EVENT_GET_SELF_SIZE ? static_cast<lv_point_t*>(e->param) : nullptr;
}

const lv_area_t* lv_event_get_old_size(lv_event_t* e) {
    return lv_event_get_code(e) == LV_EVENT_SIZE_CHANGED ? static_cast<const lv_area_t*>(e->param) : nullptr;
}

lv_anim_t* lv_event_get_scroll_anim(lv_event_t* e) {
    return lv_event_get_code(e) == LV_EVENT_SCROLL_BEGIN ? static_cast<lv_anim_t*>(e->param) : nullptr;
}

// Hands out numbers above the built-in codes, starting at LV_EVENT_LAST + 1, and does not reuse
// them.
uint32_t lv_event_register_id(void) {
    static uint32_t last = LV_EVENT_LAST;
    return ++last;
}

} // extern "C"

namespace lvgl_internal {

lv_result_t run_event_list(std::vector<EventEntry>& list, lv_event_t* e, bool preprocess) {
    // By index: callbacks may add entries (appended, not run by this walk)
    // or remove them (marked, swept once no walk is running).
    static int depth = 0;
    depth++;
    // Taken before the walk, so callbacks added during it wait for the next event.
    size_t n = list.size();
    lv_result_t res = LV_RESULT_OK;
    uint32_t code = e->code & ~LV_EVENT_PREPROCESS;
    for(size_t i = 0; i < n && i < list.size(); i++) {
        // A copy, because a callback that adds an entry can make the vector move its storage.
        EventEntry ev = list[i];
        if(ev.removed || ev.cb == nullptr) continue;
        if(((ev.filter & LV_EVENT_PREPROCESS) != 0) != preprocess) continue;
        uint32_t f = ev.filter & ~LV_EVENT_PREPROCESS;
        if(f != LV_EVENT_ALL && f != code) continue;
        e->user_data = ev.user_data;
        ev.cb(e);
        // The list belonged to the deleted object, so the walk must leave without looking at it
        // again.
        if(e->deleted) {
            res = LV_RESULT_INVALID;
            break;
        }
        if(e->stop_processing) break;
    }
    depth--;
    // The depth is shared by all lists, so entries are swept by an outermost walk over their own
    // list; nested walks leave them marked. After a deletion the list no longer exists and must be
    // left alone.
    if(depth == 0 && res == LV_RESULT_OK) {
        std::erase_if(list, [](const EventEntry& ev) { return ev.removed; });
    }
    return res;
}

} // namespace lvgl_internal
