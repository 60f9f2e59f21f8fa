// Our own code standing in for LVGL 9.2: style objects, styles on objects,
// selectors and inheritance.

#include <cstring>

#include "lv_internal.h"

namespace {

// Bits for the flags column of LV_STYLE_PROPS. FI makes a look-up climb to the parents, FL reports
// that a change affects layout.
enum PropFlag : uint8_t { F0 = 0, FI = 1, FL = 2, FE = 4 };
#define LV_FLAG_0 F0
#define LV_FLAG_I FI
#define LV_FLAG_L FL
#define LV_FLAG_E FE

// If neither is_color nor is_ptr is set, the property is a number. For a color def holds the hex
// value; for a pointer it is not used.
struct PropInfo {
    uint8_t flags;
    bool is_color;
    bool is_ptr;
    int32_t def;
};

// Indexed by property number, so the rows of LV_STYLE_PROPS must follow the order of the enum.
// Entry 0 is a neutral one that stands in for invalid numbers. The first letter of the kind, C or
// P, tells colors and pointers from numbers.
constexpr PropInfo kProps[] = {{0, false, false, 0},
#define PROP_INFO_(NAME, name, kind, type, def, flags)                                                                 \
    {LV_FLAG_##flags, (#kind[0] == 'C'), (#kind[0] == 'P'), (int32_t)(def)},
                               LV_STYLE_PROPS(PROP_INFO_)
#undef PROP_INFO_
};
constexpr size_t kPropCount = sizeof(kProps) / sizeof(kProps[0]);
static_assert(kPropCount <= sizeof(lv_style_t::has_prop) * 8, "a style's property mask has a bit for each property");

// Numbers outside the table get entry 0: no flags and a default of 0.
const PropInfo& info(lv_style_prop_t prop) {
    return kProps[prop < kPropCount ? prop : 0];
}

// Property 37 is bit 5 of word 1. The range test comes first because values such as
// LV_STYLE_PROP_ANY are not indexes into the mask.
bool style_has(const lv_style_t* style, lv_style_prop_t prop) {
    return prop < kPropCount && (style->has_prop[prop / 32] >> (prop % 32) & 1u) != 0;
}

// Masks only ever need to grow: an object's mask is a superset of what
// its styles have, so a property that left a style costs a look-up no more
// than it did before.
uint64_t style_generation = 1;

// Makes every object's mask stale: a style that objects may have gained a
// property, or an object gained a style.
void masks_stale() {
    // Costs one increment; each object rebuilds its own mask at its next look-up.
    style_generation++;
}

void style_mark(lv_style_t* style, lv_style_prop_t prop, bool has) {
    const uint32_t bit = 1u << (prop % 32);
    if(has) {
        // Tested before the bit is set, so only a property new to the style makes the masks stale.
        // Writing a new value to a property it already has leaves them valid.
        if((style->has_prop[prop / 32] & bit) == 0) masks_stale();
        style->has_prop[prop / 32] |= bit;
    } else {
        style->has_prop[prop / 32] &= ~bit;
    }
}

// False when no style of the object has the property; true when one may.
bool obj_may_have(const lv_obj_t* obj, lv_style_prop_t prop) {
    constexpr size_t words = sizeof(lv_style_t::has_prop) / sizeof(uint32_t);
    static_assert(sizeof(lv_obj_private::style_props) == sizeof(lv_style_t::has_prop), "a mask bit for each property");
    // The mask is a cache in the private part, so it can be refreshed even through a const object.
    lv_obj_private* priv = obj->priv;
    if(priv->style_props_generation != style_generation) {
        // Joins the bits of all the object's styles, whatever their part or state. That is why a
        // set bit only means that the property may apply, and get_from_obj still has to check.
        uint32_t props[words] = {};
        for(const StyleEntry& se : priv->styles) {
            for(size_t i = 0; i < words; i++)
                props[i] |= se.style->has_prop[i];
        }
        memcpy(priv->style_props, props, sizeof props);
        priv->style_props_generation = style_generation;
    }
    return prop < kPropCount && (priv->style_props[prop / 32] >> (prop % 32) & 1u) != 0;
}

lv_style_value_t default_value(lv_style_prop_t prop) {
    lv_style_value_t v;
    const PropInfo& pi = info(prop);
    if(pi.is_color) {
        v.color = lv_color_hex((uint32_t)pi.def);
    } else if(pi.is_ptr) {
        v.ptr = nullptr;
        // The font is the one pointer property with a default other than null.
        if(prop == LV_STYLE_TEXT_FONT) v.ptr = lv_font_default();
    } else {
        v.num = pi.def;
    }
    return v;
}

// Most look-ups end at the default: worked out once for every property.
struct Defaults {
    lv_style_value_t values[kPropCount];
    Defaults() {
        for(size_t i = 0; i < kPropCount; i++)
            values[i] = default_value((lv_style_prop_t)i);
    }
};
// Built at the first look-up rather than at program start, so lv_font_default() is called then,
// and only once. Its result is kept from then on.
const Defaults& defaults() {
    static const Defaults d;
    return d;
}

// Finds the value for a part in the object's current state, and leaves v alone if there is none.
// Among the matching styles the highest state number wins. At an equal state the entry nearer the
// front wins, so the order of the list is the order of precedence.
bool get_from_obj(const lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop, lv_style_value_t* v) {
    if(!obj_may_have(obj, prop)) return false;
    // Below every state number, so a style for the default state, 0, is accepted.
    int32_t weight = -1;
    bool found = false;
    lv_state_t state = obj->state;
    for(const StyleEntry& se : obj->priv->styles) {
        if(!style_has(se.style, prop)) continue;
        lv_part_t sp = lv_obj_style_get_selector_part(se.selector);
        lv_state_t ss = lv_obj_style_get_selector_state(se.selector);
        if(sp != part) continue;
        // A style applies only if all of its state bits are set on the object. With state 6,
        // styles for 2, 4 and 6 apply and one for 8 does not.
        if((ss & ~state) != 0) continue;
        // With state 6, a style for 2 gives way to a later one for 4, while a second one for 4 is
        // passed over.
        if((int32_t)ss <= weight) continue;
        lv_style_value_t tmp;
        if(lv_style_get_prop(se.style, prop, &tmp) == LV_STYLE_RES_FOUND) {
            *v = tmp;
            found = true;
            // No matching style can have a higher number than the full state, so the search can
            // stop.
            if(ss == state) return true;
            weight = ss;
        }
    }
    return found;
}

void style_changed(lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop) {
    lv_obj_refresh_style(obj, part, prop);
}

// There is at most one local style for each selector. The object owns it, and lv_obj_remove_style
// frees it. With create false, a missing one gives null.
lv_style_t* local_style(lv_obj_t* obj, lv_style_selector_t selector, bool create) {
    for(StyleEntry& se : obj->priv->styles) {
        // The cast is sound because local entries point to styles allocated below, which are not
        // const.
        if(se.is_local && se.selector == selector) return const_cast<lv_style_t*>(se.style);
    }
    if(!create) return nullptr;
    auto* s = static_cast<lv_style_t*>(lv_malloc_zeroed(sizeof(lv_style_t)));
    LV_ASSERT_MALLOC(s);
    lv_style_init(s);
    // Local styles go before every added style: they take precedence at an
    // equal state.
    auto& styles = obj->priv->styles;
    size_t i = 0;
    while(i < styles.size() && styles[i].is_local)
        i++;
    // The masks need no update for an empty style; the first property set on it makes them stale.
    styles.insert(styles.begin() + (long)i, StyleEntry{s, selector, true});
    return s;
}

} // namespace

extern "C" {

// Overwrites the pointers without freeing them, so a style that already has properties needs
// lv_style_reset instead.
void lv_style_init(lv_style_t* style) {
    memset(style, 0, sizeof(*style));
}

// Frees the property arrays and leaves the style empty and ready for use. Objects that use it are
// not told; lv_obj_report_style_change does that.
void lv_style_reset(lv_style_t* style) {
    lv_free(style->props);
    lv_free(style->values);
    lv_style_init(style);
}

// Properties and values sit in two parallel arrays, with each property at most once. An existing
// one is overwritten in place, a new one goes to the end. Objects that use the style are not
// refreshed from here.
void lv_style_set_prop(lv_style_t* style, lv_style_prop_t prop, lv_style_value_t value) {
    LV_ASSERT(prop != LV_STYLE_PROP_INV && prop < LV_STYLE_LAST_BUILT_IN_PROP);
    style_mark(style, prop, true);
    for(uint32_t i = 0; i < style->prop_cnt; i++) {
        if(style->props[i] == prop) {
            style->values[i] = value;
            return;
        }
    }
    uint32_t n = style->prop_cnt + 1;
    auto* props = static_cast<lv_style_prop_t*>(lv_realloc(style->props, n * sizeof(lv_style_prop_t)));
    LV_ASSERT_MALLOC(props);
    // Stored at once, because the old block may be gone after the realloc and style must not keep
    // pointing to it while the second array grows.
    style->props = props;
    auto* values = static_cast<lv_style_value_t*>(lv_realloc(style->values, n * sizeof(lv_style_value_t)));
    LV_ASSERT_MALLOC(values);
    style->values = values;
    style->props[n - 1] = prop;
    style->values[n - 1] = value;
    style->prop_cnt = n;
}

// The mask rejects most misses without a scan. The output is written only when the property is
// found.
lv_style_res_t lv_style_get_prop(const lv_style_t* style, lv_style_prop_t prop, lv_style_value_t* value) {
    if(!style_has(style, prop)) return LV_STYLE_RES_NOT_FOUND;
    for(uint32_t i = 0; i < style->prop_cnt; i++) {
        if(style->props[i] == prop) {
            *value = style->values[i];
            return LV_STYLE_RES_FOUND;
        }
    }
    return LV_STYLE_RES_NOT_FOUND;
}

bool lv_style_remove_prop(lv_style_t* style, lv_style_prop_t prop) {
    for(uint32_t i = 0; i < style->prop_cnt; i++) {
        if(style->props[i] == prop) {
            // Closes the gap and keeps both arrays in step: with four properties and a match at
            // index 1, two entries move down. The blocks keep their size until the next property
            // is added.
            memmove(&style->props[i], &style->props[i + 1], (style->prop_cnt - i - 1) * sizeof(lv_style_prop_t));
            memmove(&style->values[i], &style->values[i + 1], (style->prop_cnt - i - 1) * sizeof(lv_style_value_t));
            style->prop_cnt--;
            style_mark(style, prop, false);
            return true;
        }
    }
    return false;
}

bool lv_style_is_empty(const lv_style_t* style) {
    return style->prop_cnt == 0;
}

lv_style_value_t lv_style_prop_get_default(lv_style_prop_t prop) {
    return defaults().values[prop < kPropCount ? prop : 0];
}

bool lv_style_prop_is_inherited(lv_style_prop_t prop) {
    return info(prop).flags & FI;
}
bool lv_style_prop_affects_layout(lv_style_prop_t prop) {
    return info(prop).flags & FL;
}

// Generates one typed setter for each row of LV_STYLE_PROPS. The kind selects the store macro, and
// the value is zeroed first so that bytes outside the stored member are defined.
#define STYLE_SETTER_(NAME, name, kind, type, def, flags)                                                              \
    void lv_style_set_##name(lv_style_t* style, type value) {                                                          \
        lv_style_value_t v;                                                                                            \
        memset(&v, 0, sizeof v);                                                                                       \
        STYLE_STORE_##kind(v, value);                                                                                  \
        lv_style_set_prop(style, LV_STYLE_##NAME, v);                                                                  \
    }
// These store macros must exist for every kind in the table. They stay defined because the object
// setters further down use them too.
#define STYLE_STORE_NUM(v, value) (v).num = (int32_t)(value)
#define STYLE_STORE_COLOR(v, value) (v).color = (value)
#define STYLE_STORE_PTR(v, value) (v).ptr = (const void*)(value)
LV_STYLE_PROPS(STYLE_SETTER_)
#undef STYLE_SETTER_

void lv_style_set_pad_all(lv_style_t* s, int32_t v) {
    // The four sides are separate properties, so a later call for one side replaces just that one.
    lv_style_set_pad_left(s, v);
    lv_style_set_pad_right(s, v);
    lv_style_set_pad_top(s, v);
    lv_style_set_pad_bottom(s, v);
}
void lv_style_set_pad_hor(lv_style_t* s, int32_t v) {
    lv_style_set_pad_left(s, v);
    lv_style_set_pad_right(s, v);
}
void lv_style_set_pad_ver(lv_style_t* s, int32_t v) {
    lv_style_set_pad_top(s, v);
    lv_style_set_pad_bottom(s, v);
}
void lv_style_set_pad_gap(lv_style_t* s, int32_t v) {
    lv_style_set_pad_row(s, v);
    lv_style_set_pad_column(s, v);
}
void lv_style_set_margin_all(lv_style_t* s, int32_t v) {
    lv_style_set_margin_hor(s, v);
    lv_style_set_margin_ver(s, v);
}
void lv_style_set_margin_hor(lv_style_t* s, int32_t v) {
    lv_style_set_margin_left(s, v);
    lv_style_set_margin_right(s, v);
}
void lv_style_set_margin_ver(lv_style_t* s, int32_t v) {
    lv_style_set_margin_top(s, v);
    lv_style_set_margin_bottom(s, v);
}
void lv_style_set_size(lv_style_t* s, int32_t w, int32_t h) {
    lv_style_set_width(s, w);
    lv_style_set_height(s, h);
}

/* Styles on objects */
void lv_obj_add_style(lv_obj_t* obj, const lv_style_t* style, lv_style_selector_t selector) {
    LV_ASSERT_NULL(obj);
    LV_ASSERT_NULL(style);
    // A later added style wins over earlier ones at the same state; local
    // styles stay in front.
    auto& styles = obj->priv->styles;
    size_t i = 0;
    while(i < styles.size() && styles[i].is_local)
        i++;
    // Index i is the first added style, so the new entry comes before all earlier added ones. Only
    // the pointer is kept: the style has to live for as long as the object uses it.
    styles.insert(styles.begin() + (long)i, StyleEntry{style, selector, false});
    // Needed even if the style's own bits are old, since this object's mask may not include them
    // yet.
    masks_stale();
    style_changed(obj, lv_obj_style_get_selector_part(selector), LV_STYLE_PROP_ANY);
}

// Removes the entries that match style, part and state together. A null style matches all of them,
// local ones included, and the ANY values do the same for part and state. Returns whether
// something was removed.
bool lv_obj_remove_style(lv_obj_t* obj, const lv_style_t* style, lv_style_selector_t selector) {
    auto& styles = obj->priv->styles;
    bool removed = false;
    for(size_t i = 0; i < styles.size();) {
        const StyleEntry& se = styles[i];
        bool state_match = lv_obj_style_get_selector_state(selector) == LV_STATE_ANY ||
                           lv_obj_style_get_selector_state(selector) == lv_obj_style_get_selector_state(se.selector);
        bool part_match = lv_obj_style_get_selector_part(selector) == LV_PART_ANY ||
                          lv_obj_style_get_selector_part(selector) == lv_obj_style_get_selector_part(se.selector);
        bool style_match = style == nullptr || se.style == style;
        if(state_match && part_match && style_match) {
            // A local style belongs to the object and is freed with its entry. An added one
            // belongs to the caller and is only unlinked. This has to happen before the erase,
            // which invalidates se.
            if(se.is_local) {
                lv_style_t* s = const_cast<lv_style_t*>(se.style);
                lv_style_reset(s);
                lv_free(s);
            }
            styles.erase(styles.begin() + (long)i);
            removed = true;
        } else {
            // Advances only when nothing was erased, since an erase moves the next entry to index
            // i.
            i++;
        }
    }
    // One refresh covers all removals. The mask may keep extra bits, which is harmless because it
    // only has to include what the styles have.
    if(removed) style_changed(obj, LV_PART_ANY, LV_STYLE_PROP_ANY);
    return removed;
}

void lv_obj_remove_style_all(lv_obj_t* obj) {
    lv_obj_remove_style(obj, nullptr, LV_PART_ANY | LV_STATE_ANY);
}

void lv_obj_set_local_style_prop(lv_obj_t* obj, lv_style_prop_t prop, lv_style_value_t value,
                                 lv_style_selector_t selector) {
    LV_ASSERT_NULL(obj);
    lv_style_t* s = local_style(obj, selector, true);
    lv_style_set_prop(s, prop, value);
    style_changed(obj, lv_obj_style_get_selector_part(selector), prop);
}

// Returns false if there is no local style for the selector or it lacks the property. A style that
// becomes empty stays in the list for later use.
bool lv_obj_remove_local_style_prop(lv_obj_t* obj, lv_style_prop_t prop, lv_style_selector_t selector) {
    lv_style_t* s = local_style(obj, selector, false);
    if(s == nullptr || !lv_style_remove_prop(s, prop)) return false;
    style_changed(obj, lv_obj_style_get_selector_part(selector), prop);
    return true;
}

// Looks at the object's own styles first, then, for inherited properties, at each parent in turn,
// and ends at the default. Each parent is judged by its own state, not by that of obj.
lv_style_value_t lv_obj_get_style_prop(const lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop) {
    lv_style_value_t v;
    bool inherit = lv_style_prop_is_inherited(prop);
    const lv_obj_t* o = obj;
    while(o) {
        if(get_from_obj(o, part, prop, &v)) return v;
        if(!inherit) break;
        // Inherited properties come from the parent's main part.
        part = LV_PART_MAIN;
        o = o->parent;
    }
    // Size on the main part has its own fallback: the nearest class in the chain with a size other
    // than 0, starting at the object's own class. If none has one, the result is 0 and not the
    // table's default.
    if(part == LV_PART_MAIN && (prop == LV_STYLE_WIDTH || prop == LV_STYLE_HEIGHT)) {
        const lv_obj_class_t* cls = obj->class_p;
        while(cls) {
            int32_t d = prop == LV_STYLE_WIDTH ? cls->width_def : cls->height_def;
            if(d != 0) {
                v.num = d;
                return v;
            }
            cls = cls->base_class;
        }
        v.num = 0;
        return v;
    }
    return lv_style_prop_get_default(prop);
}

// Generates a local setter and a getter for each property. The setter writes to the object's local
// style and refreshes the object; the getter goes through the full look-up with inheritance and
// defaults.
#define OBJ_STYLE_FUNCS_(NAME, name, kind, type, def, flags)                                                           \
    void lv_obj_set_style_##name(lv_obj_t* obj, type value, lv_style_selector_t selector) {                            \
        lv_style_value_t v;                                                                                            \
        memset(&v, 0, sizeof v);                                                                                       \
        STYLE_STORE_##kind(v, value);                                                                                  \
        lv_obj_set_local_style_prop(obj, LV_STYLE_##NAME, v, selector);                                                \
    }                                                                                                                  \
    type lv_obj_get_style_##name(const lv_obj_t* obj, lv_part_t part) {                                                \
        lv_style_value_t v = lv_obj_get_style_prop(obj, part, LV_STYLE_##NAME);                                        \
        return STYLE_LOAD_##kind(type, v);                                                                             \
    }
// The load macros reverse the store macros: numbers and pointers are cast back to the property's
// own type, colors are returned as they are.
#define STYLE_LOAD_NUM(type, v) (type)(v).num
#define STYLE_LOAD_COLOR(type, v) (v).color
#define STYLE_LOAD_PTR(type, v) (type)(v).ptr
LV_STYLE_PROPS(OBJ_STYLE_FUNCS_)
#undef OBJ_STYLE_FUNCS_

void lv_obj_set_style_pad_all(lv_obj_t* o, int32_t v, lv_style_selector_t s) {
    // Each side is set on its own, so the object is refreshed four times in this call.
    lv_obj_set_style_pad_left(o, v, s);
    lv_obj_set_style_pad_right(o, v, s);
    lv_obj_set_style_pad_top(o, v, s);
    lv_obj_set_style_pad_bottom(o, v, s);
}
void lv_obj_set_style_pad_hor(lv_obj_t* o, int32_t v, lv_style_selector_t s) {
    lv_obj_set_style_pad_left(o, v, s);
    lv_obj_set_style_pad_right(o, v, s);
}
void lv_obj_set_style_pad_ver(lv_obj_t* o, int32_t v, lv_style_selector_t s) {
    lv_obj_set_style_pad_top(o, v, s);
    lv_obj_set_style_pad_bottom(o, v, s);
}
void lv_obj_set_style_pad_gap(lv_obj_t* o, int32_t v, lv_style_selector_t s) {
    lv_obj_set_style_pad_row(o, v, s);
    lv_obj_set_style_pad_column(o, v, s);
}
void lv_obj_set_style_margin_all(lv_obj_t* o, int32_t v, lv_style_selector_t s) {
    lv_obj_set_style_margin_hor(o, v, s);
    lv_obj_set_style_margin_ver(o, v, s);
}
void lv_obj_set_style_margin_hor(lv_obj_t* o, int32_t v, lv_style_selector_t s) {
    lv_obj_set_style_margin_left(o, v, s);
    lv_obj_set_style_margin_right(o, v, s);
}
void lv_obj_set_style_margin_ver(lv_obj_t* o, int32_t v, lv_style_selector_t s) {
    lv_obj_set_style_margin_top(o, v, s);
    lv_obj_set_style_margin_bottom(o, v, s);
}
void lv_obj_set_style_size(lv_obj_t* o, int32_t w, int32_t h, lv_style_selector_t s) {
    lv_obj_set_style_width(o, w, s);
    lv_obj_set_style_height(o, h, s);
}

// The distance from the object's edge to its content: padding plus border.
int32_t lv_obj_get_style_space_left(const lv_obj_t* obj, lv_part_t part) {
    return lv_obj_get_style_pad_left(obj, part) + lv_obj_get_style_border_width(obj, part);
}
int32_t lv_obj_get_style_space_right(const lv_obj_t* obj, lv_part_t part) {
    return lv_obj_get_style_pad_right(obj, part) + lv_obj_get_style_border_width(obj, part);
}
int32_t lv_obj_get_style_space_top(const lv_obj_t* obj, lv_part_t part) {
    return lv_obj_get_style_pad_top(obj, part) + lv_obj_get_style_border_width(obj, part);
}
int32_t lv_obj_get_style_space_bottom(const lv_obj_t* obj, lv_part_t part) {
    return lv_obj_get_style_pad_bottom(obj, part) + lv_obj_get_style_border_width(obj, part);
}

// Combines the opacity of the object with that of all its parents. The requested part counts only
// for the object itself; parents contribute their main part.
lv_opa_t lv_obj_get_style_opa_recursive(const lv_obj_t* obj, lv_part_t part) {
    int32_t opa = LV_OPA_COVER;
    const lv_obj_t* o = obj;
    while(o) {
        int32_t v = lv_obj_get_style_opa(o, o == obj ? part : LV_PART_MAIN);
        // One transparent level hides everything below it, so the climb can stop.
        if(v <= LV_OPA_MIN) return LV_OPA_TRANSP;
        // Nearly full levels are skipped, as the shift would lose a little each time: 255 * 255 >>
        // 8 is 254. Two levels of 128 give 127 and then 63.
        if(v < LV_OPA_MAX) opa = (opa * v) >> 8;
        o = o->parent;
    }
    if(opa <= LV_OPA_MIN) return LV_OPA_TRANSP;
    return (lv_opa_t)(opa >= LV_OPA_MAX ? (int32_t)LV_OPA_COVER : opa);
}

// To be called after changing a style that is already in use, because the lv_style_ setters do not
// refresh objects.
void lv_obj_report_style_change(lv_style_t* style) {
    (void)style;
    // Any object may use the style: mark every display for layout and redraw.
    for(lv_display_t* d = lv_display_get_next(nullptr); d; d = lv_display_get_next(d)) {
        lvgl_internal::display_mark_layout_dirty(d);
        // A null area stands for the whole display.
        lv_inv_area(d, nullptr);
    }
}

} // extern "C"
