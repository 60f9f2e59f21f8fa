// The record "gui" as widget tests need it without the service: LVGL
// displays and draw buffers of the test's own behind gui_display_get_* (the
// display mirror reads them). No thread, no layers, no input.
#pragma once

#include "gui/gui.h"

#include "lvgl/lvgl.h"

#include <cstdint>

namespace gui_test {

// Creates the record "gui" when it does not exist, and puts these displays
// behind it (NULL for one the test does not have), replacing those of an
// earlier call. The record stays until the test destroys it.
void publish_gui_displays(lv_display_t* front, uint8_t* front_buffer, lv_display_t* back = nullptr,
                          uint8_t* back_buffer = nullptr);

} // namespace gui_test
