// The desktop over the real loader and GUI: the boot sequence, the app of
// each switch position, the queue of requests and its precedence, a failed
// start, the switch at Off and pinning. One desktop lives for the whole
// process (records exist once), so every case ends with the desktop idle.
#include "../desktop_internal.h"
#include "sysctl/sysctl.h"

#include "anim_file/testing/anim_builder.h"
#include "gui/testing/display_service_stand_ins.h"
#include "font_registry/font_registry.h"
#include "rova/testing/log_capture.h"
#include "quorrel/quorrel_tables.h"
#include "storage/testing/storage_test_support.h"
#include "rova/testing/test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct Start {
    std::string thread;
    std::string args;
    bool operator==(const Start&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Start& start) {
    return out << start.thread << "(" << start.args << ")";
}

std::mutex g_starts_mutex;
std::vector<Start> g_starts;

std::vector<Start> starts() {
    std::lock_guard<std::mutex> lock(g_starts_mutex);
    return g_starts;
}

void clear_starts() {
    std::lock_guard<std::mutex> lock(g_starts_mutex);
    g_starts.clear();
}

// Every test app: records its start, then runs until asked to end.
int32_t test_app(void* context) {
    RovaEventLoop* loop = rova_event_loop_alloc();
    {
        std::lock_guard<std::mutex> lock(g_starts_mutex);
        g_starts.push_back(
            {rova_thread_get_name(rova_thread_get_current_id()), context ? static_cast<const char*>(context) : "-"});
    }
    rova_event_loop_run(loop);
    rova_event_loop_free(loop);
    return 0;
}

constexpr auto Default = QuorrelInternalApplicationFlagDefault;
const QuorrelInternalApplication system_rows[] = {
    {test_app, "Power On", "power_on", 4096, Default},      {test_app, "Message", "message", 4096, Default},
    {test_app, "Soft Off", "soft_off", 4096, Default},      {test_app, "Apps", "apps_menu", 4096, Default},
    {test_app, "Settings", "settings_menu", 4096, Default},
};
const QuorrelInternalApplication main_rows[] = {
    {test_app, "Vexa", "vexa", 4096, Default},
    {test_app, "Other", "other", 4096, Default},
};

RovaState* g_switch = nullptr;

void set_switch(InputSwitchPosition position) {
    const uint8_t value = position;
    rova_state_set(g_switch, &value);
}

} // namespace

extern "C" {
const QuorrelInternalApplication* const QUORREL_SETTINGS_APPS = nullptr;
const size_t QUORREL_SETTINGS_APPS_COUNT = 0;
const QuorrelInternalApplication* const QUORREL_SYSTEM_APPS = system_rows;
const size_t QUORREL_SYSTEM_APPS_COUNT = std::size(system_rows);
const QuorrelInternalApplication* const QUORREL_DEBUG_APPS = nullptr;
const size_t QUORREL_DEBUG_APPS_COUNT = 0;
const QuorrelInternalApplication* const QUORREL_APPS = main_rows;
const size_t QUORREL_APPS_COUNT = std::size(main_rows);
const char* const QUORREL_AUTORUN_APP_NAME = "";

// The input service's switch state, played by the test.
RovaState* input_get_switch_pos(Input*) {
    return g_switch;
}
}

namespace {

// A slow wipe (1 frame a second), so that a started wipe is still visible
// when the test looks; both directions as their own sections.
std::vector<uint8_t> mask_animation() {
    anim_test::Spec spec;
    spec.width = 72;
    spec.height = 16;
    spec.format = AnimFileColorFormatBgra8888;
    spec.fps = 1;
    const anim_test::Bytes white(72 * 16 * 4, 0xFF);
    spec.frames = {{AnimFileFrameEncodingRaw, 4, white}};
    spec.sections = {{0, 3, 0, 0, "left_to_right"}, {0, 3, 0, 0, "right_to_left"}};
    return anim_test::build(spec);
}

class DesktopTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        static bool started = false;
        if(started) return;
        started = true;
        rova_log_set_level(RovaLogLevelDebug);

