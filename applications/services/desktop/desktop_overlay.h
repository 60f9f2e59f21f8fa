/* The curtain the desktop draws over the front display while apps change:
 * a black fade on the System layer, lifted by a wipe animation whose
 * direction follows the switch. Every call but show_requested takes the GUI
 * lock itself; called on the desktop thread. */
#pragma once

#include "gui/gui.h"

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    DesktopOverlayTransitionTypeUp = 0,
    DesktopOverlayTransitionTypeDown = 1,
    DesktopOverlayTransitionTypeNone = 2,
} DesktopOverlayTransitionType;

typedef struct DesktopOverlay DesktopOverlay;

/* The wipe; without it only the fade is shown. */
#define DESKTOP_OVERLAY_MASK_PATH "/ext/apps_assets/desktop/animations/horizontal_mask_transition_72x16.anim"

DesktopOverlay* desktop_overlay_alloc(Gui* gui);
/* Up or Down fades the front display to black over 100 ms; None only notes
 * that a show was asked for. A type above None stops the system. */
void desktop_overlay_show(DesktopOverlay* overlay, DesktopOverlayTransitionType type);
/* Lifts the fade; Down wipes left to right, Up right to left, None without
 * a wipe. */
void desktop_overlay_hide(DesktopOverlay* overlay, DesktopOverlayTransitionType type);
bool desktop_overlay_show_requested(const DesktopOverlay* overlay);

#ifdef __cplusplus
}
#endif
