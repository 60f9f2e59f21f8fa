/*
 * Builds the two views of the account app, a card with the linked account's email and a row that
 * shows either a spinner or a PIN with its countdown. Each has a front and a back look: the public
 * alloc functions only pass a flag to one shared builder, which lays out the widgets and keeps the
 * few that change later. The setters work on those kept widgets and need not know which look was
 * built. A new view starts with an empty email or with the spinner, until the first set_state
 * call.
 */
#include "account_views.h"

#include "settings_app/settings_app_views.h"

#include "gui_modules/anim_player.h"
#include "gui_modules/flex_box.h"
#include "gui_modules/image.h"
#include "gui_modules/label.h"

// The web page where the user enters the PIN.
#define ACCOUNT_LINK_HOST "my.ovrelta.com"

namespace {

constexpr const char* AccountFrontOk = "/ext/apps_assets/account_settings/images/account_front_ok_8x8.image";
constexpr const char* AccountBack = "/ext/apps_assets/account_settings/images/account_back_11x11.image";
constexpr const char* LockFront = "/ext/apps_assets/account_settings/images/lock_front_12x12.image";
constexpr const char* LockBack = "/ext/apps_assets/account_settings/images/lock_back_11x11.image";
constexpr const char* SuperscriptFont = "/ext/apps_assets/shared/fonts/vexa_superscript_7.font";

// Makes a flex box that is as large as its content, with items packed at the start and centred
// across the flow. Callers that need another alignment set it again afterwards.
FlexBox* box(Widget* parent, FlexBoxFlow flow, int32_t gap) {
    FlexBox* b = flex_box_alloc(parent);
    flex_box_set_flow(b, flow);
    flex_box_set_align(b, FlexBoxAlignStart, FlexBoxAlignCenter);
    flex_box_set_spacing(b, gap);
    widget_set_size_content(flex_box_get_base(b));
    return b;
}

Image* picture(Widget* parent, const char* path) {
    Image* image = image_alloc(parent);
    image_set_source(image, path);
    return image;
}

} // namespace

// base is the root of the view; only the email label is kept besides it, because the other parts
// stay as built.
struct AccountInfoView {
    Widget* base;
    Label* email_label;
};

