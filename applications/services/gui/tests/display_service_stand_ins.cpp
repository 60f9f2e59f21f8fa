// The front and back display services as the GUI sees them: what it hands
// over is recorded, nothing is shown.
#include "gui/testing/display_service_stand_ins.h"

#include "back_display/back_display.h"
#include "front_display/front_display.h"

#include <cstring>

namespace display_stand_ins {

// Each draw call copies the frame, keeps its source address and raises a count in one process-wide
// Frames object that tests read through frames(). Because the pixels are copied under the mutex, a
// test can inspect them while the GUI draws the next frame into its own buffer.
Frames& frames() {
    static Frames all;
    return all;
}

// Two equal samples 100 ms apart count as rest. Starting from -1, which no real count equals,
// forces at least one wait.
int front_frames_at_rest() {
    int count = -1;
    for(int i = 0; i < 50; i++) {
        if(frames().front_count == count) return count;
        count = frames().front_count;
        rova_delay_ms(100);
    }
    return -1;
}

} // namespace display_stand_ins

using display_stand_ins::frames;

extern "C" void front_display_draw(FrontDisplaySrv*, const uint8_t* frame_buffer) {
    rova_check(frame_buffer);
    std::lock_guard lock(frames().mutex);
    frames().front.assign(frame_buffer, frame_buffer + FRONT_DISPLAY_FRAME_SIZE);
    frames().front_pointer = frame_buffer;
    frames().front_count++;
}

extern "C" void back_display_draw(BackDisplaySrv*, const uint8_t* data) {
    rova_check(data);
    std::lock_guard lock(frames().mutex);
    frames().back.assign(data, data + BACK_DISPLAY_WIDTH * BACK_DISPLAY_HEIGHT);
    frames().back_pointer = data;
    frames().back_count++;
}

extern "C" uint32_t back_display_get_width(void) {
    return BACK_DISPLAY_WIDTH;
}

extern "C" uint32_t back_display_get_height(void) {
    return BACK_DISPLAY_HEIGHT;
}
