// A descriptor reused between settings applications keeps nothing of the
// previous one.
#include "settings_helpers/settings_app_descriptor.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace {

void expect_fresh(const SettingsAppDescriptor* descriptor) {
    for(const RovaString* text : {descriptor->front_title, descriptor->back_title, descriptor->menu_extra,
                                  descriptor->front_icon, descriptor->back_icon}) {
        EXPECT_TRUE(rova_string_empty(text));
    }
    EXPECT_TRUE(descriptor->display_in_menu);
}

TEST(SettingsAppDescriptor, ResetLeavesNoTraceOfTheLastApplication) {
    SettingsAppDescriptor* descriptor = settings_app_descriptor_alloc();
    expect_fresh(descriptor);

    rova_string_set_str(descriptor->front_title, "Wi-Fi");
    rova_string_set_str(descriptor->back_title, "Wireless network");
    rova_string_set_str(descriptor->menu_extra, "NEW");
    rova_string_set_str(descriptor->front_icon, "/ext/apps_assets/wifi/front.image");
    rova_string_set_str(descriptor->back_icon, "/ext/apps_assets/wifi/back.image");
    descriptor->display_in_menu = false;

    settings_app_descriptor_reset(descriptor);
    expect_fresh(descriptor);
    settings_app_descriptor_free(descriptor);
}

} // namespace
