// The firmware's decoder of LVGL binary images (".image" files and images in
// memory). LVGL's start does not know it: whoever draws such images installs
// it after lv_init.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* Installs the binary image decoder behind the decoders lv_init installed,
 * so a PNG held in memory is still read by the PNG decoder first. Once per
 * lv_init; a second call before lv_deinit does nothing. Call from the thread
 * that owns LVGL, after lv_init; does not wait. */
void lv_bin_decoder_init(void);

#ifdef __cplusplus
}
#endif
