/* TransitionOverlay: a full-screen effect played when screens change. It
 * freezes what its display shows, then fades a colour (or plays an
 * animated mask) in over the frozen picture and out again over the live
 * screen, optionally dipping the picture and a caller's widget by a few
 * pixels as if pressed.
 *
 * Every operation is called with the GUI lock held; the animations step on
 * the "Gui" thread. A NULL overlay stops the system. */
#pragma once

#include "pixels/color.h"
#include "gui/widget.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TransitionOverlay TransitionOverlay;

typedef enum : uint8_t {
    TransitionOverlayTypeColor = 0,
    TransitionOverlayTypeMask = 1,
} TransitionOverlayType;

/* How the colour or the mask meets the picture; a mask cannot be Normal. */
typedef enum : uint8_t {
    TransitionOverlayBlendModeNormal = 0,
    TransitionOverlayBlendModeMultiply = 1,
    TransitionOverlayBlendModeAdd = 2,
} TransitionOverlayBlendMode;

typedef struct {
    uint32_t in_ms;  /* towards the peak, over the frozen picture */
    uint32_t out_ms; /* back, over the live screen */
} TransitionOverlayTimings;

typedef enum : uint8_t {
    TransitionOverlayEffectNone = 0,
    TransitionOverlayEffectPress = 1,
} TransitionOverlayEffect;

typedef struct {
    TransitionOverlayType type;
    TransitionOverlayBlendMode blend_mode;
    TransitionOverlayTimings timings;
    TransitionOverlayEffect effect;
    union {
        Color color;           /* the colour type; its alpha is not used */
        const char* file_path; /* the mask type: an ".anim" file, read at once */
    } mask;
} TransitionOverlayPreset;

extern const lv_obj_class_t transition_overlay_lvgl_class;

/* A NULL parent stops the system. The overlay starts hidden. */
TransitionOverlay* transition_overlay_alloc(Widget* parent);
void transition_overlay_free(TransitionOverlay* overlay);
Widget* transition_overlay_get_base(TransitionOverlay* overlay);

/* Preset required; it is copied, and a mask file is loaded now. */
void transition_overlay_set_preset(TransitionOverlay* overlay, const TransitionOverlayPreset* preset);
/* The widget that dips with the picture in the Press effect; NULL for
 * none. It must outlive its use by the overlay. */
void transition_overlay_set_pressed_widget(TransitionOverlay* overlay, Widget* widget);
/* Stops whatever runs, freezes the display's current picture and shows the
 * overlay over it. */
void transition_overlay_show(TransitionOverlay* overlay);
/* Plays the preset's transition; nothing while the overlay is hidden. The
 * overlay hides itself when the transition ends. */
void transition_overlay_start(TransitionOverlay* overlay);

#ifdef __cplusplus
}
#endif
