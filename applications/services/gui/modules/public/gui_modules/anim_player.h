/* AnimPlayer: plays an ".anim" file into an ARGB8888 canvas at the file's
 * frame rate. A player smaller than its animation shows a cut-out of it,
 * placed by anim_player_set_offset.
 *
 * Called with the GUI lock held; frames advance on the "Gui" thread. A NULL
 * instance stops the system. */
#pragma once

#include "anim_file/anim_file.h"
#include "gui/widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct AnimPlayer AnimPlayer;

typedef void (*AnimPlayerFrameCallback)(AnimPlayer* player, const AnimFileFrameInfo* info, void* context);

extern const lv_obj_class_t anim_player_lvgl_class;

AnimPlayer* anim_player_alloc(Widget* parent);
void anim_player_free(AnimPlayer* player);
Widget* anim_player_get_base(AnimPlayer* player);

/* Opens the file and plays its section "default" in a loop; NULL closes the
 * current one. Setting the open path again changes nothing. True when a
 * file is open afterwards; otherwise the load-error image is shown. */
bool anim_player_set_source(AnimPlayer* player, const char* file_path);
/* False without an open file or when it has no such section. */
bool anim_player_set_section(AnimPlayer* player, AnimFilePlayFlag flags, const char* name);
/* False without an open file. */
bool anim_player_set_offset(AnimPlayer* player, float x, float y);
/* Resumes the frames at once; false without an open file. */
bool anim_player_start(AnimPlayer* player);
/* False without an open file. */
bool anim_player_pause(AnimPlayer* player);
/* Called after each frame; a NULL callback takes a NULL context. */
void anim_player_set_frame_callback(AnimPlayer* player, AnimPlayerFrameCallback callback, void* context);

#ifdef __cplusplus
}
#endif
