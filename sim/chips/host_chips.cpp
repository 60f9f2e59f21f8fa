#include "chips/host_chips.h"

Bq25798Model& host_chips_bq25798() {
    static Bq25798Model model;
    return model;
}

Bh1730Model& host_chips_bh1730() {
    static Bh1730Model model;
    return model;
}

Ssd1320Model& host_chips_ssd1320() {
    // Never destroyed: its frame-sync thread may run while the process ends.
    static Ssd1320Model& model = *new Ssd1320Model;
    return model;
}

Ns4168Model& host_chips_ns4168() {
    static Ns4168Model model;
    return model;
}

UsbPdSourceModel& host_chips_usb_pd_source() {
    // Never destroyed: the wire's thread may still deliver to it at exit.
    static UsbPdSourceModel& model = *new UsbPdSourceModel;
    return model;
}

HostI2sSink& host_sai_sink() {
    // Never destroyed, like the channel that feeds it.
    static HostI2sSink& sink = *new HostI2sSink;
    return sink;
}

SdCardModel& host_chips_sd_card() {
    // Never destroyed: the storage thread may still reach it at exit.
    static SdCardModel& model = *new SdCardModel;
    return model;
}