        static storage_test::StorageService* storage = new storage_test::StorageService();
        EXPECT_TRUE(storage_simply_mkpath(storage->storage(), "/ext/apps_assets/desktop/animations"));
        const std::vector<uint8_t> mask = mask_animation();
        EXPECT_TRUE(
            storage_simply_write_entire_file(storage->storage(), DESKTOP_OVERLAY_MASK_PATH, mask.data(), mask.size()));
        font_registry_startup();
        static int front_placeholder, back_placeholder, input_placeholder;
        rova_record_create("front_display", &front_placeholder);
        rova_record_create("back_display", &back_placeholder);
        rova_record_create(RECORD_INPUT_EVENTS, rova_pubsub_alloc());
        // The GUI reads its overlay switch at start.
        sysctl_on_system_start();
        start_service_thread("Gui", "gui", gui_srv);
        gui = static_cast<Gui*>(rova_record_open(RECORD_GUI));
        start_service_thread("LoaderSrv", "loader", loader_srv);
        loader = static_cast<Loader*>(rova_record_open(RECORD_LOADER));

        g_switch = rova_state_alloc(sizeof(uint8_t));
        set_switch(InputSwitchPositionVexa);
        rova_record_create(RECORD_INPUT, &input_placeholder);
        start_service_thread("DesktopSrv", "desktop", desktop_srv);
        desktop = static_cast<Desktop*>(rova_record_open(RECORD_DESKTOP));
        // Each case may run in a process of its own: all start after the boot.
        EXPECT_TRUE(wait_running("Vexa"));
    }

    void SetUp() override {
        ASSERT_TRUE(wait_idle());
    }

    // Nothing queued, the curtain lifted, an app running. (The loop's timers
    // belong to its thread; the cases wait for the app they expect.)
    static bool wait_idle() {
        return wait_for([] {
            gui_lock(gui);
            const bool shown = desktop_overlay_show_requested(desktop->overlay) ||
                               widget_is_visible(desktop->overlay->fade_out_widget);
            gui_unlock(gui);
            return !shown && rova_message_queue_get_count(desktop->start_queue) == 0 && running() != "";
        });
    }

    static std::string running() {
        RovaString* name = rova_string_alloc();
        std::string result = loader_get_application_name(loader, name) ? rova_string_get_cstr(name) : "";
        rova_string_free(name);
        return result;
    }

    // The loader names an app before its thread has recorded its start.
    static bool wait_running(const std::string& thread) {
        return wait_for([&] {
                   const std::vector<Start> seen = starts();
                   return running() == thread && !seen.empty() && seen.back().thread == thread;
               }) &&
               wait_idle();
    }

    static size_t count(const std::string& text, const std::string& what) {
        size_t n = 0;
        for(size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            n++;
        return n;
    }

    // A default request starts a transition whose overlay show waits for
    // the GUI lock the test holds, so whatever the test queues meanwhile is
    // taken in one go, against that default request.
    static void while_desktop_held(const std::function<void()>& body) {
        gui_lock(gui);
        put_request("vexa", true);
        EXPECT_TRUE(wait_for([] { return rova_message_queue_get_count(desktop->start_queue) == 0; }));
        body();
        gui_unlock(gui);
    }

    static void put_request(const char* name, bool is_default) {
        auto* request = new DesktopStartRequest{name, "", is_default, false};
        ASSERT_EQ(rova_message_queue_put(desktop->start_queue, &request, 0), RovaStatusOk);
    }

    static inline Gui* gui = nullptr;
    static inline Loader* loader = nullptr;
    static inline Desktop* desktop = nullptr;
};

// The boot as the device does it: the power-on app runs, the first position
// arrives, and the desktop stops the startup app and starts the position's
// app under one fade.
TEST_F(DesktopTest, BootRunsThePowerOnAppThenTheAppOfThePosition) {
    ASSERT_TRUE(wait_running("Vexa"));
    EXPECT_EQ(starts(), (std::vector<Start>{{"Power On", "-"}, {"Vexa", "-"}}));
}

