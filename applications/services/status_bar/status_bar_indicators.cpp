// The status bar's indicators. BLE and Wi-Fi share one behaviour over their
// own state tables; the others are an image or two shown by a value.
#include "status_bar_indicators.h"
#include "status_bar_indicators_internal.h"

#include "rova/rova.h"

#include <array>

namespace {

// A widget class of the column: full width, as high as its content.
constexpr lv_obj_class_t indicator_class(const char* name, uint32_t instance_size,
                                         void (*constructor)(const lv_obj_class_t*, lv_obj_t*)) {
    // LVGL runs the constructor of widget_lvgl_class before the one passed here. instance_size is
    // the number of bytes LVGL allocates for an object, so it must cover the whole indicator
    // struct, or the constructor would write its fields past the end. With theme inheritance off,
    // the theme is not applied for the base class as well.
    return lv_obj_class_t{
        .base_class = &widget_lvgl_class,
        .constructor_cb = constructor,
        .destructor_cb = nullptr,
        .event_cb = nullptr,
        .user_data = nullptr,
        .name = name,
        .width_def = LV_PCT(100),
        .height_def = LV_SIZE_CONTENT,
        .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
        .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
        .instance_size = instance_size,
        .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
    };
}

// LVGL makes an object in two steps: the first allocates it and links it to the parent, the second
// runs the constructors, so an indicator's images exist once this returns. The cast needs the
// Widget to stay the first member of the indicator structs. The parent deletes the object along
// with itself. The object keeps a pointer to `cls`, so `cls` must outlive it.
template <typename Indicator> Indicator* create(const lv_obj_class_t& cls, Widget* parent) {
    rova_check(parent);
    lv_obj_t* obj = lv_obj_class_create_obj(&cls, &parent->base);
    lv_obj_class_init_obj(obj);
    return reinterpret_cast<Indicator*>(obj);
}

// Hands the pointer back, so that a setter can check and use it in one expression.
template <typename Indicator> Indicator* check(Indicator* indicator) {
    rova_check(indicator);
    return indicator;
}

// With a null source the image stays empty until a state picks one. Centring is an alignment, not
// a fixed position, so it still holds when a later source has another size.
lv_obj_t* centred_image(lv_obj_t* parent, const char* source) {
    lv_obj_t* image = lv_image_create(parent);
    if(source) lv_image_set_src(image, source);
    lv_obj_center(image);
    return image;
}

// LVGL leaves hidden objects out of their parent's layout, so hiding a whole indicator lets its
// neighbours in a flex column close the gap.
void set_hidden(lv_obj_t* obj, bool hidden) {
    if(hidden)
        lv_obj_add_flag(obj, LV_OBJ_FLAG_HIDDEN);
    else
        lv_obj_remove_flag(obj, LV_OBJ_FLAG_HIDDEN);
}

// ---- BLE and Wi-Fi ----

// Images by state; Unknown (index 0) keeps whatever image was shown.
using ConnectionImages = std::array<const char*, 4>;

// Indexed by the state's enum value, so the order here must follow the enum. Connectable (2) shows
// the connecting image.
constexpr ConnectionImages ble_images = {
    nullptr,
    STATUS_BAR_IMAGES "ble_disconnected_8x8.image",
    STATUS_BAR_IMAGES "ble_connecting_8x8.image",
    STATUS_BAR_IMAGES "ble_8x8.image",
};
constexpr ConnectionImages wifi_images = {
    nullptr,
    STATUS_BAR_IMAGES "wifi_disconnected_8x8.image",
    STATUS_BAR_IMAGES "wifi_connecting_8x8.image",
    STATUS_BAR_IMAGES "wifi_8x8.image",
};

// The range check precedes the table lookup: four images, so 3 passes and 4 stops. `stored` refers
// to the instance's own field. Setting 2 on a new indicator loads image 2 and shows it; 0 then
// finds a null entry, keeps image 2 and hides the widget; 2 again differs from the stored 0, so
// the widget comes back.
template <typename State>
void connection_set_state(Widget* base, lv_obj_t* image, State& stored, State state, const ConnectionImages& images) {
    rova_check(static_cast<size_t>(state) < images.size());
    if(state == stored) return;
    if(images[state]) lv_image_set_src(image, images[state]);
    set_hidden(&base->base, state == 0);
    stored = state;
}

// The hidden flag and the stored Unknown must agree: setting Unknown first returns early and
// relies on the widget being hidden already.
void ble_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* indicator = reinterpret_cast<BleStatusIndicator*>(obj);
    indicator->ble_image = centred_image(obj, nullptr);
    indicator->state = BleStatusIndicatorStateUnknown;
    set_hidden(obj, true);
}

