// The about app: the device (name, serial number, hardware, addresses), the
// firmware (version, branch, commit, HTTP API version, build date, uptime),
// the compliance marks, and the open-source libraries of the build with
// their licences and a QR code of each home page.
#include "about_internal.h"

#include "settings_app/settings_app.h"
#include "settings_app/settings_app_views.h"
#include "settings_helpers/settings_app_descriptor.h"

#include "device_name/device_name.h"
#include "gui_modules/image.h"
#include "gui_modules/qr_code.h"
#include "sl_info/sl_info.h"
#include "version/version.h"
#include "web_server/web_server.h"

#include "rova_hal/rova_hal_version.h"

#include <cstdarg>
#include <initializer_list>
#include <cstdio>
#include <string>
#include <vector>

// Runs the about app as a set of scenes on the shared settings shell. about_entry either fills in
// a menu descriptor or builds the app, enters the main scene and runs the shell until the app
// ends. Menu items post their index as a custom event from the GUI thread; the scene's event
// function turns it into the next scene. A scene's enter function builds its views into that
// scene's data, and its exit function frees them. The last chosen entries live in About, so they
// outlast the scenes and restore the selection on return.
#define TAG "About"

// This declaration comes first so that the definition at the end gets C linkage and an unmangled
// name.
extern "C" int32_t about_entry(void* arg);

