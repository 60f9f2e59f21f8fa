/* The named pins: every pin the firmware uses, by its role. */
#pragma once

#include "rova_hal/rova_hal_gpio.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The co-processor's reset line (active low) and its boot-strap line. */
extern const GpioPin gpio_917_rst;
/* Sampled as a boot strap: rova_hal_power_reset_917 uses it with the reset line to choose between
   the co-processor's firmware and its ROM bootloader. */
extern const GpioPin gpio_917_swo;

/* Not a plain on/off level: enabling the amplifier takes a timed pulse code, so switch it through
   the rova_hal_sai calls. */
extern const GpioPin gpio_audio_en;
extern const GpioPin gpio_back_display_cs;
/* RovaHalSpiBusHandle has no field for this line, so its level must be set apart from the SPI
   transfer. */
extern const GpioPin gpio_back_display_dc;
extern const GpioPin gpio_back_display_fr;
extern const GpioPin gpio_back_display_spi_sclk;
extern const GpioPin gpio_back_display_spi_sdin;
extern const GpioPin gpio_back_display_vcc_en;
extern const GpioPin gpio_bq25798_irq;
extern const GpioPin gpio_front_display_dclk_ospi_clk;
extern const GpioPin gpio_front_display_gclk;
extern const GpioPin gpio_front_display_le_ospi_d1;
extern const GpioPin gpio_front_display_power_en;
extern const GpioPin gpio_front_display_scan_clk;
extern const GpioPin gpio_front_display_scan_latch;
extern const GpioPin gpio_front_display_scan_sdi;
extern const GpioPin gpio_front_display_sdi_ospi_d0;
extern const GpioPin gpio_usb_dm;
extern const GpioPin gpio_usb_dp;
extern const GpioPin gpio_i2c_scl;
extern const GpioPin gpio_i2c_sda;
/* The three I2S lines switch between SAI1 and manual outputs, because enabling the amplifier
   clocks eight silent frames by hand. */
extern const GpioPin gpio_i2s_fs;
extern const GpioPin gpio_i2s_sck;
extern const GpioPin gpio_i2s_sd;
extern const GpioPin gpio_log_usart_rx;
extern const GpioPin gpio_log_usart_tx;
extern const GpioPin gpio_sd_card_ck;
extern const GpioPin gpio_sd_card_cmd;
extern const GpioPin gpio_sd_card_d0;
extern const GpioPin gpio_sd_card_d1;
extern const GpioPin gpio_sd_card_d2;
extern const GpioPin gpio_sd_card_d3;
extern const GpioPin gpio_ucpd_cc1;
extern const GpioPin gpio_ucpd_cc2;
extern const GpioPin gpio_usart1_cts;
extern const GpioPin gpio_usart1_rts;
extern const GpioPin gpio_usart1_rx;
extern const GpioPin gpio_usart1_tx;
/* No RTS or CTS pin is declared for this port, unlike USART1. */
extern const GpioPin gpio_usart2_rx;
extern const GpioPin gpio_usart2_tx;

#ifdef __cplusplus
}
#endif
