/* Bounds of the firmware image. On the host the image is the executable's
 * read-only part (code and constants), wherever the loader put it. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Any context, the crash path too (no heap). */
uintptr_t rova_hal_flash_get_base(void);
uintptr_t rova_hal_flash_get_free_end_address(void);

#ifdef __cplusplus
}
#endif
