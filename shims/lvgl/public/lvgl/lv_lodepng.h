/* Our own code standing in for LVGL 9.2: the PNG image decoder over
 * lodepng. It takes ".png" files and in-memory images whose data is a PNG
 * file, and decodes them whole to ARGB8888. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* Registers the decoder (lv_init does). Call with LVGL's lock held. */
void lv_lodepng_init(void);
void lv_lodepng_deinit(void);

#ifdef __cplusplus
}
#endif
