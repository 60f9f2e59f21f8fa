// Our own code standing in for LVGL 9.2: sizes (pixels, percentages,
// content), min/max, positions and aligns, and the flex layout.
//
// A layout pass recomputes a whole screen tree bottom-up and repeats until
// no size changes, which settles what depends on parents (percentages) and
// on children (content sizes) the way LVGL's dirty marks do.

#include "lv_internal.h"

using namespace lvgl_internal;

namespace {

// Turns the size, position, align and flex styles of a screen tree into absolute pixel areas in
// obj->coords, whose x2 and y2 are inclusive. The setters write styles; layout_update_screen later
// runs passes in which layout_core handles the children of an object first, then its own size,
// then its own place, then, in a flex container, the places and grow sizes of its children.
// set_coords_size raises the flag below when a size differs, and that asks for another pass.
// Functions that read coords give the last computed numbers, so a caller who has just changed
// styles needs lv_obj_update_layout first.
bool g_changed = false;

// The product is taken in 64 bits so a large base cannot overflow, and the division drops the
// fraction: 50% of 101 is 50. A value that is not a percentage passes through unchanged, so
// lv_obj_refr_size picks out LV_SIZE_CONTENT before calling.
int32_t resolve_pct(int32_t v, int32_t base) {
    if(LV_COORD_IS_PCT(v)) return (int32_t)(((int64_t)base * LV_COORD_GET_PCT(v)) / 100);
    return v;
}

// Finds the outer width that reaches the furthest right edge among the children, but not less than
// the object's own content plus padding and border. It reads the children's current coords, which
// is why layout_core lays them out first.
int32_t calc_content_width(lv_obj_t* obj) {
    int32_t bw = lv_obj_get_style_border_width(obj, LV_PART_MAIN);
    int32_t pad_right = lv_obj_get_style_pad_right(obj, LV_PART_MAIN) + bw;
    int32_t pad_left = lv_obj_get_style_pad_left(obj, LV_PART_MAIN) + bw;
    int32_t self_w = lv_obj_get_self_width(obj) + pad_left + pad_right;
    int32_t child_res = LV_COORD_MIN;
    // Adding the scroll back makes the result the same however far the content is scrolled.
    // Measured from here, a child's right edge already includes the left border and padding: with
    // padding 10, a child at x 5 and 50 wide gives 65, and the right padding makes it 75.
    int32_t origin = obj->coords.x1 - obj->priv->scroll_x;
    for(lv_obj_t* child : obj->priv->children) {
        if(lv_obj_has_flag_any(child, LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING)) continue;
        if(!lv_obj_is_layout_positioned(child)) {
            lv_align_t align = lv_obj_get_style_align(child, LV_PART_MAIN);
            switch(align) {
            case LV_ALIGN_DEFAULT:
            case LV_ALIGN_TOP_LEFT:
            case LV_ALIGN_BOTTOM_LEFT:
            case LV_ALIGN_LEFT_MID:
                child_res = LV_MAX(child_res, child->coords.x2 - origin + 1);
                break;
            default:
                // Other aligns depend on this width: only their size counts.
                if(lv_obj_get_style_x(child, LV_PART_MAIN) == 0) {
                    child_res = LV_MAX(child_res, lv_area_get_width(&child->coords) + pad_left);
                }
            }
        } else {
            // A layout places this child, so its align does not matter, but its right margin takes
            // up room inside the parent.
            child_res =
                LV_MAX(child_res, child->coords.x2 - origin + 1 + lv_obj_get_style_margin_right(child, LV_PART_MAIN));
        }
    }
    // Still the starting value: no child counted, so the object's own content alone decides.
    // Adding padding to it would give a meaningless number.
    if(child_res == LV_COORD_MIN) return self_w;
    child_res += pad_right;
    return LV_MAX(child_res, self_w);
}

// The vertical twin of calc_content_width. Here the aligns that hang from the top edge count with
// their position, since those do not depend on the height being worked out.
int32_t calc_content_height(lv_obj_t* obj) {
    int32_t bw = lv_obj_get_style_border_width(obj, LV_PART_MAIN);
    int32_t pad_top = lv_obj_get_style_pad_top(obj, LV_PART_MAIN) + bw;
    int32_t pad_bottom = lv_obj_get_style_pad_bottom(obj, LV_PART_MAIN) + bw;
    int32_t self_h = lv_obj_get_self_height(obj) + pad_top + pad_bottom;
    int32_t child_res = LV_COORD_MIN;
    int32_t origin = obj->coords.y1 - obj->priv->scroll_y;
    for(lv_obj_t* child : obj->priv->children) {
        if(lv_obj_has_flag_any(child, LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING)) continue;
        if(!lv_obj_is_layout_positioned(child)) {
            lv_align_t align = lv_obj_get_style_align(child, LV_PART_MAIN);
            switch(align) {
            case LV_ALIGN_DEFAULT:
            case LV_ALIGN_TOP_RIGHT:
            case LV_ALIGN_TOP_MID:
            case LV_ALIGN_TOP_LEFT:
                child_res = LV_MAX(child_res, child->coords.y2 - origin + 1);
                break;
            // Middle and bottom aligns shift with the height itself. Counting their position would
            // feed the result back into its own input, so just the child's height counts, and just
            // when it has no y offset.
            default:
                if(lv_obj_get_style_y(child, LV_PART_MAIN) == 0) {
                    child_res = LV_MAX(child_res, lv_area_get_height(&child->coords) + pad_top);
                }
            }
        } else {
            child_res =
                LV_MAX(child_res, child->coords.y2 - origin + 1 + lv_obj_get_style_margin_bottom(child, LV_PART_MAIN));
        }
    }
    if(child_res == LV_COORD_MIN) return self_h;
    child_res += pad_bottom;
    return LV_MAX(child_res, self_h);
}

// Resizes with the top left corner fixed; moving is left to move_obj. The early return matters:
// without it each pass would look like a change, and handlers would be told of resizes that did
// not happen.
void set_coords_size(lv_obj_t* obj, int32_t w, int32_t h) {
    if(lv_area_get_width(&obj->coords) == w && lv_area_get_height(&obj->coords) == h) return;
    lv_area_t old = obj->coords;
    // The end coordinate is inclusive, so a width of 0 puts x2 one pixel left of x1.
    obj->coords.x2 = obj->coords.x1 + w - 1;
    obj->coords.y2 = obj->coords.y1 + h - 1;
    g_changed = true;
    // The coords are already new here, and handlers get the former area as the event parameter. It
    // is a local variable, so the pointer must not be kept after the event.
    lv_obj_send_event(obj, LV_EVENT_SIZE_CHANGED, &old);
    if(obj->parent) lv_obj_send_event(obj->parent, LV_EVENT_CHILD_CHANGED, obj);
}

// Percentage limits are taken of the parent's content width, the same base as for a percentage
// width.
int32_t clamp_width(const lv_obj_t* obj, int32_t w, int32_t parent_w) {
    int32_t minw = resolve_pct(lv_obj_get_style_min_width(obj, LV_PART_MAIN), parent_w);
    int32_t maxw = resolve_pct(lv_obj_get_style_max_width(obj, LV_PART_MAIN), parent_w);
    return LV_CLAMP(minw, w, maxw);
}

int32_t clamp_height(const lv_obj_t* obj, int32_t h, int32_t parent_h) {
    int32_t minh = resolve_pct(lv_obj_get_style_min_height(obj, LV_PART_MAIN), parent_h);
    int32_t maxh = resolve_pct(lv_obj_get_style_max_height(obj, LV_PART_MAIN), parent_h);
    return LV_CLAMP(minh, h, maxh);
}

/* Flex */
struct Flex {
    // True when the main axis is horizontal. The helpers below test this, so the rest of the flex
    // code can speak of main and cross instead of width and height.
    bool row;
    bool wrap;
    bool rev;
    // Spreads the items along a track, aligns each item across its track, and spreads the tracks
    // across the container, in that order.
    lv_flex_align_t main_place;
    lv_flex_align_t cross_place;
    lv_flex_align_t track_place;
};

// One line of flex items, as measured by find_track_end. Gaps lie between items, not after the
// last, and the sizes include margins.
struct Track {
    int32_t track_main_size;
    // What cannot be given to grow items: the full size of the fixed items, the margins of the
    // grow items, and the gaps.
    int32_t track_fix_main_size;
    int32_t track_cross_size;
    uint32_t item_cnt;
    uint32_t grow_item_cnt;
};

// The comparison covers both axes at once: the horizontal margin is wanted for the main axis of a
// row and for the cross axis of a column, which are the cases where the two flags are equal.
int32_t margin_start(const Flex& f, lv_obj_t* o, bool main) {
    bool horizontal = f.row == main;
    return horizontal ? lv_obj_get_style_margin_left(o, LV_PART_MAIN) : lv_obj_get_style_margin_top(o, LV_PART_MAIN);
}

int32_t margin_end(const Flex& f, lv_obj_t* o, bool main) {
    bool horizontal = f.row == main;
    return horizontal ? lv_obj_get_style_margin_right(o, LV_PART_MAIN)
                      : lv_obj_get_style_margin_bottom(o, LV_PART_MAIN);
}

// Reads the current coords, so for a grow item the answer is right for placing once children_repos
// has set its new size.
int32_t main_size(const Flex& f, lv_obj_t* o) {
    int32_t s = f.row ? lv_area_get_width(&o->coords) : lv_area_get_height(&o->coords);
    return s + margin_start(f, o, true) + margin_end(f, o, true);
}

int32_t cross_size(const Flex& f, lv_obj_t* o) {
    int32_t s = f.row ? lv_area_get_height(&o->coords) : lv_area_get_width(&o->coords);
    return s + margin_start(f, o, false) + margin_end(f, o, false);
}

// A reversed flow walks the child list backwards and ends at -1 instead of the child count, so
// loops over items compare with the end index by != and not by <.
int32_t next_index(const Flex& f, int32_t i) {
    return f.rev ? i - 1 : i + 1;
}

// Collects items from start until the track is full and returns the index where the next track
// begins. The first child is taken in whatever its size or flags, so the result differs from start
// and the loops in flex_update move on. Children the layout does not position are stepped over but
// stay inside the range.
int32_t find_track_end(lv_obj_t* cont, const Flex& f, int32_t start, int32_t max_main, int32_t item_gap, Track* t) {
    *t = Track{};
    int32_t n = (int32_t)cont->priv->children.size();
    int32_t i = start;
    while(i >= 0 && i < n) {
        lv_obj_t* item = cont->priv->children[(size_t)i];
        // The flag on the first child of a track is ignored; it has already begun a new one, and
        // stopping here would return start again.
        if(i != start && lv_obj_has_flag(item, LV_OBJ_FLAG_FLEX_IN_NEW_TRACK)) break;
        if(lv_obj_is_layout_positioned(item)) {
            uint8_t grow = lv_obj_get_style_flex_grow(item, LV_PART_MAIN);
            if(grow) {
                t->grow_item_cnt++;
                // The size of a grow item is not known yet, so it takes no part in the wrap test
                // and reserves just its gap and margins.
                t->track_fix_main_size += item_gap + margin_start(f, item, true) + margin_end(f, item, true);
            } else {
                int32_t s = main_size(f, item);
                // The fixed size already holds the gap after the previous item. With room for 100,
                // items of 40 and a gap of 10, the second item gives 50 + 40 = 90 and fits, the
                // third gives 100 + 40 = 140 and starts the next track.
                if(f.wrap && t->item_cnt > 0 && t->track_fix_main_size + s > max_main) break;
                t->track_fix_main_size += s + item_gap;
            }
            t->track_cross_size = LV_MAX(t->track_cross_size, cross_size(f, item));
            t->item_cnt++;
        }
        i = next_index(f, i);
    }
    // Each item added a gap behind it, and the last one has no neighbour to be kept apart from.
    if(t->item_cnt > 0) t->track_fix_main_size -= item_gap;
    // Grow items take up the free space, so such a track counts as full and main_place has nothing
    // left to share out.
    t->track_main_size = t->grow_item_cnt ? max_main : t->track_fix_main_size;
    return i;
}

// Turns a placement into a start offset and an extra gap, used both for items in a track and for
// tracks in a container. content_size already includes the ordinary gaps, and the caller adds the
// returned gap on top of them. Both callers pass in zeros, which START leaves as they are.
void place_content(lv_flex_align_t place, int32_t max_size, int32_t content_size, uint32_t item_cnt, int32_t* start_pos,
                   int32_t* gap) {
    // With a single entry there is nothing to put space between, and the divisions below would
    // divide by zero: item_cnt - 1 for one entry, item_cnt for none.
    if(item_cnt <= 1) {
        switch(place) {
        case LV_FLEX_ALIGN_SPACE_BETWEEN:
        case LV_FLEX_ALIGN_SPACE_AROUND:
        case LV_FLEX_ALIGN_SPACE_EVENLY:
            place = LV_FLEX_ALIGN_CENTER;
            break;
        default:
            break;
        }
    }
    switch(place) {
    case LV_FLEX_ALIGN_CENTER:
        *gap = 0;
        *start_pos += (max_size - content_size) / 2;
        break;
    case LV_FLEX_ALIGN_END:
        *gap = 0;
        *start_pos += max_size - content_size;
        break;
    // Three items of 20 with ordinary gaps of 5 make a content size of 70. In 100 the extra gap is
    // 30 / 2 = 15, so they start at 0, 40 and 80 and the last ends at the edge.
    case LV_FLEX_ALIGN_SPACE_BETWEEN:
        *gap = (max_size - content_size) / (int32_t)(item_cnt - 1);
        break;
    // The same three items get 30 / 3 = 10 extra each, half of it in front of the first, so they
    // start at 5, 40 and 75.
    case LV_FLEX_ALIGN_SPACE_AROUND:
        *gap += (max_size - content_size) / (int32_t)item_cnt;
        *start_pos += *gap / 2;
        break;
    // Here the free space is cut into one more part than there are items: 30 / 4 = 7, so the same
    // three items start at 7, 39 and 71. The remainder of the division stays at the end.
    case LV_FLEX_ALIGN_SPACE_EVENLY:
        *gap = (max_size - content_size) / (int32_t)(item_cnt + 1);
        *start_pos += *gap;
        break;
    default:
        *gap = 0;
    }
}

// A move alone asks for no further pass: its children move with it, and
// what depends on where it is (its ancestors' content sizes, its parent's
// flex) is worked out after it in the same pass. A size change does: its
// children's percentages and aligns were worked out before it.
void move_obj(lv_obj_t* obj, int32_t dx, int32_t dy) {
    // Without this, objects already in place would be reported to the display as moved on each
    // pass.
    if(dx == 0 && dy == 0) return;
    lv_area_move(&obj->coords, dx, dy);
    // Coords are absolute, so the whole subtree has to shift along, floating children included.
    lv_obj_move_children_by(obj, dx, dy, false);
    display_object_moved(obj->priv->display);
}

// Sizes and places the items of one track. abs_x and abs_y are the screen position of the track's
// corner, and start and end must come from the same find_track_end call as t, because the shares
// rest on its sums.
void children_repos(lv_obj_t* cont, const Flex& f, int32_t start, int32_t end, int32_t abs_x, int32_t abs_y,
                    int32_t max_main, int32_t item_gap, const Track& t) {
    // Grow items share what the fixed items leave, in proportion to their
    // grow values, within their min/max.
    struct Grow {
        lv_obj_t* item;
        int32_t min_size, max_size, value, final_size;
        bool clamped;
    };
    // Filled in walking order, so the placing loop below can take the entries one after another
    // without searching.
    std::vector<Grow> grows;
    if(t.grow_item_cnt) {
        for(int32_t i = start; i != end; i = next_index(f, i)) {
            lv_obj_t* item = cont->priv->children[(size_t)i];
            if(!lv_obj_is_layout_positioned(item)) continue;
            uint8_t g = lv_obj_get_style_flex_grow(item, LV_PART_MAIN);
            if(!g) continue;
            int32_t pw = f.row ? lv_obj_get_content_width(cont) : lv_obj_get_content_height(cont);
            int32_t mn =
                resolve_pct(f.row ? lv_obj_get_style_min_width(item, 0) : lv_obj_get_style_min_height(item, 0), pw);
            int32_t mx =
                resolve_pct(f.row ? lv_obj_get_style_max_width(item, 0) : lv_obj_get_style_max_height(item, 0), pw);
            grows.push_back(Grow{item, mn, mx, g, 0, false});
        }
        // Margins and gaps of the grow items are already within the fixed size, so this is purely
        // what their own widths or heights may use.
        int32_t space = t.track_main_size - t.track_fix_main_size;
        bool again = true;
        // Each restart follows the clamping of one more item, so there are at most as many
        // restarts as grow items. With 100 to share between two equal items, the first limited to
        // 20, the first round offers 50 and clamps it to 20; the second round gives the other 80.
        while(again) {
            again = false;
            int32_t sum = 0;
            int32_t left = space;
            for(auto& g : grows) {
                if(g.clamped)
                    left -= g.final_size;
                else
                    sum += g.value;
            }
            for(auto& g : grows) {
                if(g.clamped) continue;
                // Dividing what is left by the grow values that are left hands the rounding
                // remainder on instead of losing it: 100 among three equal items becomes 33, 33
                // and 34.
                int32_t s = sum ? (left * g.value) / sum : 0;
                sum -= g.value;
                left -= s;
                if(s < g.min_size || s > g.max_size) {
                    g.final_size = LV_CLAMP(g.min_size, s, g.max_size);
                    g.clamped = true;
                    again = true;
                    // The shares handed out so far assumed the unclamped size, so the round is
                    // abandoned and computed again from the start.
                    break;
                }
                g.final_size = s;
            }
        }
    }

    int32_t main_pos = 0;
    int32_t place_gap = 0;
    place_content(f.main_place, max_main, t.track_main_size, t.item_cnt, &main_pos, &place_gap);
    size_t gi = 0;
    for(int32_t i = start; i != end; i = next_index(f, i)) {
        lv_obj_t* item = cont->priv->children[(size_t)i];
        if(!lv_obj_is_layout_positioned(item)) continue;
        // This must pick the same items in the same order as the loop that filled grows, or sizes
        // would go to the wrong items.
        if(lv_obj_get_style_flex_grow(item, LV_PART_MAIN) && gi < grows.size()) {
            int32_t s = grows[gi++].final_size;
            if(f.row) {
                // Tells lv_obj_refr_size to leave this width alone. Without the mark the next pass
                // would put back the style width, flex would change it again, and the passes would
                // not settle.
                item->w_layout = 1;
                item->h_layout = 0;
                set_coords_size(item, s, lv_area_get_height(&item->coords));
            } else {
                item->h_layout = 1;
                item->w_layout = 0;
                set_coords_size(item, lv_area_get_width(&item->coords), s);
            }
        } else {
            // An item that does not grow is sized by its own styles in both directions, so marks
            // left from an earlier grow value are cleared.
            item->w_layout = 0;
            item->h_layout = 0;
        }
        // Worked out after any grow size is set. The result is the edge of the margin box, which
        // is why the start margin is added below.
        int32_t cross_pos = 0;
        switch(f.cross_place) {
        case LV_FLEX_ALIGN_CENTER:
            cross_pos = (t.track_cross_size - cross_size(f, item)) / 2;
            break;
        case LV_FLEX_ALIGN_END:
            cross_pos = t.track_cross_size - cross_size(f, item);
            break;
        default:
            break;
        }
        int32_t x = abs_x + (f.row ? main_pos + margin_start(f, item, true) : cross_pos + margin_start(f, item, false));
        int32_t y = abs_y + (f.row ? cross_pos + margin_start(f, item, false) : main_pos + margin_start(f, item, true));
        // The translation moves this item alone. main_pos does not include it, so the following
        // items stay where they are.
        x += lv_obj_get_style_translate_x(item, LV_PART_MAIN);
        y += lv_obj_get_style_translate_y(item, LV_PART_MAIN);
        move_obj(item, x - item->coords.x1, y - item->coords.y1);
        main_pos += main_size(f, item) + item_gap + place_gap;
    }
}

// Reads the flex styles, then cuts the children into tracks and places one track after another.
// The container must have its size and place already, as positions are computed from its coords.
void flex_update(lv_obj_t* cont) {
    lv_flex_flow_t flow = lv_obj_get_style_flex_flow(cont, LV_PART_MAIN);
    Flex f{};
    // A row is the absence of the column bit, not a bit of its own.
    f.row = (flow & LV_FLEX_COLUMN) == 0;
    f.wrap = (flow & LV_FLEX_WRAP) != 0;
    f.rev = (flow & LV_FLEX_REVERSE) != 0;
    f.main_place = lv_obj_get_style_flex_main_place(cont, LV_PART_MAIN);
    f.cross_place = lv_obj_get_style_flex_cross_place(cont, LV_PART_MAIN);
    f.track_place = lv_obj_get_style_flex_track_place(cont, LV_PART_MAIN);
    // A content-sized main axis cannot wrap (its size depends on the items).
    int32_t w_set = lv_obj_get_style_width(cont, LV_PART_MAIN);
    int32_t h_set = lv_obj_get_style_height(cont, LV_PART_MAIN);
    if(f.wrap && ((f.row && w_set == LV_SIZE_CONTENT) || (!f.row && h_set == LV_SIZE_CONTENT))) f.wrap = false;

    int32_t track_gap = f.row ? lv_obj_get_style_pad_row(cont, 0) : lv_obj_get_style_pad_column(cont, 0);
    int32_t item_gap = f.row ? lv_obj_get_style_pad_column(cont, 0) : lv_obj_get_style_pad_row(cont, 0);
    int32_t max_main = f.row ? lv_obj_get_content_width(cont) : lv_obj_get_content_height(cont);
    int32_t abs_y = cont->coords.y1 + lv_obj_get_style_space_top(cont, 0) - cont->priv->scroll_y;
    int32_t abs_x = cont->coords.x1 + lv_obj_get_style_space_left(cont, 0) - cont->priv->scroll_x;
    lv_flex_align_t track_place = f.track_place;
    // A content-sized cross axis takes its size from the tracks, so there is no independent free
    // space to spread them in.
    if((f.row && h_set == LV_SIZE_CONTENT) || (!f.row && w_set == LV_SIZE_CONTENT)) {
        track_place = LV_FLEX_ALIGN_START;
    }
    int32_t n = (int32_t)cont->priv->children.size();
    if(n == 0) return;
    int32_t first = f.rev ? n - 1 : 0;
    int32_t cross_pos = 0;
    int32_t gap = 0;
    // Spreading tracks needs their total size before the first is placed, so they are measured
    // once here and again in the placing loop. START needs no total and skips this.
    if(track_place != LV_FLEX_ALIGN_START) {
        int32_t total = 0;
        uint32_t tracks = 0;
        Track t;
        for(int32_t i = first; i >= 0 && i < n;) {
            i = find_track_end(cont, f, i, max_main, item_gap, &t);
            total += t.track_cross_size + track_gap;
            tracks++;
        }
        if(tracks) total -= track_gap;
        int32_t max_cross = f.row ? lv_obj_get_content_height(cont) : lv_obj_get_content_width(cont);
        place_content(track_place, max_cross, total, tracks, &cross_pos, &gap);
    }
    for(int32_t i = first; i >= 0 && i < n;) {
        Track t;
        int32_t next = find_track_end(cont, f, i, max_main, item_gap, &t);
        int32_t ax = abs_x + (f.row ? 0 : cross_pos);
        int32_t ay = abs_y + (f.row ? cross_pos : 0);
        children_repos(cont, f, i, next, ax, ay, max_main, item_gap, t);
        // Tracks of 30 and 20 with a gap of 10 total 60. Centred in 100 the first starts at 20 and
        // the second at 20 + 30 + 10 = 60.
        cross_pos += t.track_cross_size + gap + track_gap;
        if(next == i) break;
        i = next;
    }
}

void layout_core(lv_obj_t* obj) {
    // The list is read by index and its size checked anew each time, since resizing sends events
    // whose handlers may change it. A child that depends on the parent's size uses the size from
    // before this visit; if that changes, another pass corrects it.
    for(size_t i = 0; i < obj->priv->children.size(); i++)
        layout_core(obj->priv->children[i]);
    lv_obj_refr_size(obj);
    // Comes after the size, because right, bottom and centre aligns are worked out from it.
    lv_obj_refr_pos(obj);
    if(!obj->priv->children.empty() && lv_obj_get_style_layout(obj, LV_PART_MAIN) == LV_LAYOUT_FLEX) {
        flex_update(obj);
        // The children have their places: those who follow them hear of it.
        lv_obj_send_event(obj, LV_EVENT_LAYOUT_CHANGED, nullptr);
    }
}

} // namespace

