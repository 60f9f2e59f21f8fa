/*
 * The back display service ("BackDisplaySrv", record "back_display"): owns
 * the 160 x 80 grey OLED. It converts each 8-bit grey (L8) frame into the
 * panel's 4-bit format, double-buffers it and writes it to the controller
 * only on the controller's frame-sync edge, so the panel never shows a half
 * written frame. Contrast, grey-scale table and sleep requests are applied
 * on the service's own thread.
 *
 * Every function below may be called from any thread (not from an
 * interrupt); none waits for the service, only briefly for its mutexes.
 * A NULL BackDisplaySrv* stops the system.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_BACK_DISPLAY "back_display"

#define BACK_DISPLAY_WIDTH 160
#define BACK_DISPLAY_HEIGHT 80
/* Two 4-bit pixels a byte. */
#define BACK_DISPLAY_FRAME_SIZE (BACK_DISPLAY_WIDTH * BACK_DISPLAY_HEIGHT / 2)
#define BACK_DISPLAY_GAMMA_TABLE_SIZE 15

typedef struct BackDisplaySrv BackDisplaySrv;

/* The controller's contrast value. */
typedef struct {
    uint8_t val;
} BackDisplayContrast;

/* The controller's grey levels 1..15, passed to it unchanged. */
typedef struct {
    uint8_t data[BACK_DISPLAY_GAMMA_TABLE_SIZE];
} BackDisplayGammaTable;

/* Custom event bits of the service loop. */
typedef enum {
    BackDisplayEventDraw = 1,
    BackDisplayEventTearing = 2,
    BackDisplayEventUpdateContrast = 4,
    BackDisplayEventUpdateGamma = 8,
    BackDisplayEventUpdateSleep = 16,
} BackDisplayEvent;

/* Service body (service table row "BackDisplaySrv"); never returns. */
int32_t back_display_srv(void* p);

/* Panel size in pixels; any thread. */
uint32_t back_display_get_width(void);
uint32_t back_display_get_height(void);

/* Converts the 160 x 80 L8 frame `data` into the buffer not waiting to be
 * sent and asks the service to show it on the next frame-sync edge. Returns
 * at once; `data` may be reused on return. A NULL `data` stops the system. */
void back_display_draw(BackDisplaySrv* instance, const uint8_t* data);

/* Stores the contrast and asks the service to send it. */
void back_display_set_contrast(BackDisplaySrv* instance, BackDisplayContrast contrast);

/* Copies the 15 grey levels and asks the service to send them. A NULL
 * `table` stops the system. */
void back_display_set_gamma_table(BackDisplaySrv* instance, const BackDisplayGammaTable* table);

/* Counted sleep request: true adds a sleeper, false removes one. The panel
 * sleeps while any caller holds a sleep; each caller pairs its calls. */
void back_display_sleep_mode(BackDisplaySrv* instance, bool sleep);

#ifdef __cplusplus
}
#endif
