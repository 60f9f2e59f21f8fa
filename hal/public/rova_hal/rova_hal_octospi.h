/* OCTOSPI1 as a plain serial port: indirect-write mode with only a data
 * phase, fed by DMA or by single writes to its data register, and port 1 of
 * the OCTOSPI I/O manager. Used by the front LED driver. Any thread, or an
 * interrupt for the data-register write. */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint8_t data_lines;      /* 1, 2, 4 or 8 */
    uint8_t device_size;     /* the device size field */
    uint8_t clock_prescaler; /* kernel clock / (prescaler + 1) */
    uint32_t data_length;    /* 0xFFFFFFFF: unbounded */
    bool dma_requests;
} RovaHalOctospiIndirectWrite;

/* Mode and format, then the peripheral enabled. Its bus clock must be on. */
void rova_hal_octospi1_init_indirect_write(const RovaHalOctospiIndirectWrite* config);
/* Port 1 of the I/O manager: its clock and DQS lines. */
void rova_hal_octospim_port1_enable(bool clock, bool dqs);
/* The data register, the destination of the DMA channel. */
volatile void* rova_hal_octospi1_data_register(void);
/* One byte straight into the data register. */
void rova_hal_octospi1_write_byte(uint8_t byte);
/* Registers back to reset, peripheral and I/O manager port off. */
void rova_hal_octospi1_deinit(void);

#ifdef __cplusplus
}
#endif
