// The three update screens: download (with its progress, cancelled by
// Back), preparation (verification, unpack, preparation) and failure (closes
// after 4 s or on Back). Each scene builds one widget tree per display in the
// UI's black System-layer windows, under the GUI lock, on the UI thread.
//
// The download and preparation screens close when their session ends without
// a failure (an automatic install that stops before apply, a download-only
// session), so the System layer is never left covered.
#include "update_ui_internal.h"

#include "gui_modules/anim_player.h"
#include "gui_modules/flex_box.h"
#include "gui_modules/flex_layout.h"
#include "gui_modules/image.h"
#include "gui_modules/label.h"
#include "gui_modules/progress_bar.h"

namespace {

// Turns the updater's state into what the two displays show, one scene at a time. On entry the
// download and preparation scenes build their widgets and subscribe to the update state; each
// change comes back through the UI's event queue, and the event handler reads the current state
// and decides whether to redraw, switch scene or close. Download leads on to preparation or
// failure, preparation to failure, and failure only closes. The texts of the failure screen travel
// in the UI's failure preset, which must be filled before that scene is entered. What an enter
// handler creates, the matching exit handler releases.
constexpr const char* FontRegular5 = "/ext/apps_assets/shared/fonts/vexa_regular_5.font";
constexpr const char* FontRegular7 = "/ext/apps_assets/shared/fonts/vexa_regular_7.font";
constexpr const char* FontRegular9 = "/ext/apps_assets/shared/fonts/vexa_regular_9.font";
constexpr const char* DownloadBackImage = "/ext/apps_assets/update_ui/images/download_back_12x12.image";
constexpr const char* ArrowBackImage = "/ext/apps_assets/update_ui/images/arrow_back_11x11.image";
constexpr const char* SpinnerFront = "/ext/apps_assets/shared/animations/spinner_front_8x8.anim";
constexpr const char* SpinnerBack = "/ext/apps_assets/shared/animations/spinner_back_16x16.anim";
constexpr const char* ErrorFrontImage = "/ext/apps_assets/shared/images/error_front_8x8.image";
constexpr const char* ErrorBackImage = "/ext/apps_assets/shared/images/error_back_11x11.image";
constexpr Color SecondaryTextColor = {0x88, 0x88, 0x88, 0xFF};
constexpr uint32_t FailureTimeoutMs = 4000;

// The labels and bars sit inside the two layouts, and download_exit frees just the layouts. They
// are kept here so that progress can be written to them.
struct UpdateUiDownloadScene {
    FlexLayout* front_layout;
    Label* front_percent_label;
    ProgressBar* front_progress_bar;
    FlexLayout* back_layout;
    Label* back_percent_label;
    ProgressBar* back_progress_bar;
    Label* back_detail_label;
    RovaStateSub* update_state_subscription;
};

// The spinners and labels need no fields: nothing changes them after prepare_enter, and they sit
// inside the two boxes.
struct UpdateUiPrepareScene {
    FlexBox* front_box;
    FlexBox* back_box;
    RovaStateSub* update_state_subscription;
};

// Holds no state subscription: once a failure shows, later updater changes do not alter the
// screen. Only the timer, Back or an exit request ends it.
struct UpdateUiFailureScene {
    FlexBox* front_box;
    FlexBox* back_box;
    RovaEventLoopTimer* exit_timer;
};

UpdateUi* ui_of(void* context) {
    return static_cast<UpdateUi*>(context);
}

// T must be the struct whose size update_ui_scenes gives for this scene; the cast from void*
// checks nothing.
template <typename T> T* data_of(UpdateUi* ui, UpdateUiSceneIdx scene) {
    return static_cast<T*>(scene_manager_get_scene_data(ui->scene_manager, scene));
}

// Like the other widget helpers here, it is called with the GUI lock held by the scene's enter
// handler.
Label* text_label(Widget* parent, const char* text, const char* font) {
    Label* label = label_alloc(parent);
    label_set_font(label, font);
    label_set_text(label, text);
    widget_set_size_content(label_get_base(label));
    return label;
}

Image* image_of(Widget* parent, const char* path) {
    Image* image = image_alloc(parent);
    image_set_source(image, path);
    return image;
}

AnimPlayer* spinner_of(Widget* parent, const char* path, int32_t size) {
    AnimPlayer* player = anim_player_alloc(parent);
    widget_set_size(anim_player_get_base(player), size, size);
    anim_player_set_source(player, path);
    anim_player_start(player);
    return player;
}

// Returns a copy of the state as it is now, not as it was when the event was queued. If three
// changes are published before the UI thread gets to run, each of their events reads the third.
UpdaterUpdateState read_state(UpdateUi* ui) {
    UpdaterUpdateState state{};
    rova_state_get(updater_get_update_state(ui->updater), &state);
    return state;
}

// An aborted download counts as a failure here too, so download_event has to test for the abort
// first.
bool is_failure(UpdaterStatus status) {
    return status != UpdaterStatusOk && status != UpdaterStatusInProgress;
}

// The texts are stored before the switch because failure_enter reads them while it builds its
// labels. The calling scene is replaced, so its handler must not use its own scene data
// afterwards.
void show_failure(UpdateUi* ui, const char* front, const char* back_primary, const char* back_detail) {
    rova_string_set_str(ui->failure_preset.front_text, front);
    rova_string_set_str(ui->failure_preset.back_primary_text, back_primary);
    rova_string_set_str(ui->failure_preset.back_detail_text, back_detail);
    scene_manager_replace_current_scene(ui->scene_manager, UpdateUiSceneIdxFailure);
}

// ---- Download

void download_enter(void* context) {
    UpdateUi* ui = ui_of(context);
    auto* scene = data_of<UpdateUiDownloadScene>(ui, UpdateUiSceneIdxDownload);
    gui_lock(ui->gui);
    scene->front_layout = flex_layout_alloc(ui->front_scene_window, FlexLayoutTypeColumn);
    flex_layout_set_spacing(scene->front_layout, 1);
    Widget* front = flex_layout_get_base(scene->front_layout);
    FlexLayout* front_row = flex_layout_alloc(front, FlexLayoutTypeRow);
    Widget* row = flex_layout_get_base(front_row);
    widget_set_height(row, 9);
    Label* front_title = text_label(row, "Downloading", FontRegular5);
    // The title takes all the free width of the row and the percentage keeps its own, which pushes
    // the percentage to the right edge.
    flex_layout_set_child_widget_grow(front_row, label_get_base(front_title), 1);
    scene->front_percent_label = text_label(row, "0%", FontRegular5);
    flex_layout_set_child_widget_grow(front_row, label_get_base(scene->front_percent_label), 0);
    scene->front_progress_bar = progress_bar_alloc(front);
    widget_set_height(progress_bar_get_base(scene->front_progress_bar), 4);

    scene->back_layout = flex_layout_alloc(ui->back_scene_window, FlexLayoutTypeColumn);
    flex_layout_set_align(scene->back_layout, FlexLayoutAlignEnd, FlexLayoutAlignStart, FlexLayoutAlignCenter);
    Widget* back = flex_layout_get_base(scene->back_layout);
    widget_set_padding(back, 2, 2, 0, 0);
    FlexBox* title_box = flex_box_alloc(back);
    flex_box_set_flow(title_box, FlexBoxFlowRow);
    flex_box_set_align(title_box, FlexBoxAlignStart, FlexBoxAlignEnd);
    flex_box_set_spacing(title_box, 4);
    Widget* title = flex_box_get_base(title_box);
    widget_set_margin(title, 0, 0, 0, 7);
    Image* icon = image_of(title, DownloadBackImage);
    widget_set_padding(image_get_base(icon), 0, 0, 0, 1);
    scene->back_detail_label = text_label(title, "Downloading", FontRegular9);
    scene->back_percent_label = text_label(title, "0%", FontRegular9);
    // Taken out of the row's flow, the percentage can be aligned to the right edge of the title
    // box; otherwise the box would place it straight after the "Downloading" text.
    widget_set_ignore_layout(label_get_base(scene->back_percent_label), true);
    widget_set_align(label_get_base(scene->back_percent_label), AlignRightMid);
    scene->back_progress_bar = progress_bar_alloc(back);
    widget_set_height(progress_bar_get_base(scene->back_progress_bar), 6);
    widget_set_margin(progress_bar_get_base(scene->back_progress_bar), 0, 0, 0, 14);
    FlexBox* hint_box = flex_box_alloc(back);
    flex_box_set_flow(hint_box, FlexBoxFlowRow);
    flex_box_set_align(hint_box, FlexBoxAlignCenter, FlexBoxAlignCenter);
    flex_box_set_spacing(hint_box, 3);
    Widget* hint = flex_box_get_base(hint_box);
    widget_set_padding(hint, 0, 0, 0, 8);
    Label* hint_text = text_label(hint, "To cancel update press", FontRegular7);
    label_set_text_color(hint_text, SecondaryTextColor);
    image_of(hint, ArrowBackImage);
    // Until the first progress event both percentages read 0%. The lock is released before
    // subscribing, and the event the subscription queues is handled on this thread after the enter
    // handler has returned.
    gui_unlock(ui->gui);
    // The subscription hands the current state over at once, as a change
    scene->update_state_subscription =
        rova_state_subscribe(updater_get_update_state(ui->updater), update_ui_internal_state_changed, ui);
}

// Rounds down: 512 of 2048 bytes gives 25, and 999 of 1000 gives 99. An unknown total of 0 shows
// 0% instead of dividing by zero, and more bytes than announced show 100%. The 64-bit product
// matters for large bundles: 50,000,000 bytes times 100 is 5,000,000,000, more than 32 bits can
// hold.
void download_show_progress(UpdateUi* ui, UpdateUiDownloadScene* scene, const UpdaterUpdateState& state) {
    const uint64_t total = state.as_download.total_size;
    uint64_t percent = total == 0 ? 0 : uint64_t(state.as_download.received_size) * 100 / total;
    if(percent > 100) percent = 100;
    gui_lock(ui->gui);
    // The limit of 100 above makes the narrowing to uint8_t lossless, as the %hhu format needs.
    label_set_text_fmt(scene->front_percent_label, "%hhu%%", uint8_t(percent));
    label_set_text_fmt(scene->back_percent_label, "%hhu%%", uint8_t(percent));
    progress_bar_set_value(scene->front_progress_bar, int32_t(percent));
    progress_bar_set_value(scene->back_progress_bar, int32_t(percent));
    gui_unlock(ui->gui);
}

bool download_event(const SceneManagerEvent* event, void* context) {
    UpdateUi* ui = ui_of(context);
    auto* scene = data_of<UpdateUiDownloadScene>(ui, UpdateUiSceneIdxDownload);
    if(event->type == SceneManagerEventTypeBack) {
        // Only asks for the abort; the screens stay up until the updater publishes the aborted
        // status, which the check below turns into a close.
        updater_abort_download(ui->updater);
        return true;
    }
    if(event->type != SceneManagerEventTypeCustom || event->event != UPDATE_UI_EVENT_STATE_CHANGED) return false;
    const UpdaterUpdateState state = read_state(ui);
    const auto status = UpdaterStatus(state.status);
    // The order of these checks matters. The abort comes before the general failure test, which
    // would otherwise show "Download failed" to a user who cancelled, and failures come before the
    // session stop, so that a failed download is reported even if its session has already ended.
    if(state.action == UpdaterUpdateActionDownload && status == UpdaterStatusDownloadAbort) {
        update_ui_internal_close(ui);
    } else if(state.action == UpdaterUpdateActionDownload && is_failure(status)) {
        // Every end of a download but its success and its abort
        show_failure(ui, "Download failed", "Download failed", "Cannot download file");
    } else if(state.action != UpdaterUpdateActionDownload && state.action != UpdaterUpdateActionNone) {
        // The updater has moved on to a later action. Should that state already be a failure or
        // the end of the session, the preparation scene gets it again through its own subscription
        // and acts on it.
        scene_manager_replace_current_scene(ui->scene_manager, UpdateUiSceneIdxPrepare);
    } else if(state.event == UpdaterUpdateEventSessionStop) {
        // Reached when the session ends with no failure and no later action, as after a
        // download-only session.
        update_ui_internal_close(ui);
    } else if(state.event == UpdaterUpdateEventActionProgress) {
        download_show_progress(ui, scene, state);
    }
    return true;
}

void download_exit(void* context) {
    UpdateUi* ui = ui_of(context);
    auto* scene = data_of<UpdateUiDownloadScene>(ui, UpdateUiSceneIdxDownload);
    // Ends the flow of new events before the widgets go. A change already queued reaches whichever
    // scene comes next: preparation reads the state anew, and failure ignores it.
    rova_state_unsubscribe(scene->update_state_subscription);
    gui_lock(ui->gui);
    flex_layout_free(scene->front_layout);
    flex_layout_free(scene->back_layout);
    gui_unlock(ui->gui);
}

// ---- Preparation

void prepare_enter(void* context) {
    UpdateUi* ui = ui_of(context);
    auto* scene = data_of<UpdateUiPrepareScene>(ui, UpdateUiSceneIdxPrepare);
    gui_lock(ui->gui);
    scene->front_box = flex_box_alloc(ui->front_scene_window);
    flex_box_set_flow(scene->front_box, FlexBoxFlowRow);
    flex_box_set_align(scene->front_box, FlexBoxAlignStart, FlexBoxAlignCenter);
    flex_box_set_spacing(scene->front_box, 2);
    Widget* front = flex_box_get_base(scene->front_box);
    widget_set_align(front, AlignLeftMid);
    // The player is not kept: it starts running at once and belongs to the box that prepare_exit
    // frees.
    spinner_of(front, SpinnerFront, 8);
    text_label(front, "Preparing update", FontRegular5);

    scene->back_box = flex_box_alloc(ui->back_scene_window);
    flex_box_set_flow(scene->back_box, FlexBoxFlowColumn);
    flex_box_set_align(scene->back_box, FlexBoxAlignCenter, FlexBoxAlignCenter);
    flex_box_set_spacing(scene->back_box, 7);
    Widget* back = flex_box_get_base(scene->back_box);
    widget_set_align(back, AlignCenter);
    spinner_of(back, SpinnerBack, 16);
    text_label(back, "Preparing update...", FontRegular9);
    gui_unlock(ui->gui);
    // The state delivered on subscribing matters here: the change that led to this scene was
    // already consumed by the download scene, so without it a state that is already final would
    // leave the screen up.
    scene->update_state_subscription =
        rova_state_subscribe(updater_get_update_state(ui->updater), update_ui_internal_state_changed, ui);
}

bool prepare_event(const SceneManagerEvent* event, void* context) {
    UpdateUi* ui = ui_of(context);
    // Returning true matters, since on_input closes the screens when Back is not handled.
    if(event->type != SceneManagerEventTypeCustom) return true; // Back too: nothing to cancel now
    if(event->event != UPDATE_UI_EVENT_STATE_CHANGED) return false;
    const UpdaterUpdateState state = read_state(ui);
    const auto status = UpdaterStatus(state.status);
    // Tested whatever the action is, and before the session stop: a session that ended with a
    // failed status shows the failure screen instead of just closing.
    if(is_failure(status)) {
        show_failure(ui, "Update failed", "Update failed", updater_get_status_string(status));
    } else if(state.event == UpdaterUpdateEventSessionStop) {
        update_ui_internal_close(ui);
    }
    return true;
}

void prepare_exit(void* context) {
    UpdateUi* ui = ui_of(context);
    auto* scene = data_of<UpdateUiPrepareScene>(ui, UpdateUiSceneIdxPrepare);
    // Mirrors download_exit: first no more events, then the widgets under the GUI lock.
    rova_state_unsubscribe(scene->update_state_subscription);
    gui_lock(ui->gui);
    flex_box_free(scene->front_box);
    flex_box_free(scene->back_box);
    gui_unlock(ui->gui);
}

// ---- Failure

void failure_timeout(void* context) {
    // Runs from the UI's event loop, so it may stop the loop directly, just as Back does.
    update_ui_internal_close(ui_of(context));
}

void failure_enter(void* context) {
    UpdateUi* ui = ui_of(context);
    auto* scene = data_of<UpdateUiFailureScene>(ui, UpdateUiSceneIdxFailure);
    // Filled by show_failure, the one way into this scene: the watcher starts sessions with the
    // download or preparation scene only.
    const UpdateUiFailurePreset& preset = ui->failure_preset;
    gui_lock(ui->gui);
    scene->front_box = flex_box_alloc(ui->front_scene_window);
    flex_box_set_flow(scene->front_box, FlexBoxFlowRow);
    flex_box_set_align(scene->front_box, FlexBoxAlignStart, FlexBoxAlignCenter);
    flex_box_set_spacing(scene->front_box, 2);
    Widget* front = flex_box_get_base(scene->front_box);
    widget_set_align(front, AlignLeftMid);
    image_of(front, ErrorFrontImage);
    text_label(front, rova_string_get_cstr(preset.front_text), FontRegular5);

    scene->back_box = flex_box_alloc(ui->back_scene_window);
    flex_box_set_flow(scene->back_box, FlexBoxFlowColumn);
    flex_box_set_align(scene->back_box, FlexBoxAlignCenter, FlexBoxAlignCenter);
    Widget* back = flex_box_get_base(scene->back_box);
    widget_set_align(back, AlignCenter);
    Image* icon = image_of(back, ErrorBackImage);
    widget_set_padding(image_get_base(icon), 2, 3, 2, 3);
    Label* primary = text_label(back, rova_string_get_cstr(preset.back_primary_text), FontRegular9);
    widget_set_margin(label_get_base(primary), 0, 0, 6, 0);
    Label* detail = text_label(back, rova_string_get_cstr(preset.back_detail_text), FontRegular7);
    label_set_text_color(detail, SecondaryTextColor);
    widget_set_margin(label_get_base(detail), 0, 0, 2, 0);
    gui_unlock(ui->gui);
    // One shot, counted from the moment the scene is entered. It lives on the UI's event loop and
    // so has to be freed before that loop.
    scene->exit_timer = rova_event_loop_timer_alloc(ui->event_loop, failure_timeout, RovaEventLoopTimerTypeOnce, ui);
    rova_event_loop_timer_start(scene->exit_timer, FailureTimeoutMs);
}

bool failure_event(const SceneManagerEvent* event, void* context) {
    UpdateUi* ui = ui_of(context);
    if(event->type == SceneManagerEventTypeBack) {
        update_ui_internal_close(ui);
        return true;
    }
    // Custom events end up here unhandled, such as a state change that was queued before the
    // previous scene unsubscribed.
    return false;
}

void failure_exit(void* context) {
    UpdateUi* ui = ui_of(context);
    auto* scene = data_of<UpdateUiFailureScene>(ui, UpdateUiSceneIdxFailure);
    // After a close by Back the timer may still be pending; freeing it first keeps it from firing
    // while the scene is taken apart.
    rova_event_loop_timer_free(scene->exit_timer);
    gui_lock(ui->gui);
    flex_box_free(scene->front_box);
    flex_box_free(scene->back_box);
    gui_unlock(ui->gui);
}

} // namespace

// Indexed by UpdateUiSceneIdx, so the rows must stay in the enum's order: download 0, preparation
// 1, failure 2. The size in each row is that of the struct which the scene's handlers name in
// data_of; change both together.
const Scene update_ui_scenes[UpdateUiSceneIdxsCount] = {
    {download_enter, download_exit, download_event, sizeof(UpdateUiDownloadScene)},
    {prepare_enter, prepare_exit, prepare_event, sizeof(UpdateUiPrepareScene)},
    {failure_enter, failure_exit, failure_event, sizeof(UpdateUiFailureScene)},
};
