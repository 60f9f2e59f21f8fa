/*
 * Reader of ".anim" frame animations: a header, a table of named sections
 * (sub-ranges of the timeline, "default" being the whole of it) and frames
 * stored raw or block run-length coded in one of three colour formats.
 * Frames are streamed from storage one at a time and decoded into the
 * caller's BGRA8888 buffer, optionally shifted by a sub-pixel offset.
 *
 * Called from the owner's thread only (the animation player calls it on the
 * "Gui" thread); each call reads storage and so waits for it. Bad files
 * never stop the system: they log "Load error" and give NULL, false or
 * AnimFileFrameFlagError. NULL arguments stop it.
 */
#pragma once

#include "storage_api/storage_api.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    AnimFileFlagNone = 0,
} AnimFileFlag;

typedef enum : uint8_t {
    AnimFileColorFormatBgr888 = 0,
    AnimFileColorFormatGray4 = 1,
    AnimFileColorFormatBgra8888 = 2,
} AnimFileColorFormat;

typedef enum : uint8_t {
    AnimFileFrameEncodingRaw = 0,
    AnimFileFrameEncodingRle = 1,
} AnimFileFrameEncoding;

/* How a requested range takes over; the bits combine. */
typedef enum : uint8_t {
    AnimFilePlayFlagNone = 0,
    /* Switch only once the current range has reached its end. */
    AnimFilePlayFlagFinishCurrent = 1,
    AnimFilePlayFlagLoop = 2,
} AnimFilePlayFlag;

/* Result bits of one timeline step. */
typedef enum : uint8_t {
    AnimFileFrameFlagNone = 0, /* a new frame was decoded */
    AnimFileFrameFlagError = 1,
    AnimFileFrameFlagLast = 2, /* the decoded frame is the range's last display frame */
    AnimFileFrameFlagFinished = 4,
    AnimFileFrameFlagLooping = 8,
    AnimFileFrameFlagSwitchToRequested = 16,
    AnimFileFrameFlagNoChange = 32,
} AnimFileFrameFlag;

/* The file layout, little-endian and packed. */
#pragma pack(push, 1)
typedef struct {
    char signature[8]; /* "bicycle0", not terminated */
    uint8_t flags;     /* AnimFileFlag, must be 0 */
    uint8_t width;
    uint8_t height;
    uint8_t color_format;        /* AnimFileColorFormat */
    uint8_t fps;                 /* display frames per second */
    uint16_t max_encoded_length; /* the largest run-length coded frame, 0 when none */
    uint8_t _unused;
    uint32_t sections_chunk_length;
    uint32_t frames_chunk_length;
    uint32_t section_count;
    uint32_t file_frame_count;
    uint32_t display_frame_count;
} AnimFileHeader;

typedef struct {
    uint8_t encoding; /* AnimFileFrameEncoding */
    uint8_t duration; /* display frames, at least 1 */
    uint16_t encoded_length;
} AnimFileFrameHeader;
#pragma pack(pop)

#define ANIM_FILE_SIGNATURE "bicycle0"
/* A section record: start, end and frame_offs (uint32_t each), then the
 * duration override (uint8_t), then the NUL-terminated name. */
#define ANIM_FILE_SECTION_FIXED_SIZE 13u

typedef struct {
    uint32_t width;
    uint32_t height;
    uint32_t fps;
    uint32_t frames; /* display frames of the whole timeline */
} AnimFileInfo;

typedef struct {
    AnimFileFrameFlag flags;
    uint32_t index; /* display-frame index before the step */
} AnimFileFrameInfo;

typedef struct AnimFile AnimFile;

/* Opens and validates the file; NULL (after logging "Load error") when it
 * is missing or malformed. The section "default" is selected, not looping. */
AnimFile* anim_file_alloc(Storage* storage, const char* path);
void anim_file_free(AnimFile* anim);

AnimFileInfo anim_file_info(AnimFile* anim);

/* The BGRA8888 buffer of width x height pixels that frames are decoded
 * into; it stays the caller's and must outlive its use. A smaller buffer
 * than the animation shows a cut-out placed by anim_file_set_offset. */
void anim_file_set_out_buf(AnimFile* anim, size_t width, size_t height, uint8_t* buffer);

/* Requests the range of the last section of that name. False, with nothing
 * changed, when there is no such (usable) section. */
bool anim_file_set_section(AnimFile* anim, AnimFilePlayFlag flags, const char* name);

/* One timeline step; decodes into the output buffer when the frame
 * changes. */
AnimFileFrameInfo anim_file_frame(AnimFile* anim);

/* How many of the next steps will report AnimFileFrameFlagNoChange, unless
 * a section is requested before them: a player may sleep over them. */
uint32_t anim_file_frames_unchanged(AnimFile* anim);

/* Moves the image by (x, y) pixels in the output and redraws the loaded
 * frame. */
void anim_file_set_offset(AnimFile* anim, float x, float y);

#ifdef __cplusplus
}

constexpr AnimFilePlayFlag operator|(AnimFilePlayFlag a, AnimFilePlayFlag b) {
    return AnimFilePlayFlag(uint8_t(a) | uint8_t(b));
}
constexpr AnimFileFrameFlag operator|(AnimFileFrameFlag a, AnimFileFrameFlag b) {
    return AnimFileFrameFlag(uint8_t(a) | uint8_t(b));
}
constexpr AnimFileFrameFlag operator&(AnimFileFrameFlag a, AnimFileFrameFlag b) {
    return AnimFileFrameFlag(uint8_t(a) & uint8_t(b));
}
constexpr AnimFileFrameFlag& operator|=(AnimFileFrameFlag& a, AnimFileFrameFlag b) {
    return a = a | b;
}
#endif