extern "C" {

void lv_obj_set_pos(lv_obj_t* obj, int32_t x, int32_t y) {
    lv_obj_set_x(obj, x);
    lv_obj_set_y(obj, y);
}
// Selector 0 is the main part in its default state. The value is an offset from the place the
// align gives, not a screen coordinate, and coords follow at the next layout.
void lv_obj_set_x(lv_obj_t* obj, int32_t x) {
    lv_obj_set_style_x(obj, x, 0);
}
void lv_obj_set_y(lv_obj_t* obj, int32_t y) {
    lv_obj_set_style_y(obj, y, 0);
}
void lv_obj_set_size(lv_obj_t* obj, int32_t w, int32_t h) {
    lv_obj_set_width(obj, w);
    lv_obj_set_height(obj, h);
}
void lv_obj_set_width(lv_obj_t* obj, int32_t w) {
    lv_obj_set_style_width(obj, w, 0);
}
void lv_obj_set_height(lv_obj_t* obj, int32_t h) {
    lv_obj_set_style_height(obj, h, 0);
}
// Converts to an outer width with the current padding and border. It is a one-time sum: a later
// change of padding changes the content width, not the stored width. w must be plain pixels, since
// a sum with a percentage or LV_SIZE_CONTENT would no longer mean that.
void lv_obj_set_content_width(lv_obj_t* obj, int32_t w) {
    lv_obj_set_width(obj, w + lv_obj_get_style_space_left(obj, 0) + lv_obj_get_style_space_right(obj, 0));
}
void lv_obj_set_content_height(lv_obj_t* obj, int32_t h) {
    lv_obj_set_height(obj, h + lv_obj_get_style_space_top(obj, 0) + lv_obj_get_style_space_bottom(obj, 0));
}
void lv_obj_set_layout(lv_obj_t* obj, uint32_t layout) {
    lv_obj_set_style_layout(obj, (uint16_t)layout, 0);
}

// Decides who owns the position: true means the parent's layout places the object, and its own x,
// y and align are ignored by lv_obj_refr_pos. Hidden and floating objects and those that opt out
// keep their own position even in a flex parent.
bool lv_obj_is_layout_positioned(const lv_obj_t* obj) {
    if(lv_obj_has_flag_any(obj, LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_IGNORE_LAYOUT | LV_OBJ_FLAG_FLOATING)) return false;
    if(obj->parent == nullptr) return false;
    return lv_obj_get_style_layout(obj->parent, LV_PART_MAIN) != LV_LAYOUT_NONE;
}

void lv_obj_mark_layout_as_dirty(lv_obj_t* obj) {
    obj->layout_inv = 1;
    // Its screen (or layer) is laid out again at the next refresh; the
    // display's other screens, whose trees it is not in, are not.
    lv_obj_t* root = obj;
    while(root->parent)
        root = root->parent;
    root->layout_inv = 1;
    display_mark_root_layout_dirty(obj->priv->display);
}

// Works through the display of obj, so its layout is brought up to date beyond the object itself.
// Null is ignored.
void lv_obj_update_layout(const lv_obj_t* obj) {
    if(obj == nullptr) return;
    display_update_layout(obj->priv->display);
}

void lv_obj_set_align(lv_obj_t* obj, lv_align_t align) {
    lv_obj_set_style_align(obj, align, 0);
}

void lv_obj_align(lv_obj_t* obj, lv_align_t align, int32_t x_ofs, int32_t y_ofs) {
    lv_obj_set_style_align(obj, align, 0);
    lv_obj_set_pos(obj, x_ofs, y_ofs);
}

void lv_obj_center(lv_obj_t* obj) {
    lv_obj_align(obj, LV_ALIGN_CENTER, 0, 0);
}

// Places obj beside or inside base, which need not be its parent; a null base means the parent.
// This is done once, so obj does not follow if base moves later.
void lv_obj_align_to(lv_obj_t* obj, const lv_obj_t* base, lv_align_t align, int32_t x_ofs, int32_t y_ofs) {
    // The sizes and coords read below must be current, or styles set just before this call would
    // not count.
    lv_obj_update_layout(obj);
    if(base == nullptr) base = obj->parent;
    LV_ASSERT_NULL(base);
    lv_obj_t* parent = obj->parent;
    LV_ASSERT_NULL(parent);
    int32_t x = 0, y = 0;
    int32_t bw = lv_obj_get_width(base), bh = lv_obj_get_height(base);
    int32_t w = lv_obj_get_width(obj), h = lv_obj_get_height(obj);
    // x and y start as the offset from the top left corner of base. The OUT aligns put obj beyond
    // an edge: to the left is minus its own width, to the right is the width of base.
    switch(align) {
    case LV_ALIGN_CENTER:
        x = bw / 2 - w / 2;
        y = bh / 2 - h / 2;
        break;
    case LV_ALIGN_DEFAULT:
    case LV_ALIGN_TOP_LEFT:
        break;
    case LV_ALIGN_TOP_MID:
        x = bw / 2 - w / 2;
        break;
    case LV_ALIGN_TOP_RIGHT:
        x = bw - w;
        break;
    case LV_ALIGN_BOTTOM_LEFT:
        y = bh - h;
        break;
    case LV_ALIGN_BOTTOM_MID:
        x = bw / 2 - w / 2;
        y = bh - h;
        break;
    case LV_ALIGN_BOTTOM_RIGHT:
        x = bw - w;
        y = bh - h;
        break;
    case LV_ALIGN_LEFT_MID:
        y = bh / 2 - h / 2;
        break;
    case LV_ALIGN_RIGHT_MID:
        x = bw - w;
        y = bh / 2 - h / 2;
        break;
    case LV_ALIGN_OUT_TOP_LEFT:
        y = -h;
        break;
    case LV_ALIGN_OUT_TOP_MID:
        x = bw / 2 - w / 2;
        y = -h;
        break;
    case LV_ALIGN_OUT_TOP_RIGHT:
        x = bw - w;
        y = -h;
        break;
    case LV_ALIGN_OUT_BOTTOM_LEFT:
        y = bh;
        break;
    case LV_ALIGN_OUT_BOTTOM_MID:
        x = bw / 2 - w / 2;
        y = bh;
        break;
    case LV_ALIGN_OUT_BOTTOM_RIGHT:
        x = bw - w;
        y = bh;
        break;
    case LV_ALIGN_OUT_LEFT_TOP:
        x = -w;
        break;
    case LV_ALIGN_OUT_LEFT_MID:
        x = -w;
        y = bh / 2 - h / 2;
        break;
    case LV_ALIGN_OUT_LEFT_BOTTOM:
        x = -w;
        y = bh - h;
        break;
    case LV_ALIGN_OUT_RIGHT_TOP:
        x = bw;
        break;
    case LV_ALIGN_OUT_RIGHT_MID:
        x = bw;
        y = bh / 2 - h / 2;
        break;
    case LV_ALIGN_OUT_RIGHT_BOTTOM:
        x = bw;
        y = bh - h;
        break;
    }
    // Stored as an offset in the parent's content area, so the object keeps
    // the place until aligned again.
    x += x_ofs + base->coords.x1 - parent->coords.x1 - lv_obj_get_style_space_left(parent, 0) + parent->priv->scroll_x;
    // As an example of the horizontal sum, take a base at 100 and 50 wide, a parent at 20 with 10
    // of padding and no scroll, and OUT_RIGHT_TOP with offset 5: 50 + 5 + 100 - 20 - 10 = 125.
    // lv_obj_move_to adds 10 and 20 again and lands at 155, 5 past the base.
    y += y_ofs + base->coords.y1 - parent->coords.y1 - lv_obj_get_style_space_top(parent, 0) + parent->priv->scroll_y;
    // The offset is measured from the top left, so the align has to match; an older align would be
    // added to it at the next layout.
    lv_obj_set_style_align(obj, LV_ALIGN_TOP_LEFT, 0);
    lv_obj_set_pos(obj, x, y);
}

void lv_obj_get_coords(const lv_obj_t* obj, lv_area_t* coords) {
    *coords = obj->coords;
}

// Relative to the parent's content area, with its scroll added back, so scrolling does not change
// the answer. A screen has no parent and gives its absolute coordinate.
int32_t lv_obj_get_x(const lv_obj_t* obj) {
    if(obj->parent == nullptr) return obj->coords.x1;
    return obj->coords.x1 - obj->parent->coords.x1 + obj->parent->priv->scroll_x -
           lv_obj_get_style_space_left(obj->parent, 0);
}
int32_t lv_obj_get_y(const lv_obj_t* obj) {
    if(obj->parent == nullptr) return obj->coords.y1;
    return obj->coords.y1 - obj->parent->coords.y1 + obj->parent->priv->scroll_y -
           lv_obj_get_style_space_top(obj->parent, 0);
}
// One past the last pixel, unlike coords.x2: an object at 10 and 20 wide gives 30.
int32_t lv_obj_get_x2(const lv_obj_t* obj) {
    return lv_obj_get_x(obj) + lv_obj_get_width(obj);
}
int32_t lv_obj_get_y2(const lv_obj_t* obj) {
    return lv_obj_get_y(obj) + lv_obj_get_height(obj);
}
// Returns the style value as set, which may be a percentage or an offset from an align, and not
// the computed position.
int32_t lv_obj_get_x_aligned(const lv_obj_t* obj) {
    return lv_obj_get_style_x(obj, 0);
}
int32_t lv_obj_get_y_aligned(const lv_obj_t* obj) {
    return lv_obj_get_style_y(obj, 0);
}
int32_t lv_obj_get_width(const lv_obj_t* obj) {
    return lv_area_get_width(&obj->coords);
}
int32_t lv_obj_get_height(const lv_obj_t* obj) {
    return lv_area_get_height(&obj->coords);
}

int32_t lv_obj_get_content_width(const lv_obj_t* obj) {
    return lv_obj_get_width(obj) - lv_obj_get_style_space_left(obj, 0) - lv_obj_get_style_space_right(obj, 0);
}
int32_t lv_obj_get_content_height(const lv_obj_t* obj) {
    return lv_obj_get_height(obj) - lv_obj_get_style_space_top(obj, 0) - lv_obj_get_style_space_bottom(obj, 0);
}
// Border and padding come off each side; with more of them than there is size, the area ends up
// inverted.
void lv_obj_get_content_coords(const lv_obj_t* obj, lv_area_t* area) {
    *area = obj->coords;
    area->x1 += lv_obj_get_style_space_left(obj, 0);
    area->x2 -= lv_obj_get_style_space_right(obj, 0);
    area->y1 += lv_obj_get_style_space_top(obj, 0);
    area->y2 -= lv_obj_get_style_space_bottom(obj, 0);
}

// Asks the event handlers of obj, which write their size into the point. If none does, the answer
// is 0. The cast is needed because sending an event takes a non-const object.
int32_t lv_obj_get_self_width(const lv_obj_t* obj) {
    lv_point_t p{0, 0};
    lv_obj_send_event(const_cast<lv_obj_t*>(obj), LV_EVENT_GET_SELF_SIZE, &p);
    return p.x;
}
int32_t lv_obj_get_self_height(const lv_obj_t* obj) {
    lv_point_t p{0, 0};
    lv_obj_send_event(const_cast<lv_obj_t*>(obj), LV_EVENT_GET_SELF_SIZE, &p);
    return p.y;
}

// The new size is not computed here, just requested. The parent is marked too, as its content size
// or flex may depend on this one.
bool lv_obj_refresh_self_size(lv_obj_t* obj) {
    lv_obj_mark_layout_as_dirty(obj);
    if(obj->parent) lv_obj_mark_layout_as_dirty(obj->parent);
    return true;
}

// Computes width and height from the styles and applies both in one step, so a change in both
// sends one event.
void lv_obj_refr_size(lv_obj_t* obj) {
    lv_obj_t* parent = obj->parent;
    // A screen fills the display; its size styles and limits are not consulted.
    if(parent == nullptr) {
        lv_display_t* d = obj->priv->display;
        set_coords_size(obj, lv_display_get_horizontal_resolution(d), lv_display_get_vertical_resolution(d));
        return;
    }
    int32_t pw = lv_obj_get_content_width(parent);
    int32_t ph = lv_obj_get_content_height(parent);
    int32_t w = lv_area_get_width(&obj->coords);
    // While the parent's flex owns the width, the current one is kept. Once the object is no
    // longer positioned by a layout, the mark is dropped and the style width counts again.
    if(!(obj->w_layout && lv_obj_is_layout_positioned(obj))) {
        obj->w_layout = 0;
        int32_t sw = lv_obj_get_style_width(obj, LV_PART_MAIN);
        if(sw == LV_SIZE_CONTENT)
            w = calc_content_width(obj);
        else
            w = resolve_pct(sw, pw);
        w = clamp_width(obj, w, pw);
    }
    int32_t h = lv_area_get_height(&obj->coords);
    if(!(obj->h_layout && lv_obj_is_layout_positioned(obj))) {
        obj->h_layout = 0;
        int32_t sh = lv_obj_get_style_height(obj, LV_PART_MAIN);
        if(sh == LV_SIZE_CONTENT)
            h = calc_content_height(obj);
        else
            h = resolve_pct(sh, ph);
        h = clamp_height(obj, h, ph);
    }
    set_coords_size(obj, w, h);
}

// Works out a position in the parent's content area from offset, translation and align. The size
// must be up to date, and layout positioned objects are left alone so that flex and this do not
// move them back and forth.
void lv_obj_refr_pos(lv_obj_t* obj) {
    lv_obj_t* parent = obj->parent;
    if(parent == nullptr || lv_obj_is_layout_positioned(obj)) return;
    int32_t pw = lv_obj_get_content_width(parent);
    int32_t ph = lv_obj_get_content_height(parent);
    int32_t x = resolve_pct(lv_obj_get_style_x(obj, 0), pw) + resolve_pct(lv_obj_get_style_translate_x(obj, 0), pw);
    int32_t y = resolve_pct(lv_obj_get_style_y(obj, 0), ph) + resolve_pct(lv_obj_get_style_translate_y(obj, 0), ph);
    int32_t w = lv_obj_get_width(obj), h = lv_obj_get_height(obj);
    switch(lv_obj_get_style_align(obj, 0)) {
    case LV_ALIGN_TOP_MID:
        // Each half is rounded down on its own: an object 51 wide in 100 gets 50 - 25 = 25, where
        // halving the difference would give 24. lv_obj_align_to rounds the same way.
        x += pw / 2 - w / 2;
        break;
    case LV_ALIGN_TOP_RIGHT:
        x += pw - w;
        break;
    case LV_ALIGN_LEFT_MID:
        y += ph / 2 - h / 2;
        break;
    case LV_ALIGN_BOTTOM_LEFT:
        y += ph - h;
        break;
    case LV_ALIGN_BOTTOM_MID:
        x += pw / 2 - w / 2;
        y += ph - h;
        break;
    case LV_ALIGN_BOTTOM_RIGHT:
        x += pw - w;
        y += ph - h;
        break;
    case LV_ALIGN_RIGHT_MID:
        x += pw - w;
        y += ph / 2 - h / 2;
        break;
    case LV_ALIGN_CENTER:
        x += pw / 2 - w / 2;
        y += ph / 2 - h / 2;
        break;
    default:
        break;
    }
    lv_obj_move_to(obj, x, y);
}

// Takes a position in the parent's content area and makes it absolute. For a screen, x and y are
// absolute already.
void lv_obj_move_to(lv_obj_t* obj, int32_t x, int32_t y) {
    lv_obj_t* parent = obj->parent;
    if(parent) {
        x += lv_obj_get_style_space_left(parent, 0) + parent->coords.x1;
        y += lv_obj_get_style_space_top(parent, 0) + parent->coords.y1;
        // Floating objects stay put while the parent scrolls, so the scroll offset is left out for
        // them.
        if(!lv_obj_has_flag(obj, LV_OBJ_FLAG_FLOATING)) {
            x -= parent->priv->scroll_x;
            y -= parent->priv->scroll_y;
        }
    }
    move_obj(obj, x - obj->coords.x1, y - obj->coords.y1);
}

// Shifts coords without sending events or asking for another pass.
void lv_obj_move_children_by(lv_obj_t* obj, int32_t x_diff, int32_t y_diff, bool ignore_floating) {
    for(lv_obj_t* c : obj->priv->children) {
        if(ignore_floating && lv_obj_has_flag(c, LV_OBJ_FLAG_FLOATING)) continue;
        lv_area_move(&c->coords, x_diff, y_diff);
        // Floating is ignored just at the top level. Below a child that does move, floating
        // descendants have to go with it.
        lv_obj_move_children_by(c, x_diff, y_diff, false);
    }
}

// Also switches the flex layout on, as the flow style by itself places nothing.
void lv_obj_set_flex_flow(lv_obj_t* obj, lv_flex_flow_t flow) {
    lv_obj_set_style_flex_flow(obj, flow, 0);
    lv_obj_set_style_layout(obj, LV_LAYOUT_FLEX, 0);
}

void lv_obj_set_flex_align(lv_obj_t* obj, lv_flex_align_t main_place, lv_flex_align_t cross_place,
                           lv_flex_align_t track_place) {
    lv_obj_set_style_flex_main_place(obj, main_place, 0);
    lv_obj_set_style_flex_cross_place(obj, cross_place, 0);
    lv_obj_set_style_flex_track_place(obj, track_place, 0);
    lv_obj_set_style_layout(obj, LV_LAYOUT_FLEX, 0);
}

void lv_obj_set_flex_grow(lv_obj_t* obj, uint8_t grow) {
    lv_obj_set_style_flex_grow(obj, grow, 0);
    // The grow value is read by the parent's flex, so it is the parent that needs a new layout.
    if(obj->parent) lv_obj_mark_layout_as_dirty(obj->parent);
}

// Checks the hidden flag on the object and its ancestors. It says nothing about being scrolled out
// of view or covered.
bool lv_obj_is_visible(const lv_obj_t* obj) {
    for(const lv_obj_t* o = obj; o; o = o->parent) {
        if(lv_obj_has_flag(o, LV_OBJ_FLAG_HIDDEN)) return false;
    }
    return true;
}

// Handlers raise the number through the pointer, starting from 0, to claim room outside coords.
// lv_obj_invalidate uses the stored result.
void lv_obj_refresh_ext_draw_size(lv_obj_t* obj) {
    int32_t s = 0;
    lv_obj_send_event(obj, LV_EVENT_REFR_EXT_DRAW_SIZE, &s);
    if(obj->priv) obj->priv->ext_draw_size = s;
}

int32_t lv_obj_get_ext_draw_size(const lv_obj_t* obj) {
    return obj->priv->ext_draw_size;
}

// The area is in screen coordinates. Nothing is redrawn for a hidden object or one without a
// display.
void lv_obj_invalidate_area(const lv_obj_t* obj, const lv_area_t* area) {
    if(obj == nullptr || obj->priv == nullptr || obj->priv->display == nullptr) return;
    if(!lv_obj_is_visible(obj)) return;
    lv_inv_area(obj->priv->display, area);
}

void lv_obj_invalidate(const lv_obj_t* obj) {
    if(obj == nullptr || obj->priv == nullptr) return;
    // Widened on all four sides so that drawing outside the object is refreshed too: x from 10 to
    // 19 with an extra size of 3 becomes 7 to 22.
    lv_area_t a = obj->coords;
    int32_t e = obj->priv->ext_draw_size;
    a.x1 -= e;
    a.y1 -= e;
    a.x2 += e;
    a.y2 += e;
    lv_obj_invalidate_area(obj, &a);
}

} // extern "C"

namespace lvgl_internal {

void layout_update_screen(lv_obj_t* screen) {
    // The limit ends the work when sizes keep changing, for instance when a resize handler sets
    // off another resize each time. The last sizes computed then stand.
    for(int pass = 0; pass < 16; pass++) {
        g_changed = false;
        layout_core(screen);
        if(!g_changed) break;
    }
}

} // namespace lvgl_internal
