// Twin widgets of the settings apps' scenes.
#include "settings_app/settings_app_views.h"

#include <initializer_list>

namespace {

// Builds, updates and frees the widget twins that scenes show on both displays: status views,
// submenus, dialogs and text labels, with element 0 in the front scene window and element 1 in the
// back one. The pair functions take the GUI lock themselves. The charge wait builds on a status
// pair: power events are posted from the service's thread to the app's queue, and
// settings_charge_wait_event then acts on them, swapping the look or leaving the scene.
void set_status(StatusView* view, const char* icon, bool animated, const char* text, const char* auxiliary) {
    status_view_set_icon(view, icon, animated);
    status_view_set_primary_text(view, text);
    status_view_set_auxiliary_text(view, auxiliary);
}

} // namespace

Color settings_color(uint32_t rgb) {
    // The lowest byte goes first: 0x112233 becomes {0x33, 0x22, 0x11, 0xFF}, the last member being
    // a constant 0xFF.
    return Color{static_cast<uint8_t>(rgb & 0xFF), static_cast<uint8_t>((rgb >> 8) & 0xFF),
                 static_cast<uint8_t>((rgb >> 16) & 0xFF), 0xFF};
}

void settings_status_pair_alloc(SettingsApp* app, SettingsStatusPair* pair, const SettingsStatusLook* look) {
    gui_lock(app->gui);
    pair->views[0] = status_view_alloc(app->front_scene_window);
    pair->views[1] = status_view_alloc(app->back_scene_window);
    gui_unlock(app->gui);
    // Called after the unlock, as settings_status_pair_set takes the GUI lock on its own.
    settings_status_pair_set(app, pair, look);
}

void settings_status_pair_set(SettingsApp* app, SettingsStatusPair* pair, const SettingsStatusLook* look) {
    gui_lock(app->gui);
    set_status(pair->views[0], look->front_icon, look->front_is_animated, look->front_text, nullptr);
    set_status(pair->views[1], look->back_icon, look->back_is_animated, look->back_text, look->back_auxiliary_text);
    gui_unlock(app->gui);
}

void settings_status_pair_alloc_spinner(SettingsApp* app, SettingsStatusPair* pair, const char* text) {
    const SettingsStatusLook look = {SETTINGS_SPINNER_FRONT, true, text, SETTINGS_SPINNER_BACK, true, text, nullptr};
    settings_status_pair_alloc(app, pair, &look);
}

void settings_status_pair_free(SettingsApp* app, SettingsStatusPair* pair) {
    gui_lock(app->gui);
    // Taken by reference so that the array element itself becomes null, which lets a second free
    // pass over it.
    for(StatusView*& view : pair->views) {
        if(view) status_view_free(view);
        view = nullptr;
    }
    gui_unlock(app->gui);
}

namespace {

// The power service's thread: only posts.
void charge_wait_power_event(const void* message, void* context) {
    auto* wait = static_cast<SettingsChargeWait*>(context);
    const uint8_t type = static_cast<const PowerEvent*>(message)->type;
    // Both posts need an app whose event_size is four, as settings_app_post_event checks. On a
    // full queue the event is dropped after a short wait and the service's thread goes on.
    if(type == PowerEventChargeAmountUpdate) settings_app_post_event(wait->app, wait->look->charge_event);
    if(type == PowerEventUsbConnectionStateUpdate) settings_app_post_event(wait->app, wait->look->usb_event);
}

const SettingsStatusLook& charge_wait_current_look(SettingsChargeWait* wait) {
    // The first look is for USB connected, the second for disconnected. The state is asked anew
    // each time rather than taken from the event, so an event handled late still shows the present
    // state.
    return wait->look->looks[power_is_usb_connected(wait->power) ? 0 : 1];
}

} // namespace

void settings_charge_wait_show(SettingsApp* app, SettingsChargeWait* wait, const SettingsChargeWaitLook* look,
                               Power* power, Updater* updater) {
    rova_check(app && wait && look && power && updater);
    wait->app = app;
    wait->look = look;
    wait->power = power;
    wait->updater = updater;
    // The fields are set first, since the callback may run as soon as it is subscribed. It only
    // posts, so the status pair can follow: the app thread handles the post after this function
    // has returned.
    wait->power_event_subscription = rova_pubsub_subscribe(power_get_pubsub(power), charge_wait_power_event, wait);
    settings_status_pair_alloc(app, &wait->status, &charge_wait_current_look(wait));
}

void settings_charge_wait_hide(SettingsChargeWait* wait) {
    // Unsubscribing comes first, so that no new power events are posted for views that are being
    // freed.
    rova_pubsub_unsubscribe(power_get_pubsub(wait->power), wait->power_event_subscription);
    wait->power_event_subscription = nullptr;
    settings_status_pair_free(wait->app, &wait->status);
}

bool settings_charge_wait_event(SettingsChargeWait* wait, const SceneManagerEvent* event) {
    if(event->type != SceneManagerEventTypeCustom) return false;
    if(event->event == wait->look->charge_event) {
        // While the updater still reports a low battery the event is consumed and the scene stays;
        // with another status the wait ends by going back one scene.
        if(updater_get_allowance_status(wait->updater) != UpdaterStatusBatteryLow)
            scene_manager_previous_scene(wait->app->scene_manager);
        return true;
    }
    if(event->event == wait->look->usb_event) {
        settings_status_pair_set(wait->app, &wait->status, &charge_wait_current_look(wait));
        return true;
    }
    return false;
}

