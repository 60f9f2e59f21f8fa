/*
 * Creates, resets and frees a descriptor together with the five strings it owns. Reset empties the
 * strings in place, so pointers to them stay usable until the descriptor is freed.
 */
#include "settings_helpers/settings_app_descriptor.h"

#include <initializer_list>

SettingsAppDescriptor* settings_app_descriptor_alloc(void) {
    return new SettingsAppDescriptor{
        rova_string_alloc(), rova_string_alloc(), rova_string_alloc(), rova_string_alloc(), rova_string_alloc(), true,
    };
}

void settings_app_descriptor_reset(SettingsAppDescriptor* descriptor) {
    rova_check(descriptor);
    // A new string field must be added to this list, to the one in free and to alloc.
    for(RovaString* text : {descriptor->front_title, descriptor->back_title, descriptor->menu_extra,
                            descriptor->front_icon, descriptor->back_icon}) {
        rova_string_reset(text);
    }
    descriptor->display_in_menu = true;
}

void settings_app_descriptor_free(SettingsAppDescriptor* descriptor) {
    rova_check(descriptor);
    for(RovaString* text : {descriptor->front_title, descriptor->back_title, descriptor->menu_extra,
                            descriptor->front_icon, descriptor->back_icon}) {
        rova_string_free(text);
    }
    // Comes last, since the strings are reached through the descriptor.
    delete descriptor;
}
