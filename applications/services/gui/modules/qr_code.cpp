// QRCode: a card holding an LVGL QR-code object of its own class, so the
// themes can tell it apart.
#include "gui_modules/qr_code.h"

#include <string.h>
#include <iterator>

#include "lvgl/lvgl.h"
#include "lvgl_addons/lvgl_addons.h"
#include "rova/rova.h"

// Shows a text as a QR code inside a themed card. The handle is the LVGL card object itself:
// allocating it runs the card class's constructor, which creates the inner code object and keeps
// its pointer. Size and data calls then go straight to that inner object, size first, since the
// text is encoded to fit it.
struct QRCode {
    // Must stay first, because object pointers are cast to QRCode* and back.
    Widget base;
    lv_obj_t* qr_code;
};

namespace {

QRCode* check_qr_code(QRCode* qr_code) {
    rova_check(qr_code);
    return qr_code;
}

// Runs during lv_obj_class_init_obj, after the base classes' constructors. The code object becomes
// the card's child, so deleting the card deletes it too and no destructor is needed.
void qr_code_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* qr_code = reinterpret_cast<QRCode*>(obj);
    qr_code->qr_code = lv_obj_class_create_obj(&qr_code_qr_lvgl_class, obj);
    lv_obj_class_init_obj(qr_code->qr_code);
}

} // namespace

// Adds no fields, so the instance keeps LVGL's own size and its inherited constructor does the
// setup.
extern "C" const lv_obj_class_t qr_code_qr_lvgl_class = {
    .base_class = &lv_qrcode_class,
    .constructor_cb = nullptr,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "qr_code-qr",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(lv_qrcode_t),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

extern "C" const lv_obj_class_t qr_code_card_lvgl_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = qr_code_constructor,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget-qr_code",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(QRCode),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

QRCode* qr_code_alloc(Widget* parent) {
    rova_check(parent);
    lv_obj_t* obj = lv_obj_class_create_obj(&qr_code_card_lvgl_class, &parent->base);
    lv_obj_class_init_obj(obj);
    return reinterpret_cast<QRCode*>(obj);
}

void qr_code_free(QRCode* qr_code) {
    lv_obj_delete(&check_qr_code(qr_code)->base.base);
}

Widget* qr_code_get_base(QRCode* qr_code) {
    return &check_qr_code(qr_code)->base;
}

void qr_code_set_size(QRCode* qr_code, int32_t size) {
    check_qr_code(qr_code);
    lv_qrcode_set_size(qr_code->qr_code, size);
}

void qr_code_set_data(QRCode* qr_code, const char* data) {
    check_qr_code(qr_code);
    rova_check(data);
    // The length leaves out the terminator: "abc" passes 3 bytes.
    const lv_result_t result = lv_qrcode_update(qr_code->qr_code, data, uint32_t(strlen(data)));
    rova_check(result == LV_RESULT_OK);
}

namespace {

// The themes style objects of these classes; registered before main, as
// soon as this file is linked, so none is ever made unstyled.
constexpr LvThemeClassRow theme_classes[] = {
    {LvThemeClassQrCodeCard, &qr_code_card_lvgl_class},
};
// The flag exists only so that its initialiser runs the registration; theme_classes is constexpr
// and therefore ready by then.
[[maybe_unused]] const bool theme_classes_registered =
    lv_theme_register_classes(theme_classes, std::size(theme_classes));

} // namespace
