// The sound settings app: the volume in steps of 5 % on a slider per
// display, with the change sound at each step.
#include "slider_view.h"

#include "settings_app/settings_app.h"
#include "settings_app/settings_app_views.h"
#include "settings_helpers/settings_app_descriptor.h"

#include "audio/audio.h"

#include <atomic>
#include <cmath>

#define TAG "SoundSettings"

extern "C" int32_t sound_settings_entry(void* arg);

namespace {

constexpr const char* ChangeSound = "/ext/apps_assets/shared/sounds/volume_change.snd";

// The app's view of the audio service's volume, in whole percent.
typedef void (*VolumeModelVolumeChangedCallback)(void* context);

// Holds its own reference to the audio record from volume_model_alloc to volume_model_free. The
// subscription is null exactly while no callback is set.
struct VolumeModel {
    Audio* audio;
    VolumeModelVolumeChangedCallback callback;
    void* callback_context;
    RovaPubSubSubscription* subscription;
};

// The audio thread: only calls the callback, which posts.
void audio_event(const void* message, void* context) {
    // The callback needs no null check: volume_model_set_callback subscribes only with a callback
    // and unsubscribes before changing it.
    auto* model = static_cast<VolumeModel*>(context);
    if(static_cast<const AudioEvent*>(message)->type == AudioEventVolumeUpdate)
        model->callback(model->callback_context);
}

VolumeModel* volume_model_alloc() {
    // The empty braces zero the fields, so the first volume_model_set_callback finds no
    // subscription to end.
    auto* model = new VolumeModel{};
    model->audio = static_cast<Audio*>(rova_record_open(RECORD_AUDIO));
    return model;
}

void volume_model_set_callback(VolumeModel* model, VolumeModelVolumeChangedCallback callback, void* context) {
    // The old subscription ends before the callback and its context change, and the new one starts
    // after both are set, so a message is not delivered to a half-changed pair. With a null
    // callback this simply unsubscribes.
    if(model->subscription) rova_pubsub_unsubscribe(audio_get_pubsub(model->audio), model->subscription);
    model->subscription = nullptr;
    model->callback = callback;
    model->callback_context = context;
    if(callback) model->subscription = rova_pubsub_subscribe(audio_get_pubsub(model->audio), audio_event, model);
}

void volume_model_free(VolumeModel* model) {
    // Unsubscribing uses the audio service, so it comes before the record is closed and the model
    // deleted.
    volume_model_set_callback(model, nullptr, nullptr);
    rova_record_close(RECORD_AUDIO);
    delete model;
}

void volume_model_set(VolumeModel* model, uint8_t percent) {
    rova_check(percent <= 100);
    // The audio service takes a fraction: 45 becomes 0.45.
    audio_set_volume(model->audio, percent / 100.0f);
}

// Rounded to whole percent, then up to the next multiple of 5.
uint8_t volume_model_get(VolumeModel* model) {
    // lround absorbs float error, where a cast could turn 44.99 into 44. Then 42 gives 46 / 5 * 5
    // = 45, 45 stays 45 and 0 stays 0, while 1 gives 5, so a volume of at least one percent is not
    // shown as silence.
    const long percent = std::lround(audio_get_volume(model->audio) * 100.0f);
    return static_cast<uint8_t>((percent + 4) / 5 * 5);
}

// The codes travel through the app's event queue as uint32_t, the size given in the config below.
enum SoundEvent : uint32_t {
    SoundEventAboutToExit = 0,
    SoundEventSliderChanged = 1,
    SoundEventOkStart = 2,
    SoundEventVolumeChanged = 3,
};

struct SoundSettings {
    SettingsApp shell;
    Audio* audio;
    VolumeModel* model;
};

struct SettingsSceneSound {
    SliderView* front_slider;
    SliderView* back_slider;
    // Last volume taken from the slider or the audio service. Atomic because the GUI thread stores
    // it while the app's event handler reads and writes it.
    std::atomic<uint8_t> volume;
    SoundSettings* app; // for the GUI thread's callbacks
};

SoundSettings* of(void* context) {
    rova_check(context);
    return static_cast<SoundSettings*>(context);
}

SettingsSceneSound* scene_of(SoundSettings* app) {
    // Scene 0 is the app's only scene, so the index is fixed.
    return static_cast<SettingsSceneSound*>(scene_manager_get_scene_data(app->shell.scene_manager, 0));
}

bool ok_start_callback(const InputEvent* event, void* context) {
    if(event->type != InputTypeShort || (event->key != InputKeyOk && event->key != InputKeyStart)) return false;
    // Only posts: leaving the scene takes the GUI lock and frees the sliders, which is left to
    // sound_event.
    settings_app_post_event(&of(context)->shell, SoundEventOkStart);
    return true;
}

void slider_changed(int32_t value, void* context) {
    auto* scene = static_cast<SettingsSceneSound*>(context);
    // Stored before the event is posted, so the handler finds this value or a newer one. After
    // quick presses, several events may all apply the latest volume. The cast is lossless, as the
    // slider's range is 0 to 100.
    scene->volume.store(static_cast<uint8_t>(value));
    settings_app_post_event(&scene->app->shell, SoundEventSliderChanged);
}

void volume_changed(void* context) {
    settings_app_post_event(&of(context)->shell, SoundEventVolumeChanged);
}

void set_up_slider(SliderView* slider, uint8_t volume, const char* const images[3]) {
    slider_view_set_range(slider, 0, 100);
    slider_view_set_step(slider, 5);
    slider_view_set_value(slider, volume);
    slider_view_set_suffix(slider, "%");
    // Highest first, because the slider shows the first level not above the value: 100 gets the
    // first image, 1 to 99 the second and 0 the third. The image arrays must keep this order.
    const int32_t levels[] = {100, 1, 0};
    for(int i = 0; i < 3; i++)
        slider_view_add_level_image(slider, levels[i], images[i]);
}

// Builds the sliders under the GUI lock and connects the audio events last, because the handler
// for a changed volume writes to both sliders.
void sound_enter(void* context) {
    SoundSettings* app = of(context);
    SettingsSceneSound* scene = scene_of(app);
    // Set before the slider gets its callback, which reaches the app through it.
    scene->app = app;
    audio_enable(app->audio);
    const uint8_t volume = volume_model_get(app->model);
    static const char* const front_images[] = {"/ext/apps_assets/sound_settings/images/speaker_front_100_8x8.image",
                                               "/ext/apps_assets/sound_settings/images/speaker_front_50_8x8.image",
                                               "/ext/apps_assets/sound_settings/images/speaker_front_mute_8x8.image"};
    static const char* const back_images[] = {"/ext/apps_assets/sound_settings/images/speaker_back_100_11x11.image",
                                              "/ext/apps_assets/sound_settings/images/speaker_back_50_11x11.image",
                                              "/ext/apps_assets/sound_settings/images/speaker_back_mute_11x11.image"};
    gui_lock(app->shell.gui);
    gui_layer_add_input_callback(gui_get_layer(app->shell.gui, GuiLayerIdMain), ok_start_callback, app);
    scene->front_slider = slider_view_alloc(app->shell.front_scene_window);
    set_up_slider(scene->front_slider, volume, front_images);
    slider_view_set_bar_gradient(scene->front_slider, settings_color(0x104224), settings_color(0x16A34A));
    // Only the front slider reports its steps; the back one gets no callback, so a key press that
    // moves both is handled once.
    slider_view_set_callback(scene->front_slider, slider_changed, scene);
    scene->back_slider = slider_view_alloc(app->shell.back_scene_window);
    set_up_slider(scene->back_slider, volume, back_images);
    gui_unlock(app->shell.gui);
    volume_model_set_callback(app->model, volume_changed, app);
}

void sound_exit(void* context) {
    SoundSettings* app = of(context);
    SettingsSceneSound* scene = scene_of(app);
    // Undoes sound_enter, starting with the source of volume events, so that no new ones are
    // posted while the sliders go away.
    volume_model_set_callback(app->model, nullptr, nullptr);
    gui_lock(app->shell.gui);
    gui_layer_remove_input_callback(gui_get_layer(app->shell.gui, GuiLayerIdMain), ok_start_callback);
    slider_view_free(scene->front_slider);
    slider_view_free(scene->back_slider);
    gui_unlock(app->shell.gui);
    scene->front_slider = scene->back_slider = nullptr;
    audio_disable(app->audio);
}

bool sound_event(const SceneManagerEvent* event, void* context) {
    SoundSettings* app = of(context);
    SettingsSceneSound* scene = scene_of(app);
    // Back, OK and Start all leave the app for the settings menu.
    if(event->type == SceneManagerEventTypeBack ||
       (event->type == SceneManagerEventTypeCustom && event->event == SoundEventOkStart)) {
        settings_app_back_to_menu(&app->shell);
        return false;
    }
    if(event->type != SceneManagerEventTypeCustom) return false;
    if(event->event == SoundEventSliderChanged) {
        // The volume is set before the sound is played, so the user hears the new level.
        volume_model_set(app->model, scene->volume.load());
        audio_play_file(app->audio, ChangeSound);
        return true;
    }
    if(event->event == SoundEventVolumeChanged) {
        const uint8_t volume = volume_model_get(app->model);
        // Filters out the echo of the app's own change: after a step to 45, the service reads back
        // as 45 and nothing is redrawn. A change from elsewhere to 42 moves both sliders to 45
        // while the service stays at 42; slider_view_set_value calls no callback, so nothing is
        // written back.
        if(volume != scene->volume.load()) {
            scene->volume.store(volume);
            gui_lock(app->shell.gui);
            slider_view_set_value(scene->front_slider, volume);
            slider_view_set_value(scene->back_slider, volume);
            gui_unlock(app->shell.gui);
        }
        return true;
    }
    return false;
}

const Scene sound_settings_scenes[] = {
    {sound_enter, sound_exit, sound_event, sizeof(SettingsSceneSound)},
};

// The event size must match the uint32_t base of SoundEvent, and scene_count the table above.
const SettingsAppConfig config = {
    .tag = TAG,
    .app_id = "sound_settings",
    .input_queue_size = 8,
    .event_queue_size = 8,
    .event_size = sizeof(uint32_t),
    .scenes = sound_settings_scenes,
    .scene_count = 1,
    .nav_header_text = "SETTINGS",
    .nav_location = "SOUND",
    .handle_event = nullptr,
    .about_to_exit_event = SoundEventAboutToExit,
    .leave_when_last_scene_left = false,
};

} // namespace