TEST_F(DesktopTest, EveryPositionStartsItsDefaultApp) {
    struct Row {
        InputSwitchPosition position;
        Start start;
    };
    const Row rows[] = {
        {InputSwitchPositionStatus, {"Vexa", "custom"}}, {InputSwitchPositionOff, {"Soft Off", "-"}},
        {InputSwitchPositionApps, {"Apps", "-"}},        {InputSwitchPositionSettings, {"Settings", "-"}},
        {InputSwitchPositionVexa, {"Vexa", "-"}},
    };
    for(const Row& row : rows) {
        SCOPED_TRACE(row.position);
        clear_starts();
        set_switch(row.position);
        ASSERT_TRUE(wait_for([&] { return starts().size() == 1; }));
        ASSERT_TRUE(wait_running(row.start.thread));
        EXPECT_EQ(starts(), std::vector<Start>{row.start});
    }
}

TEST_F(DesktopTest, QuickMovesMakeOneTransitionToTheLastPosition) {
    LogCapture log;
    clear_starts();
    set_switch(InputSwitchPositionStatus);
    set_switch(InputSwitchPositionApps);
    set_switch(InputSwitchPositionSettings);
    ASSERT_TRUE(wait_running("Settings"));
    EXPECT_EQ(starts(), (std::vector<Start>{{"Settings", "-"}}));
    EXPECT_EQ(count(log.text(), "Switch interaction started"), 1u);
    EXPECT_EQ(count(log.text(), "Switch interaction finished"), 1u);

    // Back up to Vexa: the wipe runs right to left and is visible until done.
    set_switch(InputSwitchPositionVexa);
    ASSERT_TRUE(wait_running("Vexa"));
    gui_lock(gui);
    EXPECT_TRUE(widget_is_visible(anim_player_get_base(desktop->overlay->mask_anim)));
    gui_unlock(gui);
}

TEST_F(DesktopTest, OffEndsTheTransitionWithoutAWipe) {
    gui_lock(gui);
    widget_set_visible(anim_player_get_base(desktop->overlay->mask_anim), false);
    gui_unlock(gui);
    set_switch(InputSwitchPositionOff);
    ASSERT_TRUE(wait_running("Soft Off"));
    gui_lock(gui);
    EXPECT_FALSE(widget_is_visible(anim_player_get_base(desktop->overlay->mask_anim)));
    EXPECT_FALSE(widget_is_visible(desktop->overlay->fade_out_widget));
    gui_unlock(gui);
    set_switch(InputSwitchPositionVexa);
    ASSERT_TRUE(wait_running("Vexa"));
}

// A position the table has no row for (a co-processor's bad report) is
// ignored: nothing starts and the next real position works as before.
TEST_F(DesktopTest, APositionPastTheTableIsIgnored) {
    LogCapture log;
    clear_starts();
    set_switch(InputSwitchPosition(7));
    ASSERT_TRUE(wait_for([&] { return log.text().find("Ignoring switch position 7") != std::string::npos; }));
    rova_delay_ms(300); // past the settle and start timers
    EXPECT_TRUE(starts().empty());
    EXPECT_EQ(running(), "Vexa");

    set_switch(InputSwitchPositionApps);
    ASSERT_TRUE(wait_running("Apps"));
    set_switch(InputSwitchPositionVexa);
    ASSERT_TRUE(wait_running("Vexa"));
}

TEST_F(DesktopTest, ExplicitRequestsWinOverDefaultsAndTheNewestWins) {
    struct Row {
        const char* label;
        std::vector<std::pair<const char*, bool>> queued; // name, is_default
        const char* expected;                             // thread of the request carried out
    };
    const Row rows[] = {
        {"explicit replaces a current default", {{"soft_off", true}, {"other", false}}, "Other"},
        {"default dropped behind an explicit", {{"other", false}, {"soft_off", true}}, "Other"},
        {"newest explicit wins", {{"other", false}, {"apps_menu", false}}, "Apps"},
    };
    for(const Row& row : rows) {
        SCOPED_TRACE(row.label);
        clear_starts();
        while_desktop_held([&] {
            for(const auto& [name, is_default] : row.queued)
                put_request(name, is_default);
        });
        ASSERT_TRUE(wait_running(row.expected));
        EXPECT_EQ(starts(), (std::vector<Start>{{row.expected, "-"}}));
        ASSERT_TRUE(desktop_replace_current_app(desktop, "vexa", nullptr));
        ASSERT_TRUE(wait_running("Vexa"));
    }
}