namespace {

constexpr const char* InfoFront = "/ext/apps_assets/shared/images/info_front_8x8.image";
constexpr const char* InfoBack = "/ext/apps_assets/shared/images/info_back_11x11.image";
constexpr const char* ComplianceUrl = "https://ovrelta.test/compliance";
// The display sizes are used only as text on the general page; no layout is computed from them.
constexpr int32_t FrontDisplayWidth = 72;
constexpr int32_t FrontDisplayHeight = 16;
constexpr int32_t BackDisplayWidth = 160;
constexpr int32_t BackDisplayHeight = 80;

// The values are indexes into about_scenes, and 1 to 4 are also the events of the main menu and
// the indexes of its location names. All three must keep the same order.
enum AboutSceneId : uint32_t {
    AboutSceneMain = 0,
    AboutSceneGeneral = 1,
    AboutSceneFirmware = 2,
    AboutSceneCompliance = 3,
    AboutSceneLibraries = 4,
    AboutSceneLibraryInfo = 5,
};

// The menus post values from 1 up, so 0 stays free for this event.
constexpr uint32_t AboutEventAboutToExit = 0; // no scene acts on it

struct About {
    SettingsApp shell;
    // The main menu entry last opened, as a scene id; 0 until one has been opened.
    uint32_t menu_index;
    // Counts from 0, while the events of the library menu count from 1.
    uint32_t license_lib_index;
};

// Used by both menu scenes, main and libraries; each has its own copy under its own scene id.
struct SceneMenu {
    SettingsMenuPair menu;
};

// Used by the general and the firmware scene.
struct SceneText {
    SettingsTextPair text;
};

struct SceneCompliance {
    SettingsStatusPair front; // the front view only
    // The root of the back view: the labels and the row of marks are its children.
    FlexLayout* column;
};

struct SceneLibraryInfo {
    StatusView* front_status_view;
    // The root of the back view, with the text column and the QR code inside.
    FlexLayout* info_flex;
};

About* of(void* context) {
    rova_check(context);
    return static_cast<About*>(context);
}

// The cast is unchecked: T must be the type whose size about_scenes gives for this id.
template <typename T> T* data(About* app, AboutSceneId id) {
    return static_cast<T*>(scene_manager_get_scene_data(app->shell.scene_manager, id));
}

// "Gui" thread: the item's index is the event.
void post_index(uint32_t index, void* context) {
    // Only posts to the shell's queue; the scene's event function does the work when the shell
    // delivers the event.
    settings_app_post_event(&of(context)->shell, index);
}

// ---- The texts

// "#" starts and ends the label's colour marks: a name's own are doubled.
std::string escape_marks(const char* text) {
    std::string out;
    for(const char* c = text; *c; ++c) {
        out += *c;
        // A device named "Desk #2" becomes "Desk ##2". With a single mark the label would take the
        // rest of the name for a colour.
        if(*c == '#') out += '#';
    }
    return out;
}

// Writes two lower-case digits a byte. A null separator joins them directly, and a break_after of
// 0 means no line break.
std::string hex_bytes(const uint8_t* bytes, size_t size, const char* separator, size_t break_after) {
    std::string out;
    // Two digits and the NUL.
    char byte[3];
    for(size_t i = 0; i < size; ++i) {
        if(i > 0 && separator) out += separator;
        snprintf(byte, sizeof(byte), "%02x", bytes[i]);
        out += byte;
        // The break comes once, after byte number break_after, and only if more bytes follow: with
        // 9, twelve bytes give lines of 18 and 6 digits, while nine bytes give one line with no
        // empty line after it.
        if(break_after && i + 1 == break_after && i + 1 < size) out += '\n';
    }
    return out;
}

// The attribute lets the compiler check the arguments against the format, as it does for printf.
void append_fmt(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void append_fmt(std::string& out, const char* format, ...) {
    // One call adds at most 255 characters; vsnprintf cuts the rest and still terminates the text.
    // Long pages are therefore built from many small calls.
    char buffer[256];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    out += buffer;
}

std::string general_text() {
    std::string text;
    DeviceName* names = static_cast<DeviceName*>(rova_record_open(RECORD_DEVICE_NAME));
    // The name is fetched into a string of our own, so the record can be closed before the text is
    // used.
    RovaString* name = rova_string_alloc();
    device_name_get(names, name);
    rova_record_close(RECORD_DEVICE_NAME);
    append_fmt(text, "#888888 Name:# %s\n", escape_marks(rova_string_get_cstr(name)).c_str());
    rova_string_free(name);
    append_fmt(text, "#888888 Serial number:#\n%s\n",
               hex_bytes(rova_hal_version_uid(), rova_hal_version_uid_size(), nullptr, 9).c_str());
    append_fmt(text, "#888888 Hardware version:#\n%u.F%uB%uC%u\n", rova_hal_version_get_hw_version(),
               rova_hal_version_get_hw_target(), rova_hal_version_get_hw_body(), rova_hal_version_get_hw_connect());
    // Without this record the Wi-Fi and BLE addresses are left out and the rest of the page still
    // appears.
    if(rova_record_exists(RECORD_SL_INFO)) {
        SlInfo* info = static_cast<SlInfo*>(rova_record_open(RECORD_SL_INFO));
        const char* value = nullptr;
        // value points at text this function does not own, so it is appended before the record is
        // closed. Each address is tested by itself and may be missing alone.
        if(sl_info_get_value(info, "sl_wifi_mac", &value) == SlInfoStatusOk)
            append_fmt(text, "#888888 Mac address [Wi-Fi]:#\n%s\n", value);
        if(sl_info_get_value(info, "sl_ble_mac", &value) == SlInfoStatusOk)
            append_fmt(text, "#888888 Mac address [BLE]:#\n%s\n", value);
        rova_record_close(RECORD_SL_INFO);
    }
    append_fmt(text, "#888888 Mac address [USB]:#\n%s\n", hex_bytes(rova_hal_version_get_usb_mac(), 6, ":", 0).c_str());
    append_fmt(text, "#888888 Front display:#\n%dx%d (LED)\n", FrontDisplayWidth, FrontDisplayHeight);
    // The last line has no line break, so the page does not end in an empty line.
    append_fmt(text, "#888888 Back display:#\n%dx%d (OLED)", BackDisplayWidth, BackDisplayHeight);
    return text;
}

std::string firmware_text() {
    const Version* version = version_get();
    std::string text;
    append_fmt(text, "#888888 Version:# %s\n", version_get_version(version));
    append_fmt(text, "#888888 Branch:#\n%s\n", version_get_gitbranch(version));
    append_fmt(text, "#888888 Commit hash:#\n%s\n", version_get_githash(version));
    append_fmt(text, "#888888 API version:# %u.%u.%u\n", WEB_SERVER_API_VERSION_MAJOR, WEB_SERVER_API_VERSION_MINOR,
               WEB_SERVER_API_VERSION_PATCH);
    append_fmt(text, "#888888 Build date:#\n%s\n", version_get_builddate(version));
    // Ticks divided by ticks a second. 93784 seconds show as "1d 02h 03m": one day, 26 hours less
    // the 24 of that day, and 1563 minutes modulo 60; the 4 seconds left over are dropped.
    const unsigned long seconds = rova_get_tick() / rova_kernel_get_tick_frequency();
    append_fmt(text, "#888888 Uptime:# %lud %02luh %02lum\n", seconds / 86400, (seconds / 3600) % 24,
               (seconds / 60) % 60);
    return text;
}

// ---- Main

void main_enter(void* context) {
    About* app = of(context);
    auto* scene = data<SceneMenu>(app, AboutSceneMain);
    // The second value is the item's index, which comes back through post_index as the event, so
    // an entry names the scene it opens.
    const SettingsMenuItem items[] = {{"General", AboutSceneGeneral, nullptr},
                                      {"Firmware", AboutSceneFirmware, nullptr},
                                      {"Compliance Info", AboutSceneCompliance, nullptr},
                                      {"Open-Source Libs", AboutSceneLibraries, nullptr}};
    settings_menu_pair_alloc(&app->shell, &scene->menu, items, 4, post_index, app, false);
    // After a return from a subpage this puts the selection back on its entry. On the first visit
    // menu_index is 0, which is no item's index.
    if(app->menu_index) settings_menu_pair_select(&app->shell, &scene->menu, app->menu_index);
}

bool main_event(const SceneManagerEvent* event, void* context) {
    About* app = of(context);
    if(event->type == SceneManagerEventTypeBack) {
        // Leaving the first scene means leaving for the settings menu, so there is no location of
        // our own to pop here.
        settings_app_back_to_menu(&app->shell);
        return false;
    }
    if(event->type != SceneManagerEventTypeCustom) return false;
    // Indexed by scene id; the first slot is empty because the main scene has no entry in its own
    // menu.
    static const char* const locations[] = {nullptr, "GENERAL", "FIRMWARE", "COMPLIANCE INFO", "OPEN-SOURCE LIBS"};
    // Guards the array access below as well as the scene change: only ids 1 to 4 have a location.
    if(event->event < AboutSceneGeneral || event->event > AboutSceneLibraries) return false;
    app->menu_index = event->event;
    // Opening the list from the main menu starts at the first library. Coming back from a
    // library's page does not pass here, so the choice is kept then.
    if(event->event == AboutSceneLibraries) app->license_lib_index = 0;
    scene_manager_next_scene(app->shell.scene_manager, event->event);
    // The counterpart is the pop on Back in the opened scene; a scene opened here without that pop
    // would leave its name in the header.
    settings_app_push_location(&app->shell, locations[event->event]);
    return true;
}

void main_exit(void* context) {
    About* app = of(context);
    settings_menu_pair_free(&app->shell, &data<SceneMenu>(app, AboutSceneMain)->menu);
}

// ---- General and firmware

void text_enter(About* app, AboutSceneId id, const std::string& text) {
    auto* scene = data<SceneText>(app, id);
    settings_text_pair_alloc(&app->shell, &scene->text, SETTINGS_FONT_REGULAR_5, SETTINGS_FONT_REGULAR_7);
    // Direct widget calls stand between gui_lock and gui_unlock, while the settings_text_pair
    // helpers are called outside the lock. Keep new calls on the same side as their kind.
    gui_lock(app->shell.gui);
    // Label 0 is on the front display and label 1 on the back one.
    Widget* front = label_get_base(scene->text.labels[0]);
    Widget* back = label_get_base(scene->text.labels[1]);
    label_set_line_spacing(scene->text.labels[0], -2);
    widget_set_padding(front, 0, 2, 0, 0);
    widget_set_padding(back, 2, 4, 0, 0);
    // Full width makes the labels as wide as their parents, whatever the length of the text.
    widget_set_width(front, LV_PCT(100));
    widget_set_width(back, LV_PCT(100));
    gui_unlock(app->shell.gui);
    settings_text_pair_set(&app->shell, &scene->text, text.c_str());
}

void text_exit(About* app, AboutSceneId id) {
    settings_text_pair_free(&app->shell, &data<SceneText>(app, id)->text);
}

// Back pops the location; the scene manager returns to the list.
bool pop_on_back(const SceneManagerEvent* event, void* context) {
    // Undoes the push made by main_event. Other events fall through and are not consumed.
    if(event->type == SceneManagerEventTypeBack) settings_app_pop_location(&of(context)->shell);
    return false;
}

void general_enter(void* context) {
    text_enter(of(context), AboutSceneGeneral, general_text());
}
void general_exit(void* context) {
    text_exit(of(context), AboutSceneGeneral);
}
void firmware_enter(void* context) {
    // The text is made once on entry, so the uptime shown is that of the moment the page was
    // opened.
    text_enter(of(context), AboutSceneFirmware, firmware_text());
}
void firmware_exit(void* context) {
    text_exit(of(context), AboutSceneFirmware);
}

// ---- Compliance

void compliance_enter(void* context) {
    About* app = of(context);
    auto* scene = data<SceneCompliance>(app, AboutSceneCompliance);
    static const char* const marks[] = {"/ext/apps_assets/about/images/about_fcc_back_24x24.image",
                                        "/ext/apps_assets/about/images/about_ce_back_24x24.image",
                                        "/ext/apps_assets/about/images/about_uk_back_24x24.image",
                                        "/ext/apps_assets/about/images/about_dispose_back_24x24.image",
                                        "/ext/apps_assets/about/images/about_rohs_back_24x24.image"};
    // Both texts are finished before the GUI lock is taken.
    std::string ids;
    append_fmt(ids, "#888888 Product:# Ovrelta\n#888888 Model/HVIN:# OR.1\n#888888 FCC ID:# %s\n#888888 IC:# %s",
               rova_hal_version_get_fcc_id(), rova_hal_version_get_ic_id());
    std::string visit = "#888888 For all compliance#\n#888888 certificates visit:#\n";
    visit += ComplianceUrl;
    visit += "\n";
    gui_lock(app->shell.gui);
    // Only the first view of the pair is made; the back display gets the column instead.
    scene->front.views[0] = status_view_alloc(app->shell.front_scene_window);
    status_view_set_icon(scene->front.views[0], InfoFront, false);
    status_view_set_primary_text(scene->front.views[0], "Look at back\nscreen");
    scene->column = flex_layout_alloc(app->shell.back_scene_window, FlexLayoutTypeColumn);
    flex_layout_set_spacing(scene->column, 3);
    Widget* column = flex_layout_get_base(scene->column);
    widget_set_padding(column, 2, 0, 0, 0);
    widget_set_size(column, LV_PCT(100), LV_PCT(100));
    Label* first = label_alloc(column);
    label_set_font(first, SETTINGS_FONT_REGULAR_7);
    // Without this the label would show the "#888888" marks as plain characters.
    label_set_inline_text_color_formatting(first, true);
    label_set_text(first, ids.c_str());
    widget_set_size_content(label_get_base(first));
    FlexLayout* row = flex_layout_alloc(column, FlexLayoutTypeRow);
    Widget* row_base = flex_layout_get_base(row);
    widget_set_size(row_base, LV_PCT(100), LV_SIZE_CONTENT);
    for(const char* mark : marks) {
        // The images belong to the row, and the row to the column, so no pointer to them has to be
        // kept for the exit.
        Image* image = image_alloc(row_base);
        image_set_source(image, mark);
        widget_set_size_content(image_get_base(image));
        // Equal growth shares the free width of the row evenly among the marks.
        flex_layout_set_child_widget_grow(row, image_get_base(image), 1);
    }
    Label* last = label_alloc(column);
    label_set_font(last, SETTINGS_FONT_REGULAR_7);
    label_set_inline_text_color_formatting(last, true);
    label_set_text(last, visit.c_str());
    widget_set_size_content(label_get_base(last));
    // The column is exactly as high as the display area, so content that is taller has to scroll.
    widget_set_scrollbar_enabled(column, true);
    gui_unlock(app->shell.gui);
}

void compliance_exit(void* context) {
    About* app = of(context);
    auto* scene = data<SceneCompliance>(app, AboutSceneCompliance);
    // The column's children go with it.
    gui_lock(app->shell.gui);
    flex_layout_free(scene->column);
    gui_unlock(app->shell.gui);
    scene->column = nullptr;
    // Called after the unlock, as the other pair helpers are.
    settings_status_pair_free(&app->shell, &scene->front);
}

// ---- Libraries

void libraries_enter(void* context) {
    About* app = of(context);
    auto* scene = data<SceneMenu>(app, AboutSceneLibraries);
    std::vector<SettingsMenuItem> items;
    for(size_t i = 0; i < about_get_libs_count(); ++i)
        items.push_back({about_get_lib_info(i)->name, uint32_t(i + 1), nullptr});
    settings_menu_pair_alloc(&app->shell, &scene->menu, items.data(), items.size(), post_index, app, false);
    // Turns the stored position back into an item index. After a fresh opening it is 0 + 1, the
    // first library.
    settings_menu_pair_select(&app->shell, &scene->menu, app->license_lib_index + 1);
}

bool libraries_event(const SceneManagerEvent* event, void* context) {
    About* app = of(context);
    if(event->type == SceneManagerEventTypeBack) {
        settings_app_pop_location(&app->shell);
        return false;
    }
    // Bounds the event before it becomes a position, so the info scene cannot be given a library
    // outside the table.
    if(event->type != SceneManagerEventTypeCustom || event->event < 1 || event->event > about_get_libs_count())
        return false;
    app->license_lib_index = event->event - 1;
    // No location is pushed for this scene, and accordingly its event function pops none.
    scene_manager_next_scene(app->shell.scene_manager, AboutSceneLibraryInfo);
    return true;
}

void libraries_exit(void* context) {
    About* app = of(context);
    settings_menu_pair_free(&app->shell, &data<SceneMenu>(app, AboutSceneLibraries)->menu);
}

void library_info_enter(void* context) {
    About* app = of(context);
    auto* scene = data<SceneLibraryInfo>(app, AboutSceneLibraryInfo);
    const AboutLibInfo* lib = about_get_lib_info(app->license_lib_index);
    gui_lock(app->shell.gui);
    // The library page uses the back display without the navigation bar; library_info_exit must
    // show it again, or the following scenes would stay without one.
    nav_bar_set_visible(app->shell.back_nav_bar, false);
    scene->front_status_view = status_view_alloc(app->shell.front_scene_window);
    status_view_set_icon(scene->front_status_view, InfoFront, false);
    status_view_set_primary_text(scene->front_status_view, "Look at back\nscreen");
    scene->info_flex = flex_layout_alloc(app->shell.back_scene_window, FlexLayoutTypeRow);
    flex_layout_set_spacing(scene->info_flex, 12);
    flex_layout_set_align(scene->info_flex, FlexLayoutAlignSpaceBetween, FlexLayoutAlignCenter, FlexLayoutAlignCenter);
    Widget* info = flex_layout_get_base(scene->info_flex);
    widget_set_size(info, LV_PCT(100), LV_PCT(100));
    widget_set_padding(info, 8, 8, 0, 0);
    FlexLayout* text_flex = flex_layout_alloc(info, FlexLayoutTypeColumn);
    flex_layout_set_spacing(text_flex, 2);
    flex_layout_set_align(text_flex, FlexLayoutAlignCenter, FlexLayoutAlignStart, FlexLayoutAlignStart);
    Widget* text = flex_layout_get_base(text_flex);
    widget_set_size(text, LV_SIZE_CONTENT, LV_PCT(100));
    // The text column takes the width that the QR code leaves free.
    flex_layout_set_child_widget_grow(scene->info_flex, text, 1);
    Label* name = settings_label_alloc(text, SETTINGS_FONT_REGULAR_9, settings_color(0xFFFFFF), lib->name);
    // A long name takes a second line rather than running under the code.
    widget_set_width(label_get_base(name), LV_PCT(100));
    label_set_long_content_mode(name, LabelLongContentModeWrap);
    RovaString* license = rova_string_alloc();
    rova_string_printf(license, "License: %s", lib->license);
    Label* license_label =
        settings_label_alloc(text, SETTINGS_FONT_REGULAR_7, settings_color(0x888888), rova_string_get_cstr(license));
    rova_string_free(license);
    widget_set_width(label_get_base(license_label), LV_PCT(100));
    QRCode* qr = qr_code_alloc(info);
    // The row makes its children as high as itself: the card is its code's.
    widget_set_size_content(qr_code_get_base(qr));
    qr_code_set_size(qr, 39);
    widget_set_padding(qr_code_get_base(qr), 2, 2, 2, 2);
    qr_code_set_data(qr, lib->url);
    gui_unlock(app->shell.gui);
}

void library_info_exit(void* context) {
    About* app = of(context);
    auto* scene = data<SceneLibraryInfo>(app, AboutSceneLibraryInfo);
    gui_lock(app->shell.gui);
    // Frees the text column and the QR code along with the row. The front view has another parent
    // and needs its own call.
    flex_layout_free(scene->info_flex);
    status_view_free(scene->front_status_view);
    nav_bar_set_visible(app->shell.back_nav_bar, true);
    gui_unlock(app->shell.gui);
    scene->info_flex = nullptr;
    scene->front_status_view = nullptr;
}

// Back is left to the scene manager too. The location stays as it is, since libraries_event pushed
// none for this page.
bool consume_nothing(const SceneManagerEvent*, void*) {
    return false;
}

// Placed in the order of AboutSceneId, as an id is the index here. The size must be that of the
// type the scene's functions ask data() for.
const Scene about_scenes[] = {
    {main_enter, main_exit, main_event, sizeof(SceneMenu)},
    {general_enter, general_exit, pop_on_back, sizeof(SceneText)},
    {firmware_enter, firmware_exit, pop_on_back, sizeof(SceneText)},
    {compliance_enter, compliance_exit, pop_on_back, sizeof(SceneCompliance)},
    {libraries_enter, libraries_exit, libraries_event, sizeof(SceneMenu)},
    {library_info_enter, library_info_exit, consume_nothing, sizeof(SceneLibraryInfo)},
};

// event_size matches the uint32_t that post_index sends, and scene_count must follow the length of
// about_scenes.
const SettingsAppConfig config = {
    .tag = TAG,
    .app_id = "about",
    .input_queue_size = 4,
    .event_queue_size = 4,
    .event_size = sizeof(uint32_t),
    .scenes = about_scenes,
    .scene_count = 6,
    .nav_header_text = nullptr,
    .nav_location = "ABOUT",
    .handle_event = nullptr,
    .about_to_exit_event = AboutEventAboutToExit,
    .leave_when_last_scene_left = false,
};

} // namespace

size_t about_get_libs_count() {
    return about_libs_info_count;
}

const AboutLibInfo* about_get_lib_info(size_t index) {
    // An index past the end stops here instead of returning a pointer behind the table.
    rova_check(index < about_libs_info_count);
    return &about_libs_info[index];
}

// With an argument the function only describes the app for the settings menu and returns at once;
// no app object or shell is created. Without one it runs the app to its end.
int32_t about_entry(void* arg) {
    if(arg) {
        auto* descriptor = static_cast<SettingsAppDescriptor*>(arg);
        rova_string_set_str(descriptor->front_title, "About device");
        rova_string_set_str(descriptor->back_title, "About device");
        rova_string_set_str(descriptor->front_icon, InfoFront);
        rova_string_set_str(descriptor->back_icon, InfoBack);
        descriptor->display_in_menu = true;
        return 0;
    }
    // The braces zero the members, which gives both stored menu positions their starting value.
    auto* app = new About{};
    settings_app_init(&app->shell, &config, app);
    scene_manager_next_scene(app->shell.scene_manager, AboutSceneMain);
    settings_app_run(&app->shell);
    // The scenes must be left before the shell is taken down, because their exit functions still
    // use its GUI and scene manager. The object is deleted last, as the shell is a part of it.
    settings_app_exit_scenes(&app->shell);
    settings_app_deinit(&app->shell);
    delete app;
    return 0;
}
