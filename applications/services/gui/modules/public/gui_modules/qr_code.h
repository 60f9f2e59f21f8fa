/* QRCode: a QR code on a card (the back theme draws the card).
 *
 * Called with the GUI lock held; a NULL instance stops the system. */
#pragma once

#include "gui/widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QRCode QRCode;

extern const lv_obj_class_t qr_code_card_lvgl_class;
extern const lv_obj_class_t qr_code_qr_lvgl_class;

QRCode* qr_code_alloc(Widget* parent);
void qr_code_free(QRCode* qr_code);
Widget* qr_code_get_base(QRCode* qr_code);

/* Side of the code in pixels; set before the data. */
void qr_code_set_size(QRCode* qr_code, int32_t size);
/* Encodes the text (required). Text that does not fit the size is a
 * programming error and stops the system. */
void qr_code_set_data(QRCode* qr_code, const char* data);

#ifdef __cplusplus
}
#endif
