// The chips of the board, one model each. The board wires them to their
// buses and pins before the firmware runs.
#pragma once

#include "chips/bh1730_model.h"
#include "chips/bq25798_model.h"
#include "chips/i2s_sink.h"
#include "chips/ns4168_model.h"
#include "chips/sd_card_model.h"
#include "chips/ssd1320_model.h"
#include "chips/usb_pd_source_model.h"
// The chips' users' tests drive and watch the pins the chips sit on.
#include "peripherals/host_gpio.h"

Bq25798Model& host_chips_bq25798();
Bh1730Model& host_chips_bh1730();
Ssd1320Model& host_chips_ssd1320();
Ns4168Model& host_chips_ns4168();
// The charger that the control socket plugs into the USB-C port.
UsbPdSourceModel& host_chips_usb_pd_source();
// The storage device on SDMMC1.
SdCardModel& host_chips_sd_card();
// The amplifier's input: every sample SAI1 clocked out.
HostI2sSink& host_sai_sink();
