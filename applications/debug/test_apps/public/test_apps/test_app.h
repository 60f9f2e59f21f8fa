// The frame the test apps share: an event loop on the app thread, a queue
// of the keys the app's Main-layer callback takes, and the loader's stop
// request. Keys arrive on the "Gui" thread with the GUI lock held; the app
// thread may wait for that lock, so a full queue drops the key.
#pragma once

#include "gui/gui.h"
#include "rova/rova.h"

#include <stddef.h>

struct TestApp;

// The front display's labels: the theme gives it no font of its own, and
// the line fits its 72 x 16 pixels in this one.
#define TEST_APP_FRONT_FONT "/ext/apps_assets/shared/fonts/vexa_regular_5.font"

// "Gui" thread: true when the app takes the key (it is then queued).
typedef bool (*TestAppKeyFilter)(const InputEvent* event, void* context);
// App thread.
typedef void (*TestAppKeyHandler)(const InputEvent* event, void* context);

struct TestApp {
    const char* tag;
    RovaEventLoop* event_loop;
    RovaMessageQueue* input_queue;
    Gui* gui;
    TestAppKeyFilter filter;
    TestAppKeyHandler handler;
    void* context;
};

void test_app_init(TestApp* app, const char* tag, TestAppKeyFilter filter, TestAppKeyHandler handler, void* context);
// Runs the loop until test_app_stop or the loader's stop request.
void test_app_run(TestApp* app);
// The same with `redraw` called at once and then every `period_ms`.
void test_app_run_redrawing(TestApp* app, RovaEventLoopTimerCallback redraw, void* context, uint32_t period_ms);
// App thread.
void test_app_stop(TestApp* app);
void test_app_deinit(TestApp* app);

bool test_app_is_short(const InputEvent* event, InputKey key);

// The display tests' keys: Short Ok or Start, Up, Down and Back.
bool test_app_is_pattern_key(const InputEvent* event);
// Ok or Start: the next pattern; Up and Down: the previous and next colour,
// both wrapping. False for Back, which ends the test.
bool test_app_step_pattern(const InputEvent* event, size_t* pattern, size_t pattern_count, size_t* color,
                           size_t color_count);
