// The named pins of this board.
#include "rova_hal/rova_hal_resources.h"

#include "peripherals/host_gpio.h"

namespace {

// Ties each board signal to a port and a one-bit pin mask, so drivers use signal names and a
// rewired board changes only this table. The helper turns a port index and pin number into a
// GpioPin: pin(C, 7) gives &gpio_ports[2] and 0x0080. Pin numbers must be 0 to 15, since the cast
// to 16 bits would cut 1 << 16 to an empty mask.
constexpr GpioPin pin(int port, int number) {
    return GpioPin{&gpio_ports[port], uint16_t(1u << number)};
}

// Indices into gpio_ports in letter order; H is 7 because E to G keep their places though no
// signal here uses them.
constexpr int A = 0, B = 1, C = 2, D = 3, H = 7;

} // namespace

// clang-format off
const GpioPin gpio_917_rst =                     pin(A, 4);
// Doubles as the co-processor's boot strap in rova_hal_power_reset_917().
const GpioPin gpio_917_swo =                     pin(C, 7);
const GpioPin gpio_audio_en =                    pin(H, 3);
const GpioPin gpio_back_display_cs =             pin(A, 6);
const GpioPin gpio_back_display_dc =             pin(C, 4);
const GpioPin gpio_back_display_fr =             pin(C, 5);
const GpioPin gpio_back_display_spi_sclk =       pin(A, 5);
const GpioPin gpio_back_display_spi_sdin =       pin(A, 7);
const GpioPin gpio_back_display_vcc_en =         pin(C, 0);
const GpioPin gpio_bq25798_irq =                 pin(C, 6);
const GpioPin gpio_front_display_dclk_ospi_clk = pin(B, 10);
const GpioPin gpio_front_display_gclk =          pin(B, 2);
const GpioPin gpio_front_display_le_ospi_d1 =    pin(B, 0);
const GpioPin gpio_front_display_power_en =      pin(B, 12);
const GpioPin gpio_front_display_scan_clk =      pin(B, 13);
const GpioPin gpio_front_display_scan_latch =    pin(A, 1);
const GpioPin gpio_front_display_scan_sdi =      pin(C, 1);
const GpioPin gpio_front_display_sdi_ospi_d0 =   pin(B, 1);
const GpioPin gpio_usb_dm =                      pin(A, 11);
const GpioPin gpio_usb_dp =                      pin(A, 12);
const GpioPin gpio_i2c_scl =                     pin(B, 8);
const GpioPin gpio_i2c_sda =                     pin(B, 9);
const GpioPin gpio_i2s_fs =                      pin(A, 9);
const GpioPin gpio_i2s_sck =                     pin(A, 8);
const GpioPin gpio_i2s_sd =                      pin(A, 10);
const GpioPin gpio_log_usart_rx =                pin(C, 2);
const GpioPin gpio_log_usart_tx =                pin(C, 3);
// The data lines D0 to D3 are consecutive bits of port C, together 0x0F00, but the command line
// sits on port D, so no single port access covers the bus.
const GpioPin gpio_sd_card_ck =                  pin(C, 12);
const GpioPin gpio_sd_card_cmd =                 pin(D, 2);
const GpioPin gpio_sd_card_d0 =                  pin(C, 8);
const GpioPin gpio_sd_card_d1 =                  pin(C, 9);
const GpioPin gpio_sd_card_d2 =                  pin(C, 10);
const GpioPin gpio_sd_card_d3 =                  pin(C, 11);
// Both CC pins have mask 0x8000 and differ only in port, so a pin must be identified by port and
// mask together.
const GpioPin gpio_ucpd_cc1 =                    pin(A, 15);
const GpioPin gpio_ucpd_cc2 =                    pin(B, 15);
const GpioPin gpio_usart1_cts =                  pin(B, 4);
const GpioPin gpio_usart1_rts =                  pin(B, 3);
const GpioPin gpio_usart1_rx =                   pin(B, 7);
const GpioPin gpio_usart1_tx =                   pin(B, 6);
const GpioPin gpio_usart2_rx =                   pin(A, 3);
const GpioPin gpio_usart2_tx =                   pin(A, 2);
// clang-format on
