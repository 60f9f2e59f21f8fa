// SSD1320 back display controller over SPI1.
#include "drivers/ssd1320.h"

#include "rova/core/check.h"
#include "rova/core/kernel.h"
#include "rova_hal/rova_hal_resources.h"
#include "rova_hal/rova_hal_spi.h"

#include <array>

namespace {

RovaHalSpiBusHandle* const handle = &rova_hal_spi_bus_handle_back_display;
constexpr uint32_t Timeout = 100;

// Both markers lie above MaxArguments, so a head byte cannot be a marker and a length at once.
// They count only in the head position: among a command's own bytes, 0xFE and 0xFF are sent as
// they are.
constexpr uint8_t TableWait = 0xFE;
constexpr uint8_t TableEnd = 0xFF;
constexpr uint8_t MaxArguments = 15;

// clang-format off
constexpr uint8_t display_init_table_ssd1320[] = {
    0x00, 0xAE,                   // display off
    0x01, 0xD5, 0x22,             // clock divide / oscillator
    0x01, 0xA8, 0x4F,             // 80 lines
    0x01, 0xD3, 0x78,             // display offset
    0x01, 0xA2, 0x00,             // start line 0
    0x00, 0xA1,                   // segment re-map
    0x00, 0xC0,                   // COM scan normal
    0x01, 0xDA, 0x32,             // COM pins
    0x01, 0x81, 0x27,             // contrast
    0x01, 0xBC, 0x0C,             // pre-charge voltage
    0x01, 0xD9, 0x62,             // pre-charge period
    0x01, 0xDB, 0x30,             // VCOMH deselect
    0x01, 0xAD, 0x10,             // IREF
    0x03, 0xD8, 0xD5, 0xF0, 0x21,
    // Fifteen grey levels: the length byte counts all of them.
    0x0F, 0xBE, 0x02, 0x04, 0x07, 0x0A, 0x0E, 0x12, 0x16, 0x1B, 0x1F, 0x24, 0x29, 0x2F, 0x34, 0x3A, 0x3F,
    0x01, 0x20, 0x00,             // horizontal addressing
    0x00, 0xA4,                   // display follows RAM
    0x00, 0xA6,                   // not inverted
    TableEnd,
};
// clang-format on
static_assert(sizeof(display_init_table_ssd1320) == 66);

// Columns 0..79 (two pixels each), rows 0..159.
constexpr uint8_t window[] = {0x21, 0x00, 0x4F, 0x22, 0x00, 0x9F};

// true marks the bytes that follow as display memory data, false as commands.
void data_command(bool data) {
    rova_hal_gpio_write(&gpio_back_display_dc, data);
}

void supply(bool on) {
    rova_hal_gpio_write(&gpio_back_display_vcc_en, on);
}

void command1(uint8_t opcode) {
    ssd1320_send_command(&opcode, 1);
}

} // namespace

void ssd1320_send_command(const uint8_t* command, uint8_t len) {
    rova_check(command);
    data_command(false);
    rova_hal_spi_acquire(handle);
    rova_hal_spi_bus_tx(handle, command, len, Timeout);
    rova_hal_spi_release(handle);
}

// `at` stands on a head byte at the top of each round. For 0x01, 0xD5, 0x22 the head 1 means two
// bytes to send, 0xD5 and 0x22, and `at` ends up three further on.
void ssd1320_run_table(const uint8_t* table, uint32_t size) {
    rova_check(table);
    uint32_t at = 0;
    for(;;) {
        // Stops a table that runs out before TableEnd, instead of reading past it: {0x00, 0xAE}
        // sends 0xAE and then fails here with `at` 2 and size 2.
        rova_check(at < size);
        const uint8_t head = table[at++];
        if(head == TableEnd) return;
        // Has to come before the length check, which 0xFE would fail.
        if(head == TableWait) {
            rova_check(at < size);
            rova_delay_ms(table[at++]);
            continue;
        }
        rova_check(head <= MaxArguments);
        rova_check(at + head + 1 <= size);
        ssd1320_send_command(&table[at], uint8_t(head + 1));
        at += head + 1;
    }
}

void ssd1320_init(void) {
    rova_hal_gpio_init_simple(&gpio_back_display_vcc_en, GpioModeOutputPushPull);
    supply(false);
    // Sets the level first, so that the pin is already high when it becomes an output.
    data_command(true);
    rova_hal_gpio_init(&gpio_back_display_dc, GpioModeOutputPushPull, GpioPullUp, GpioSpeedLow);
    rova_delay_ms(1);
    ssd1320_run_table(display_init_table_ssd1320, sizeof(display_init_table_ssd1320));
    ssd1320_clear();
    // Only now, with the registers set and the memory zeroed, does the panel get its supply, so
    // old memory contents are not shown.
    supply(true);
    rova_delay_ms(5);
    // Switches the supply on once more, which changes nothing, and sends display on.
    ssd1320_sleep_mode(false);
    rova_delay_ms(10);
}

void ssd1320_sleep_mode(bool sleep) {
    if(sleep) {
        supply(false);
        command1(0xAE);
    } else {
        supply(true);
        command1(0xAF);
    }
}

// Lasts until the next ssd1320_init, whose table sets 0x27 again.
void ssd1320_set_contrast(uint8_t contrast) {
    const uint8_t command[] = {0x81, contrast};
    ssd1320_send_command(command, sizeof(command));
}

void ssd1320_set_grayscale_table(const SSD1320GrayscaleTable* table) {
    rova_check(table);
    // Opcode and levels go out as one 16-byte command, as in the initialisation table.
    uint8_t command[1 + sizeof(table->data)];
    command[0] = 0xBE;
    for(size_t n = 0; n < sizeof(table->data); n++)
        command[1 + n] = table->data[n];
    ssd1320_send_command(command, sizeof(command));
}

// `buf` must hold SSD1320_FRAME_SIZE bytes; only NULL is caught. The bus stays held while D/C
// changes from window to pixels.
void ssd1320_draw(const uint8_t* buf) {
    rova_check(buf);
    rova_hal_spi_acquire(handle);
    data_command(false);
    // Brings the write position back to the origin. A frame is 80 rows of 80 bytes, half of the
    // window's 160 rows, so the position does not wrap round by itself.
    rova_hal_spi_bus_tx(handle, window, sizeof(window), Timeout);
    data_command(true);
    rova_hal_spi_bus_tx(handle, buf, SSD1320_FRAME_SIZE, Timeout);
    rova_hal_spi_release(handle);
}

void ssd1320_clear(void) {
    static constexpr std::array<uint8_t, 32> zeros{};
    rova_hal_spi_acquire(handle);
    data_command(false);
    rova_hal_spi_bus_tx(handle, window, sizeof(window), Timeout);
    data_command(true);
    // 200 chunks of 32 bytes make up the 6400, which saves a frame-sized buffer of zeros. D/C
    // stays high and the bus held throughout, so the chunks join into one frame.
    for(int chunk = 0; chunk < SSD1320_FRAME_SIZE / 32; chunk++) {
        rova_hal_spi_bus_tx(handle, zeros.data(), zeros.size(), Timeout);
    }
    rova_hal_spi_release(handle);
}