namespace {

// Builds one row for both looks: person icon, a column with "Connected" above the email, and a ">"
// at the end. The back look is a white rounded card with dark text, the front look fills its
// parent and writes in white.
AccountInfoView* info_view_alloc(Widget* parent, bool back) {
    rova_check(parent);
    auto* view = new AccountInfoView{};
    view->base = widget_alloc(parent);
    Widget* base = view->base;
    const Color text = back ? settings_color(0x000000) : settings_color(0xFFFFFF);
    if(back) {
        widget_set_size(base, LV_PCT(95), LV_PCT(50));
        widget_set_pos(base, 2, 2);
        widget_set_background_color(base, settings_color(0xFFFFFF));
        lv_obj_set_style_radius(&base->base, 5, 0);
        widget_set_padding(base, 5, 5, 5, 5);
    } else {
        widget_set_size(base, LV_PCT(100), LV_PCT(100));
    }
    lv_obj_set_flex_flow(&base->base, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(&base->base, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_set_style_pad_column(&base->base, back ? 6 : 2, 0);
    Image* person = picture(base, back ? AccountBack : AccountFrontOk);
    // The back's person is drawn light for the dark menu: dark on the card.
    if(back) image_set_recolor(person, text);
    FlexBox* column = box(base, FlexBoxFlowColumn, back ? 2 : 0);
    flex_box_set_align(column, FlexBoxAlignStart, FlexBoxAlignStart);
    // The column takes the width left over in the row, which pushes the ">" to the far edge.
    lv_obj_set_flex_grow(&flex_box_get_base(column)->base, 1);
    settings_label_alloc(flex_box_get_base(column), nullptr, back ? text : settings_color(0x22C55E), "Connected");
    view->email_label = settings_label_alloc(flex_box_get_base(column), nullptr, text, "");
    // The label is tied to the column's width, so an email that is too long scrolls within it
    // instead of widening the row.
    widget_set_width(label_get_base(view->email_label), LV_PCT(100));
    label_set_long_content_mode(view->email_label, LabelLongContentModeScroll);
    settings_label_alloc(base, nullptr, text, ">");
    return view;
}

} // namespace

AccountInfoView* account_info_view_front_alloc(Widget* parent) {
    return info_view_alloc(parent, false);
}

AccountInfoView* account_info_view_back_alloc(Widget* parent) {
    return info_view_alloc(parent, true);
}

// Frees the widget tree through its root and then the struct; the view must not be used
// afterwards.
void account_info_view_free(AccountInfoView* view) {
    rova_check(view);
    widget_free(view->base);
    delete view;
}

// A null email stops the system; pass an empty string to show none.
void account_info_view_set_state(AccountInfoView* view, const char* email) {
    rova_check(view && email);
    label_set_text(view->email_label, email);
}

// The spinner and the pair of code label and countdown take turns: link_pin_view_set_state shows
// one side and hides the other.
struct LinkPinView {
    Widget* base;
    Label* code_label;
    AnimPlayer* loading_spinner;
    Countdown* code_timer;
};

namespace {

// Builds lock, spinner, code and countdown in one row. On the front the base itself is that row;
// on the back the base is a column, with the row in a box of its own and the hint below it.
LinkPinView* link_pin_view_alloc(Widget* parent, bool back) {
    rova_check(parent);
    auto* view = new LinkPinView{};
    view->base = widget_alloc(parent);
    Widget* base = view->base;
    widget_set_size(base, LV_PCT(100), LV_PCT(100));
    // row is where the shared items go. It is the base unless the back look replaces it with the
    // inner box below.
    Widget* row = base;
    if(back) {
        lv_obj_set_flex_flow(&base->base, LV_FLEX_FLOW_COLUMN);
        lv_obj_set_flex_align(&base->base, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
        lv_obj_set_style_pad_row(&base->base, 5, 0);
        FlexBox* line = box(base, FlexBoxFlowRow, 4);
        // Replaces the centring set by box, so items of different heights line up at their lower
        // edge.
        flex_box_set_align(line, FlexBoxAlignStart, FlexBoxAlignEnd);
        row = flex_box_get_base(line);
    } else {
        lv_obj_set_flex_flow(&base->base, LV_FLEX_FLOW_ROW);
        lv_obj_set_flex_align(&base->base, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
        lv_obj_set_style_pad_column(&base->base, 2, 0);
    }
    Image* lock = picture(row, back ? LockBack : LockFront);
    if(back) widget_set_padding(image_get_base(lock), 0, 0, 0, 4);
    view->loading_spinner = anim_player_alloc(row);
    anim_player_set_source(view->loading_spinner, SETTINGS_SPINNER_FRONT);
    if(back) widget_set_padding(anim_player_get_base(view->loading_spinner), 0, 0, 0, 2);
    view->code_label = settings_label_alloc(row, SETTINGS_FONT_BOLD_10, settings_color(0xFFFFFF), "");
    // Code and countdown start hidden and the spinner visible, which is the same picture that a
    // NULL pin gives in link_pin_view_set_state.
    widget_set_visible(label_get_base(view->code_label), false);
    view->code_timer = countdown_alloc(row);
    countdown_set_text_color(view->code_timer, settings_color(0xA0A0A0));
    countdown_set_text_font(view->code_timer, back ? SETTINGS_FONT_REGULAR_7 : SuperscriptFont);
    Widget* timer = countdown_get_base(view->code_timer);
    widget_set_visible(timer, false);
    if(!back) {
        // On the front the countdown is taken out of the row and pinned to the bottom right
        // corner, one pixel lower, so it takes no room from the code beside it.
        widget_set_ignore_layout(timer, true);
        widget_set_align(timer, AlignBottomRight);
        widget_set_pos_y(timer, 1);
    } else {
        // The host name is joined to the text as a string literal at compile time, so
        // ACCOUNT_LINK_HOST must stay a literal.
        Label* hint = settings_label_alloc(base, SETTINGS_FONT_REGULAR_7, settings_color(0x888888),
                                           "Enter this code on\n" ACCOUNT_LINK_HOST);
        (void)hint;
    }
    return view;
}

} // namespace

LinkPinView* link_pin_view_front_alloc(Widget* parent) {
    return link_pin_view_alloc(parent, false);
}

LinkPinView* link_pin_view_back_alloc(Widget* parent) {
    return link_pin_view_alloc(parent, true);
}

void link_pin_view_free(LinkPinView* view) {
    rova_check(view);
    widget_free(view->base);
    delete view;
}

// Switches between waiting and showing a PIN. It can be called again with a new PIN, which
// replaces the text and begins the countdown to the new end time; with NULL, valid_untill is
// ignored.
void link_pin_view_set_state(LinkPinView* view, const char* pin, time_t valid_untill) {
    rova_check(view);
    Widget* code = label_get_base(view->code_label);
    Widget* timer = countdown_get_base(view->code_timer);
    Widget* spinner = anim_player_get_base(view->loading_spinner);
    if(pin) {
        widget_set_visible(spinner, false);
        label_set_text(view->code_label, pin);
        widget_set_visible(code, true);
        countdown_begin(view->code_timer, valid_untill, CountdownDirectionTimeLeft, CountdownShowHourWhenNonZero);
        widget_set_visible(timer, true);
    } else {
        widget_set_visible(code, false);
        // Clears the old PIN as well as hiding it, so the label does not keep a code that is no
        // longer shown.
        label_set_text(view->code_label, "");
        widget_set_visible(spinner, true);
        widget_set_visible(timer, false);
        // Without this the countdown would go on behind the spinner and could still call the
        // callback for the old PIN.
        countdown_stop(view->code_timer);
    }
}

// The countdown exists from the alloc on, so the callback can be set before the first PIN arrives.
void link_pin_view_set_callback(LinkPinView* view, CountdownCallback callback, void* context) {
    rova_check(view);
    countdown_set_callback(view->code_timer, callback, context);
}

// Leaves the code and the timer on screen as they are; only link_pin_view_set_state changes what
// is visible.
void link_pin_view_stop_countdown(LinkPinView* view) {
    rova_check(view);
    countdown_stop(view->code_timer);
}
