// The record "gui" over the test's displays: one service object per
// process, of which only the displays are used.
#include "gui/testing/gui_record_stand_in.h"

#include "../gui_internal.h"

#include "rova/rova.h"

namespace gui_test {

void publish_gui_displays(lv_display_t* front, uint8_t* front_buffer, lv_display_t* back, uint8_t* back_buffer) {
    static Gui gui{};
    gui.displays[GuiDisplayIdFront] = {front, front_buffer, nullptr};
    gui.displays[GuiDisplayIdBack] = {back, back_buffer, nullptr};
    if(!rova_record_exists(RECORD_GUI)) rova_record_create(RECORD_GUI, &gui);
}

} // namespace gui_test