void settings_menu_pair_alloc(SettingsApp* app, SettingsMenuPair* pair, const SettingsMenuItem* items, size_t count,
                              SubmenuItemCallback callback, void* context, bool callback_on_back) {
    gui_lock(app->gui);
    pair->menus[0] = submenu_alloc(app->front_scene_window);
    pair->menus[1] = submenu_alloc(app->back_scene_window);
    for(size_t side = 0; side < 2; side++) {
        // Exactly one side gets the callback, so a choice is reported once: with callback_on_back
        // true the comparison holds for side 1, with false for side 0.
        const bool with_callback = (side == 1) == callback_on_back;
        for(size_t i = 0; i < count; i++)
            submenu_add_item(pair->menus[side], items[i].text, items[i].auxiliary_text, items[i].index,
                             with_callback ? callback : nullptr, with_callback ? context : nullptr);
        widget_set_scrollbar_enabled(submenu_get_base(pair->menus[side]), true);
    }
    gui_unlock(app->gui);
}

void settings_menu_pair_select(SettingsApp* app, SettingsMenuPair* pair, uint32_t index) {
    gui_lock(app->gui);
    for(Submenu* menu : pair->menus)
        submenu_set_selected_item_index(menu, index);
    gui_unlock(app->gui);
}

void settings_menu_pair_free(SettingsApp* app, SettingsMenuPair* pair) {
    gui_lock(app->gui);
    for(Submenu*& menu : pair->menus) {
        if(menu) submenu_free(menu);
        menu = nullptr;
    }
    gui_unlock(app->gui);
}

void settings_dialog_pair_alloc(SettingsApp* app, SettingsDialogPair* pair, const SettingsDialogLook* look,
                                DialogCallback callback, void* context) {
    gui_lock(app->gui);
    pair->dialogs[0] = dialog_alloc(app->front_scene_window);
    pair->dialogs[1] = dialog_alloc(app->back_scene_window);
    Dialog* front = pair->dialogs[0];
    Dialog* back = pair->dialogs[1];
    if(look->front_icon) dialog_set_icon(front, look->front_icon);
    dialog_set_text(front, look->front_text);
    dialog_set_options(front, look->options[0], look->options[1]);
    dialog_set_option_colors(front, look->front_colors[0], look->front_colors[1]);
    // Only the front dialog has the callback, so one answer gives one call although both dialogs
    // show the options.
    dialog_set_callback(front, callback, context);
    dialog_set_text(back, look->back_text);
    if(look->back_sub_text) dialog_set_text_sub(back, look->back_sub_text);
    dialog_set_options(back, look->options[0], look->options[1]);
    // A negative value leaves each dialog its own initial selection; the check also keeps the cast
    // from turning -1 into 255.
    if(look->selected >= 0) {
        dialog_select_option(front, static_cast<uint8_t>(look->selected));
        dialog_select_option(back, static_cast<uint8_t>(look->selected));
    }
    gui_unlock(app->gui);
}

void settings_dialog_pair_free(SettingsApp* app, SettingsDialogPair* pair) {
    gui_lock(app->gui);
    for(Dialog*& dialog : pair->dialogs) {
        if(dialog) dialog_free(dialog);
        dialog = nullptr;
    }
    gui_unlock(app->gui);
}

void settings_text_pair_alloc(SettingsApp* app, SettingsTextPair* pair, const char* front_font, const char* back_font) {
    Widget* windows[] = {app->front_scene_window, app->back_scene_window};
    const char* fonts[] = {front_font, back_font};
    gui_lock(app->gui);
    for(int i = 0; i < 2; i++) {
        // The scrollbar belongs to the shared scene window, not to the label, so
        // settings_text_pair_free has to switch it off again for the next scene.
        widget_set_scrollbar_enabled(windows[i], true);
        pair->labels[i] = label_alloc(windows[i]);
        if(fonts[i]) label_set_font(pair->labels[i], fonts[i]);
        label_set_inline_text_color_formatting(pair->labels[i], true);
    }
    gui_unlock(app->gui);
}

void settings_text_pair_set(SettingsApp* app, SettingsTextPair* pair, const char* text) {
    gui_lock(app->gui);
    for(Label* label : pair->labels)
        label_set_text(label, text);
    gui_unlock(app->gui);
}

void settings_text_pair_free(SettingsApp* app, SettingsTextPair* pair) {
    gui_lock(app->gui);
    widget_set_scrollbar_enabled(app->front_scene_window, false);
    widget_set_scrollbar_enabled(app->back_scene_window, false);
    for(Label*& label : pair->labels) {
        if(label) label_free(label);
        label = nullptr;
    }
    // The next scene in these windows starts at their top, not where this
    // text was scrolled to.
    for(Widget* window : {app->front_scene_window, app->back_scene_window})
        lv_obj_scroll_to(&window->base, 0, 0, LV_ANIM_OFF);
    gui_unlock(app->gui);
}

Label* settings_label_alloc(Widget* parent, const char* font, Color color, const char* text) {
    // Unlike the pair functions, this takes no GUI lock, so the caller must hold it around the
    // call.
    Label* label = label_alloc(parent);
    if(font) label_set_font(label, font);
    label_set_text_color(label, color);
    label_set_text(label, text);
    widget_set_size_content(label_get_base(label));
    return label;
}