void wifi_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* indicator = reinterpret_cast<WifiStatusIndicator*>(obj);
    indicator->wifi_image = centred_image(obj, nullptr);
    indicator->state = WifiStatusIndicatorStateUnknown;
    set_hidden(obj, true);
}

// ---- Sound and USB ----

void audio_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    // Both images are visible until the first audio_status_indicator_set_volume, so the volume has
    // to be set once after creation.
    auto* indicator = reinterpret_cast<AudioStatusIndicator*>(obj);
    indicator->sound_on_image = centred_image(obj, STATUS_BAR_IMAGES "sound_on_8x8.image");
    indicator->sound_off_image = centred_image(obj, STATUS_BAR_IMAGES "sound_off_8x8.image");
}

void usb_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    reinterpret_cast<UsbStatusIndicator*>(obj)->usb_image = centred_image(obj, STATUS_BAR_IMAGES "usb_8x12.image");
}

// ---- Battery ----

lv_obj_t* charge_level_bar(lv_obj_t* frame) {
    // The padding keeps the fill inside the drawn frame: in an 8x18 frame it leaves 8 - 2 - 2 = 4
    // by 18 - 3 - 2 = 13 pixels. Being taller than wide, the bar fills vertically.
    lv_obj_t* bar = lv_bar_create(frame);
    lv_obj_set_size(bar, LV_PCT(100), LV_PCT(100));
    lv_bar_set_range(bar, 0, 100);
    // LVGL's default background is transparent, so without this the fill could stay invisible.
    lv_obj_set_style_bg_opa(bar, LV_OPA_COVER, LV_PART_INDICATOR);
    lv_obj_set_style_pad_top(bar, 3, LV_PART_MAIN);
    lv_obj_set_style_pad_bottom(bar, 2, LV_PART_MAIN);
    lv_obj_set_style_pad_left(bar, 2, LV_PART_MAIN);
    lv_obj_set_style_pad_right(bar, 2, LV_PART_MAIN);
    return bar;
}

void battery_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* indicator = reinterpret_cast<BatteryStatusIndicator*>(obj);
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_flex_align(obj, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);

    // The frame takes the size of its image, and the bar's 100 % is measured against that. The
    // label is created after the frame, which puts it below in the column flow.
    indicator->frame_image = lv_image_create(obj);
    lv_image_set_src(indicator->frame_image, STATUS_BAR_IMAGES "battery_8x18.image");
    lv_obj_set_size(indicator->frame_image, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    indicator->charge_level_bar = charge_level_bar(indicator->frame_image);
    // The charging mark is a child of the bar and disappears with it; the error mark is a child of
    // the frame, so it can show while the bar is hidden.
    indicator->is_charging_state_image =
        centred_image(indicator->charge_level_bar, STATUS_BAR_IMAGES "battery_charging_4x7.image");
    indicator->is_error_state_image =
        centred_image(indicator->frame_image, STATUS_BAR_IMAGES "battery_error_2x9.image");

    indicator->charge_level_label = lv_label_create(obj);
    lv_obj_set_style_margin_top(indicator->charge_level_label, 1, LV_PART_MAIN);
    lv_obj_set_style_pad_left(indicator->charge_level_label, 1, LV_PART_MAIN);
    lv_obj_set_style_text_font(indicator->charge_level_label, lv_theme_get_font_small(obj), LV_PART_MAIN);
    lv_obj_set_style_text_color(indicator->charge_level_label, lv_color_white(), LV_PART_MAIN);
}

} // namespace

