// Our stand-in for LVGL's operating-system layer "none": one thread, so the
// general lock does nothing. An executable links either this or an OS layer
// of its own (the firmware's is over the core runtime), never both.
#include "lvgl/lv_os.h"

extern "C" {

lv_result_t lv_mutex_init(lv_mutex_t* mutex) {
    mutex->mutex = nullptr;
    return LV_RESULT_OK;
}
lv_result_t lv_mutex_lock(lv_mutex_t*) {
    return LV_RESULT_OK;
}
lv_result_t lv_mutex_lock_isr(lv_mutex_t*) {
    return LV_RESULT_OK;
}
lv_result_t lv_mutex_unlock(lv_mutex_t*) {
    return LV_RESULT_OK;
}
lv_result_t lv_mutex_delete(lv_mutex_t*) {
    return LV_RESULT_OK;
}

} // extern "C"
