/* The front LED driver and row scan: the chain of three LED driver chips
 * with frame memory fed through OCTOSPI1 (two lines: data and latch), and
 * the row multiplexer fed by a circular DMA into SPI2 on TIM5's row clock,
 * with TIM8 giving the chips their grey-scale clock once per row. Frame
 * transfers start at a fixed point of the row scan.
 *
 * Only the front display service calls these, from its own thread; the
 * frame-loaded callback runs in interrupt context. */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The number of data clocks the latch line is high at the end of a
 * transfer: the chips' command. */
typedef uint8_t LedDriverCommand;
enum {
    LedDriverCmdNone = 0,
    LedDriverCmdDataLatch = 1,
    LedDriverCmdWriteCfg5Dbg = 2,
    LedDriverCmdVsync = 3,
    LedDriverCmdWriteCfg1 = 4,
    LedDriverCmdReadCfg1 = 5,
    LedDriverCmdWriteCfg2 = 6,
    LedDriverCmdReadCfg2 = 7,
    LedDriverCmdWriteCfg3 = 8,
    LedDriverCmdReadCfg3 = 9,
    LedDriverCmdWriteCfg4 = 10,
    LedDriverCmdReadCfg4 = 11,
    LedDriverCmdEnOp = 12,
    LedDriverCmdDisOp = 13,
    LedDriverCmdPreactive = 14,
    LedDriverCmdMbist = 15,
};

typedef void (*FrontDisplayCallback)(void* context);

/* Index, gamma tables; OCTOSPI1 and its DMA channel; the chips'
 * configuration; a black frame loaded. Waits for each transfer by polling. */
void front_display_driver_init(uint8_t initial_brightness);
/* Ten black warm-up frames synchronised to the scan, about 5 ms apart; the
 * transfer armed last switches the row output on when it completes. The
 * row scan must run. */
void front_display_driver_start(void);
/* Encodes a 72 x 16 RGB888 frame and arms its transfer for the scan's next
 * start point; returns at once. The callback reports the loaded frame. */
void front_display_driver_send_frame(const uint8_t* frame_buf);
/* Rebuilds the gamma table used by the next encoding (percent). */
void front_display_driver_set_brightness(uint8_t brightness);
void front_display_driver_set_update_callback(FrontDisplayCallback callback, void* context);
/* DMA channel released, OCTOSPI1 and its I/O manager off, pins parked. */
void front_display_driver_deinit(void);

/* Row scan. Blank rows from init until the driver's output switches on. */
void front_display_scan_init(void);
void front_display_scan_start(void);
/* true: the active scan table, false: the blank one; the circular DMA picks
 * it up on its next pass. Any context. */
void front_display_scan_output_enable(bool enable);
/* Arms the scan DMA's end-of-pass interrupt, which leads to the next start
 * point. */
void front_display_scan_data_sync_enable(void);
void front_display_scan_deinit(void);

#ifdef __cplusplus
}
#endif