extern "C" {
// These descriptors have static lifetime because live objects point to them.
const lv_obj_class_t ble_status_indicator_lvgl_class =
    indicator_class("widget-ble-state-indicator", sizeof(BleStatusIndicator), ble_constructor);
const lv_obj_class_t wifi_status_indicator_lvgl_class =
    indicator_class("widget-wifi-state-indicator", sizeof(WifiStatusIndicator), wifi_constructor);
const lv_obj_class_t audio_status_indicator_lvgl_class =
    indicator_class("widget-audio-state-indicator", sizeof(AudioStatusIndicator), audio_constructor);
const lv_obj_class_t usb_status_indicator_lvgl_class =
    indicator_class("widget-usb-state-indicator", sizeof(UsbStatusIndicator), usb_constructor);
const lv_obj_class_t battery_status_indicator_lvgl_class =
    indicator_class("widget-battery-state-indicator", sizeof(BatteryStatusIndicator), battery_constructor);
}

BleStatusIndicator* ble_status_indicator_alloc(Widget* parent) {
    return create<BleStatusIndicator>(ble_status_indicator_lvgl_class, parent);
}

void ble_status_indicator_set_state(BleStatusIndicator* indicator, BleStatusIndicatorState state) {
    check(indicator);
    connection_set_state(&indicator->base, indicator->ble_image, indicator->state, state, ble_images);
}

WifiStatusIndicator* wifi_status_indicator_alloc(Widget* parent) {
    return create<WifiStatusIndicator>(wifi_status_indicator_lvgl_class, parent);
}

void wifi_status_indicator_set_state(WifiStatusIndicator* indicator, WifiStatusIndicatorState state) {
    check(indicator);
    connection_set_state(&indicator->base, indicator->wifi_image, indicator->state, state, wifi_images);
}

AudioStatusIndicator* audio_status_indicator_alloc(Widget* parent) {
    return create<AudioStatusIndicator>(audio_status_indicator_lvgl_class, parent);
}

void audio_status_indicator_set_volume(AudioStatusIndicator* indicator, float volume) {
    check(indicator);
    // A negative volume or NaN also counts as off.
    const bool on = volume > 0.0f;
    set_hidden(indicator->sound_on_image, !on);
    set_hidden(indicator->sound_off_image, on);
}

UsbStatusIndicator* usb_status_indicator_alloc(Widget* parent) {
    return create<UsbStatusIndicator>(usb_status_indicator_lvgl_class, parent);
}

void usb_status_indicator_set_connection_state(UsbStatusIndicator* indicator, bool connected) {
    set_hidden(&check(indicator)->base.base, !connected);
}

BatteryStatusIndicator* battery_status_indicator_alloc(Widget* parent) {
    return create<BatteryStatusIndicator>(battery_status_indicator_lvgl_class, parent);
}

void battery_status_indicator_set_charge_amount(BatteryStatusIndicator* indicator, uint8_t charge) {
    check(indicator);
    // Checked before either part is written, so bar and number cannot disagree.
    rova_check(charge <= 100);
    lv_bar_set_value(indicator->charge_level_bar, charge, LV_ANIM_OFF);
    lv_label_set_text_fmt(indicator->charge_level_label, "%u", unsigned(charge));
}

void battery_status_indicator_set_charging_state(BatteryStatusIndicator* indicator, bool charging) {
    set_hidden(check(indicator)->is_charging_state_image, !charging);
}

void battery_status_indicator_set_error_state(BatteryStatusIndicator* indicator, bool error) {
    check(indicator);
    // Hiding the bar takes the charging mark with it but leaves that mark's own flag alone, so it
    // returns with the bar when the error ends. The number below stays visible.
    set_hidden(indicator->charge_level_bar, error);
    set_hidden(indicator->is_error_state_image, !error);
}

Widget* battery_status_indicator_get_base(BatteryStatusIndicator* indicator) {
    return &check(indicator)->base;
}