// Works in two ways: with an argument it only fills in the menu entry and returns, without one it
// runs the app until it is left.
int32_t sound_settings_entry(void* arg) {
    if(arg) {
        auto* descriptor = static_cast<SettingsAppDescriptor*>(arg);
        // A short-lived model just to read the volume; it never subscribes. The entry then shows
        // text such as "45%".
        VolumeModel* model = volume_model_alloc();
        rova_string_printf(descriptor->menu_extra, "%hhu%%", volume_model_get(model));
        volume_model_free(model);
        rova_string_set_str(descriptor->front_title, "Sound");
        rova_string_set_str(descriptor->back_title, "Sound");
        rova_string_set_str(descriptor->front_icon, "/ext/apps_assets/sound_settings/images/speaker_front_8x8.image");
        rova_string_set_str(descriptor->back_icon,
                            "/ext/apps_assets/sound_settings/images/speaker_back_100_11x11.image");
        descriptor->display_in_menu = true;
        return 0;
    }
    auto* app = new SoundSettings{};
    settings_app_init(&app->shell, &config, app);
    // The record and the model must be ready before the first scene is entered, as sound_enter
    // uses both.
    app->audio = static_cast<Audio*>(rova_record_open(RECORD_AUDIO));
    app->model = volume_model_alloc();
    scene_manager_next_scene(app->shell.scene_manager, 0);
    settings_app_run(&app->shell);
    // sound_exit still needs the model, the audio record and the shell, so the scenes are left
    // before any of them is released.
    settings_app_exit_scenes(&app->shell);
    volume_model_free(app->model);
    rova_record_close(RECORD_AUDIO);
    settings_app_deinit(&app->shell);
    delete app;
    return 0;
}
