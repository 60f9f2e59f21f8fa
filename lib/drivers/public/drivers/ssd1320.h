/* Driver of the SSD1320 controller of the 160 x 80 grey back display, on
 * SPI1 with a separate data/command line. The D/C line is driven outside
 * and inside the bus bracket, so all calls must come from one thread (the
 * back display service's). */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SSD1320_FRAME_SIZE 6400

/* Grey levels 1..15. */
typedef struct {
    uint8_t data[15];
} SSD1320GrayscaleTable;

/* Supply, initialisation table, cleared memory, display on; about 16 ms. */
void ssd1320_init(void);
/* D/C low, then `len` bytes in one bus bracket. */
void ssd1320_send_command(const uint8_t* command, uint8_t len);
/* true: supply off, then display off; false: supply on, then display on. */
void ssd1320_sleep_mode(bool sleep);
void ssd1320_set_contrast(uint8_t contrast);
void ssd1320_set_grayscale_table(const SSD1320GrayscaleTable* table);
/* A whole frame: 6400 bytes, two 4-bit pixels a byte, row by row. */
void ssd1320_draw(const uint8_t* buf);
void ssd1320_clear(void);
/* Runs an initialisation table (length byte n and n + 1 command bytes;
 * 0xFE ms = wait; 0xFF = end). A length above 15 or a table without its end
 * stops the system. */
void ssd1320_run_table(const uint8_t* table, uint32_t size);

#ifdef __cplusplus
}
#endif