TEST_F(DesktopTest, AWithdrawnRequestNeverStartsItsApp) {
    // Taken back before it started: the position's app comes instead.
    clear_starts();
    while_desktop_held([&] {
        ASSERT_TRUE(desktop_replace_current_app(desktop, "other", "timer"));
        ASSERT_TRUE(desktop_withdraw_request(desktop, "other", "timer"));
    });
    ASSERT_TRUE(wait_running("Vexa"));
    EXPECT_EQ(starts(), (std::vector<Start>{{"Vexa", "-"}}));

    // A withdrawal of another request leaves the waiting one alone, and
    // one that comes after the start changes nothing.
    clear_starts();
    while_desktop_held([&] {
        ASSERT_TRUE(desktop_replace_current_app(desktop, "other", "timer"));
        ASSERT_TRUE(desktop_withdraw_request(desktop, "other", "custom"));
    });
    ASSERT_TRUE(wait_running("Other"));
    ASSERT_TRUE(desktop_withdraw_request(desktop, "other", "timer"));
    ASSERT_TRUE(wait_for([] { return rova_message_queue_get_count(desktop->start_queue) == 0; }));
    rova_delay_ms(300); // past the start timer a change would set
    EXPECT_EQ(running(), "Other");
    EXPECT_EQ(starts(), (std::vector<Start>{{"Other", "timer"}}));
    ASSERT_TRUE(desktop_replace_current_app(desktop, "vexa", nullptr));
    ASSERT_TRUE(wait_running("Vexa"));
}

TEST_F(DesktopTest, AFourthQueuedRequestIsDroppedWithAWarning) {
    LogCapture log;
    clear_starts();
    std::vector<bool> accepted;
    while_desktop_held([&] {
        for(const char* name : {"other", "apps_menu", "settings_menu", "soft_off"})
            accepted.push_back(desktop_replace_current_app(desktop, name, nullptr));
    });
    EXPECT_EQ(accepted, (std::vector<bool>{true, true, true, false}));
    EXPECT_NE(log.text().find("Dropping request for app 'soft_off': queue full"), std::string::npos);
    ASSERT_TRUE(wait_running("Settings"));
    EXPECT_EQ(starts(), (std::vector<Start>{{"Settings", "-"}}));
    ASSERT_TRUE(desktop_replace_current_app(desktop, "vexa", nullptr));
    ASSERT_TRUE(wait_running("Vexa"));
}

TEST_F(DesktopTest, AFailedStartShowsTheErrorThroughTheMessageApp) {
    clear_starts();
    ASSERT_TRUE(desktop_replace_current_app(desktop, "no_such_app", "x"));
    ASSERT_TRUE(wait_running("Message"));
    EXPECT_EQ(starts(), (std::vector<Start>{{"Message", "App not found \"no_such_app\""}}));

    ASSERT_TRUE(desktop_replace_current_app(desktop, "vexa", nullptr));
    ASSERT_TRUE(wait_running("Vexa"));
}

TEST_F(DesktopTest, AnOpenAskedOfTheLoaderIsTheDesktopsRequest) {
    clear_starts();
    ASSERT_TRUE(loader_request_open(loader, "other", "from the shell"));
    ASSERT_TRUE(wait_running("Other"));
    EXPECT_EQ(starts(), (std::vector<Start>{{"Other", "from the shell"}}));

    ASSERT_TRUE(loader_request_open(loader, "vexa", nullptr));
    ASSERT_TRUE(wait_running("Vexa"));
}

TEST_F(DesktopTest, WhilePinnedTheSwitchIsIgnoredAndNotReplayed) {
    clear_starts();
    desktop_pin_current_app(desktop, true);
    set_switch(InputSwitchPositionApps);
    rova_delay_ms(300);
    desktop_pin_current_app(desktop, false);
    rova_delay_ms(300);
    EXPECT_EQ(running(), "Vexa");
    EXPECT_TRUE(starts().empty());

    // The desktop still thinks the switch is at Vexa: the next move counts.
    set_switch(InputSwitchPositionSettings);
    ASSERT_TRUE(wait_running("Settings"));
    set_switch(InputSwitchPositionVexa);
    ASSERT_TRUE(wait_running("Vexa"));
}

} // namespace
