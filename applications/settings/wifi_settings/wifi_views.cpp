// The Wi-Fi app's views: the link's state, its address, and the hint with
// the help page's QR code when no network is configured.
#include "wifi_settings_internal.h"

#include "gui_modules/flex_box.h"
#include "gui_modules/image.h"
#include "gui_modules/label.h"
#include "gui_modules/qr_code.h"

namespace {

// The help page on connecting the device to Wi-Fi.
constexpr const char* HelpAddress = "https://help.ovrelta.com/connect-wifi-pc-apps";

// These four files are also named in the icon table of wifi_settings.cpp, so that the menu row and
// the app show the same icon; a rename must be made in both places.
constexpr const char* FrontOk = "/ext/apps_assets/wifi_settings/images/wifi_front_ok_8x8.image";
constexpr const char* FrontError = "/ext/apps_assets/wifi_settings/images/wifi_front_error_8x8.image";
constexpr const char* BackOk = "/ext/apps_assets/wifi_settings/images/wifi_back_ok_11x11.image";
constexpr const char* BackError = "/ext/apps_assets/wifi_settings/images/wifi_back_error_11x11.image";
constexpr const char* BackArrow = "/ext/apps_assets/wifi_settings/images/back_arrow_5x5.image";
constexpr const char* WifiBack12 = "/ext/apps_assets/settings/images/wifi_back_12x12.image";

// Sizes itself to its content and packs its children at the top left. Callers that want the column
// to fill a row set flex grow on its base afterwards.
FlexBox* column(Widget* parent, int32_t gap) {
    FlexBox* b = flex_box_alloc(parent);
    flex_box_set_flow(b, FlexBoxFlowColumn);
    flex_box_set_align(b, FlexBoxAlignStart, FlexBoxAlignStart);
    flex_box_set_spacing(b, gap);
    widget_set_size_content(flex_box_get_base(b));
    return b;
}

// Turns an existing widget into a row through LVGL directly: children start at the left and are
// centred vertically, with the gap between neighbours only, not at the ends.
void row_layout(Widget* w, int32_t gap) {
    lv_obj_set_flex_flow(&w->base, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(&w->base, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_set_style_pad_column(&w->base, gap, 0);
}

} // namespace

// The other widgets all hang below base, directly or through the column, which is why freeing the
// view frees only base.
struct WifiStateView {
    Widget* base;
    Label* state_label;
    Label* ssid_label;
    Image* state_image;
    // Kept after creation because wifi_state_view_set_state picks the icon set by it and recolours
    // the label on the front only.
    bool is_back;
};

namespace {

// Builds the same tree for both displays: icon, a column with state over network name, and a ">"
// mark. It starts out as connected with an empty name, so the caller has to set the real state
// before the view tells the truth.
WifiStateView* state_view_alloc(Widget* parent, bool back) {
    rova_check(parent);
    auto* view = new WifiStateView{};
    view->is_back = back;
    view->base = widget_alloc(parent);
    Widget* base = view->base;
    const Color text = settings_color(back ? 0x000000 : 0xFFFFFF);
    // The back is a rounded white card with black text, as tall as its content; the front fills
    // its parent and uses light text with no background of its own.
    if(back) {
        widget_set_width(base, LV_PCT(95));
        widget_set_height_content(base);
        widget_set_pos(base, 2, 2);
        widget_set_background_color(base, settings_color(0xFFFFFF));
        lv_obj_set_style_radius(&base->base, 5, 0);
        widget_set_padding(base, 3, 2, 1, 1);
    } else {
        widget_set_size(base, LV_PCT(100), LV_PCT(100));
    }
    row_layout(base, back ? 5 : 2);
    view->state_image = image_alloc(base);
    image_set_source(view->state_image, back ? BackOk : FrontOk);
    if(back) {
        widget_set_padding(image_get_base(view->state_image), 0, 0, 1, 0);
        // Black like the card's text, since the card behind the icon is white.
        image_set_recolor(view->state_image, settings_color(0x000000));
    }
    FlexBox* col = column(base, back ? 2 : 0);
    Widget* col_base = flex_box_get_base(col);
    // The column takes the width left over by the icon and the ">" mark. That pushes the mark to
    // the right edge and gives the name below a definite width to fill.
    lv_obj_set_flex_grow(&col_base->base, 1);
    view->state_label = settings_label_alloc(col_base, back ? SETTINGS_FONT_REGULAR_9 : SETTINGS_FONT_REGULAR_5,
                                             back ? text : settings_color(0x00B8D9), "Connected");
    view->ssid_label =
        settings_label_alloc(col_base, back ? SETTINGS_FONT_REGULAR_7 : SETTINGS_FONT_REGULAR_5, text, "");
    Widget* ssid = label_get_base(view->ssid_label);
    // The front's small font has no spare row: pulled up, the two lines
    // would touch.
    widget_set_margin(ssid, 0, 0, back ? -2 : 0, 0);
    // Scrolling needs a bounded width: a label sized to its text would grow with a long name and
    // never scroll.
    widget_set_width(ssid, LV_PCT(100));
    label_set_long_content_mode(view->ssid_label, LabelLongContentModeScroll);
    settings_label_alloc(base, back ? SETTINGS_FONT_REGULAR_9 : nullptr, text, ">");
    return view;
}

} // namespace

WifiStateView* wifi_state_view_front_alloc(Widget* parent) {
    return state_view_alloc(parent, false);
}

WifiStateView* wifi_state_view_back_alloc(Widget* parent) {
    return state_view_alloc(parent, true);
}

void wifi_state_view_free(WifiStateView* view) {
    rova_check(view);
    widget_free(view->base);
    delete view;
}

// On the front the label's colour changes with the state, cyan for connected and red for offline;
// on the back the text stays black and only the icon differs. A null ssid leaves the name shown
// before in place, so clearing it takes an empty string.
void wifi_state_view_set_state(WifiStateView* view, bool connected, const char* ssid) {
    rova_check(view);
    label_set_text(view->state_label, connected ? "Connected" : "Offline");
    if(view->is_back) {
        image_set_source(view->state_image, connected ? BackOk : BackError);
    } else {
        image_set_source(view->state_image, connected ? FrontOk : FrontError);
        label_set_text_color(view->state_label, settings_color(connected ? 0x00B8D9 : 0xED0018));
    }
    if(ssid) label_set_text(view->ssid_label, ssid);
}

struct WifiInfoView {
    Widget* base;
    // The one child that changes after creation, so the one that is kept.
    Label* ip_label;
};

namespace {

// The front variant is finished and returned inside the first branch; everything after it builds
// the back. Both start with "none" as the address until wifi_info_view_set_address is called.
WifiInfoView* info_view_alloc(Widget* parent, bool back) {
    rova_check(parent);
    auto* view = new WifiInfoView{};
    view->base = widget_alloc(parent);
    Widget* base = view->base;
    const Color white = settings_color(0xFFFFFF);
    if(!back) {
        widget_set_size(base, LV_PCT(100), LV_PCT(100));
        row_layout(base, 0);
        FlexBox* col = column(base, 0);
        Widget* col_base = flex_box_get_base(col);
        // Growing the text column moves the arrow image to the right edge.
        lv_obj_set_flex_grow(&col_base->base, 1);
        settings_label_alloc(col_base, SETTINGS_FONT_REGULAR_5, white, "IP address ");
        view->ip_label = settings_label_alloc(col_base, SETTINGS_FONT_REGULAR_5, white, "none");
        Image* arrow = image_alloc(base);
        image_set_source(arrow, BackArrow);
        widget_set_padding(image_get_base(arrow), 2, 2, 2, 2);
        return view;
    }
    widget_set_width(base, LV_PCT(100));
    widget_set_height_content(base);
    lv_obj_set_flex_flow(&base->base, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_flex_align(&base->base, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START);
    lv_obj_set_style_pad_row(&base->base, 4, 0);
    widget_set_padding(base, 2, 2, 0, 0);
    // A row of its own, sized to its content, keeps the caption and the value side by side inside
    // the outer column.
    Widget* line = widget_alloc(base);
    widget_set_size_content(line);
    row_layout(line, 0);
    settings_label_alloc(line, SETTINGS_FONT_REGULAR_7, white, "IP address ");
    view->ip_label = settings_label_alloc(line, SETTINGS_FONT_REGULAR_7, settings_color(0x888888), "none");
    // Drawn to look like a button, but no input handler is attached to it here.
    Widget* button = widget_alloc(base);
    widget_set_size(button, LV_PCT(100), 15);
    widget_set_background_color(button, white);
    lv_obj_set_style_radius(&button->base, 4, 0);
    widget_set_padding(button, 3, 3, 0, 0);
    row_layout(button, 4);
    // U+25B6, a right-pointing triangle, is drawn as text, so the font has to contain that glyph.
    Label* arrow = settings_label_alloc(button, SETTINGS_FONT_REGULAR_9, settings_color(0x000000), "\u25B6");
    widget_set_padding(label_get_base(arrow), 3, 0, 0, 0);
    settings_label_alloc(button, SETTINGS_FONT_REGULAR_9, settings_color(0x000000), "Back");
    return view;
}

} // namespace

WifiInfoView* wifi_info_view_front_alloc(Widget* parent) {
    return info_view_alloc(parent, false);
}

WifiInfoView* wifi_info_view_back_alloc(Widget* parent) {
    return info_view_alloc(parent, true);
}

void wifi_info_view_free(WifiInfoView* view) {
    rova_check(view);
    widget_free(view->base);
    delete view;
}

// The address must not be null even when offline, because the check runs before connected is
// looked at. With connected false the address is ignored and "none" is shown.
void wifi_info_view_set_address(WifiInfoView* view, bool connected, const char* address) {
    rova_check(view && address);
    label_set_text(view->ip_label, connected ? address : "none");
}

struct WifiNotConnectedView {
    Widget* base;
};

// Splits the screen in a row: icon and hint in the left half, the QR code at the right edge. Its
// content is fixed, so the view has no setters and keeps only base.
WifiNotConnectedView* wifi_not_connected_view_alloc(Widget* parent) {
    rova_check(parent);
    auto* view = new WifiNotConnectedView{};
    view->base = widget_alloc(parent);
    Widget* base = view->base;
    widget_set_size(base, LV_PCT(100), LV_PCT(100));
    widget_set_background_color(base, settings_color(0x000000));
    lv_obj_set_flex_flow(&base->base, LV_FLEX_FLOW_ROW);
    // Space-between puts the two children at opposite edges, so whatever width is left falls
    // between the text and the code.
    lv_obj_set_flex_align(&base->base, LV_FLEX_ALIGN_SPACE_BETWEEN, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    widget_set_padding(base, 2, 4, 4, 4);
    Widget* left = widget_alloc(base);
    widget_set_size(left, LV_PCT(50), LV_PCT(100));
    lv_obj_set_flex_flow(&left->base, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_style_pad_row(&left->base, 4, 0);
    Image* icon = image_alloc(left);
    image_set_source(icon, WifiBack12);
    widget_set_padding(image_get_base(icon), 2, 2, 2, 2);
    image_set_recolor(icon, settings_color(0xFFFFFF));
    Label* hint =
        settings_label_alloc(left, nullptr, settings_color(0xFFFFFF), "Connect to\nWi-Fi via PC\nor VEXA App");
    // Brings the lines of the hint one pixel closer together; its two line breaks make at least
    // three lines.
    label_set_line_spacing(hint, -1);
    // Wrapping needs a width to wrap at: here it is the left half, so a line too long for it
    // breaks instead of running under the QR code.
    widget_set_width(label_get_base(hint), LV_PCT(100));
    label_set_long_content_mode(hint, LabelLongContentModeWrap);
    QRCode* qr = qr_code_alloc(base);
    qr_code_set_size(qr, 66);
    qr_code_set_data(qr, HelpAddress);
    return view;
}

void wifi_not_connected_view_free(WifiNotConnectedView* view) {
    rova_check(view);
    widget_free(view->base);
    delete view;
}
