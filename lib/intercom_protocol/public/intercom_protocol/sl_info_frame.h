/*
 * One co-processor fact on the intercom channel SlInfo: always 259 bytes.
 * The co-processor sends its list one fact a message; the last has is_last.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#define SL_INFO_TEXT_SIZE 129

typedef struct __attribute__((packed)) {
    char key[SL_INFO_TEXT_SIZE];   /* NUL-terminated, at most 128 characters */
    char value[SL_INFO_TEXT_SIZE]; /* the same */
    bool is_last;
} SlInfoIntercomFrame;

#ifdef __cplusplus
static_assert(sizeof(SlInfoIntercomFrame) == 259);
#endif
