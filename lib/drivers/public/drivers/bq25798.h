/* Driver of the BQ25798 buck-boost battery charger on I2C1. Stateless: every
 * function takes the I2C handle, which the caller must hold
 * (rova_hal_i2c_acquire). Results are true when the bus transfers
 * succeeded; a NULL handle or output crashes. */
#pragma once

#include "rova_hal/rova_hal_i2c.h"

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    Bq25798ChargerStatusVbusStatNoInput = 0,
    Bq25798ChargerStatusVbusStatSdp = 1,
    Bq25798ChargerStatusVbusStatCdp = 2,
    Bq25798ChargerStatusVbusStatDcp = 3,
    Bq25798ChargerStatusVbusStatHVDCP = 4,
    Bq25798ChargerStatusVbusStatUnknown = 5,
    Bq25798ChargerStatusVbusStatNonStandard = 6,
    Bq25798ChargerStatusVbusStatOtg = 7,
    Bq25798ChargerStatusVbusStatNotQualified = 8,
    Bq25798ChargerStatusVbusStatVbus = 11,
    Bq25798ChargerStatusVbusStatBackup = 12,
} Bq25798ChargerStatusVbusStat;

typedef enum {
    Bq25798ChargerStatusChargeStatNot = 0,
    Bq25798ChargerStatusChargeStatTrickle = 1,
    Bq25798ChargerStatusChargeStatPre = 2,
    Bq25798ChargerStatusChargeStatFast = 3,
    Bq25798ChargerStatusChargeStatTaper = 4,
    Bq25798ChargerStatusChargeStatTopOff = 6,
    Bq25798ChargerStatusChargeStatTermination = 7,
} Bq25798ChargerStatusChargeStat;

typedef enum {
    Bq25798ChargerStatusIcoDisabled = 0,
    Bq25798ChargerStatusIcoOptimization = 1,
    Bq25798ChargerStatusIcoMaximum = 2,
} Bq25798ChargerStatusIco;

/* Registers 0x1B..0x1F; bit numbers count from bit 0 of 0x1B. */
typedef union {
    uint8_t data[5];
    struct __attribute__((packed)) {
        uint8_t vbus_present : 1;
        uint8_t ac1_present : 1;
        uint8_t ac2_present : 1;
        uint8_t power_good : 1;
        uint8_t : 1;
        uint8_t wd : 1;
        uint8_t vindpm_votg : 1;
        uint8_t iindpm_iotg : 1;
        uint8_t bc1_2_done_stat : 1;
        uint8_t vbus_stat : 4;
        uint8_t chg_stat : 3;
        uint8_t vbat_present_stat : 1;
        uint8_t dpdm_stat : 1;
        uint8_t treg_stat : 1;
        uint8_t : 3;
        uint8_t ico_stat : 2;
        uint8_t : 1;
        uint8_t prechg_timer_stat : 1;
        uint8_t trichg_timer_stat : 1;
        uint8_t chg_timer_stat : 1;
        uint8_t vsys_stat : 1;
        uint8_t adc_done_stat : 1;
        uint8_t acrb1_stat : 1;
        uint8_t acrb2_stat : 1;
        uint8_t ts_hot_stat : 1;
        uint8_t ts_warm_stat : 1;
        uint8_t ts_cool_stat : 1;
        uint8_t ts_cold_stat : 1;
        uint8_t vbat_otg_low_stat : 1;
        uint8_t : 3;
    };
} Bq25798ChargerStatus;

/* Registers 0x20..0x21. */
typedef union {
    uint8_t data[2];
    struct __attribute__((packed)) {
        uint8_t vac1_ovp : 1;
        uint8_t vac2_ovp : 1;
        uint8_t conv_ocp : 1;
        uint8_t ibat_ocp : 1;
        uint8_t ibus_ocp : 1;
        uint8_t vbat_ovp : 1;
        uint8_t vbus_ovp : 1;
        uint8_t ibat_reg : 1;
        uint8_t : 2;
        uint8_t therm_shut : 1;
        uint8_t : 1;
        uint8_t otg_uvp : 1;
        uint8_t otg_ovp : 1;
        uint8_t vsys_ovp : 1;
        uint8_t vsys_short : 1;
    };
} Bq25798ChargerFault;

typedef struct {
    uint16_t bat_v;     /* mV */
    int16_t bat_i;      /* mA, positive while charging */
    uint16_t usb_v;     /* mV */
    uint16_t usb_i;     /* mA */
    uint16_t sys_v;     /* mV */
    float temp_bat_pct; /* TS pin, percent */
    float temp_charger; /* die, degrees C */
} Bq25798AdcValues;

/* Written into SDRV_CTRL of register 0x11. */
typedef uint8_t Bq25798PowerSwitch;
enum {
    Bq25798PowerIdle = 0,
    Bq25798PowerShutdown = 1,
    Bq25798PowerOff = 2,   /* ship mode */
    Bq25798PowerReset = 3, /* system power reset */
};

/* Register images, fields from bit 0 up. */
typedef union {
    uint8_t raw;
    struct {
        uint8_t ITERM : 5;
        uint8_t STOP_WD_CHG : 1;
        uint8_t REG_RST : 1;
        uint8_t : 1;
    };
} Bq25798Reg09TerminationControl;

typedef union {
    uint8_t raw;
    struct {
        uint8_t EN_BACKUP : 1;
        uint8_t EN_TERM : 1;
        uint8_t EN_HIZ : 1;
        uint8_t FORCE_ICO : 1;
        uint8_t EN_ICO : 1;
        uint8_t EN_CHG : 1;
        uint8_t FORCE_IBATDIS : 1;
        uint8_t EN_AUTO_IBATDIS : 1;
    };
} Bq25798Reg0FChargerControl0;

typedef union {
    uint8_t raw;
    struct {
        uint8_t WATCHDOG : 3;
        uint8_t WD_RST : 1;
        uint8_t VAC_OVP : 2;
        uint8_t VBUS_BACKUP : 2;
    };
} Bq25798Reg10ChargerControl1;

typedef union {
    uint8_t raw;
    struct {
        uint8_t SDRV_DLY : 1;
        uint8_t SDRV_CTRL : 2;
        uint8_t HVDCP_EN : 1;
        uint8_t EN_9V : 1;
        uint8_t EN_12V : 1;
        uint8_t AUTO_INDET_EN : 1;
        uint8_t FORCE_INDET : 1;
    };
} Bq25798Reg11ChargerControl2;

typedef union {
    uint8_t raw;
    struct {
        uint8_t DIS_FWD_OOA : 1;
        uint8_t DIS_OTG_OOA : 1;
        uint8_t DIS_LDO : 1;
        uint8_t WKUP_DLY : 1;
        uint8_t PFM_FWD_DIS : 1;
        uint8_t PFM_OTG_DIS : 1;
        uint8_t EN_OTG : 1;
        uint8_t DIS_ACDRV : 1;
    };
} Bq25798Reg12ChargerControl3;

typedef union {
    uint8_t raw;
    struct {
        uint8_t EN_BATOC : 1;
        uint8_t EN_EXTILIM : 1;
        uint8_t EN_IINDPM : 1;
        uint8_t IBAT_REG : 2;
        uint8_t EN_IBAT : 1;
        uint8_t : 1;
        uint8_t SFET_PRESENT : 1;
    };
} Bq25798Reg14ChargerControl5;

typedef union {
    uint8_t raw;
    struct {
        uint8_t : 1;
        uint8_t JEITA_ISETC : 2;
        uint8_t JEITA_ISETH : 2;
        uint8_t JEITA_VSET : 3;
    };
} Bq25798Reg17NtcControl0;

typedef union {
    uint8_t raw;
    struct {
        uint8_t TS_IGNORE : 1;
        uint8_t BCOLD : 1;
        uint8_t BHOT : 2;
        uint8_t TS_WARM : 2;
        uint8_t TS_COOL : 2;
    };
} Bq25798Reg18NtcControl1;

typedef union {
    uint8_t raw;
    struct {
        uint8_t : 2;
        uint8_t ADC_AVG_INIT : 1;
        uint8_t ADC_AVG : 1;
        uint8_t ADC_SAMPLE : 2;
        uint8_t ADC_RATE : 1;
        uint8_t ADC_EN : 1;
    };
} Bq25798Reg2EADCControl;

typedef union {
    uint8_t raw;
    struct {
        uint8_t DEV_REV : 3;
        uint8_t PN : 3;
        uint8_t : 2;
    };
} Bq25798Reg48PartInformation;

/* The power service's thread, with the handle held; each call waits at most
 * 50 ms per transfer. */
bool bq25798_init(RovaHalI2cBusHandle* handle);
bool bq25798_reset(RovaHalI2cBusHandle* handle);
/* Watchdog off, interrupt masks, ADC, input-type detection off, NTC
 * settings and a 500 mA input limit. Every step is tried; true only when
 * all of them reached the chip. */
bool bq25798_set_cfg(RovaHalI2cBusHandle* handle);
bool bq25798_adc_enable(RovaHalI2cBusHandle* handle, bool enabled);
bool bq25798_get_charger_status(RovaHalI2cBusHandle* handle, Bq25798ChargerStatus* status);
bool bq25798_get_charger_fault(RovaHalI2cBusHandle* handle, Bq25798ChargerFault* fault);
/* Registers 0x22..0x25, 0x22 in the lowest byte; *flags is 0 when the read
 * fails. */
bool bq25798_get_charger_irq_flags(RovaHalI2cBusHandle* handle, uint32_t* flags);
bool bq25798_get_adc_values(RovaHalI2cBusHandle* handle, Bq25798AdcValues* values);
/* Limits above 3300 mA, 5000 mA and 4200 mV crash. */
bool bq25798_set_input_current_limit(RovaHalI2cBusHandle* handle, uint16_t value_ma);
bool bq25798_set_charge_current_limit(RovaHalI2cBusHandle* handle, uint16_t value_ma);
bool bq25798_set_charge_voltage_limit(RovaHalI2cBusHandle* handle, uint16_t value_mv);
bool bq25798_charge_enable(RovaHalI2cBusHandle* handle, bool enabled);
/* EN_CHG as read; false when the read fails. */
bool bq25798_is_charge_enabled(RovaHalI2cBusHandle* handle);
/* Ship mode, shutdown or a system power reset, without the 10 s delay. A
 * mode above 3 crashes. True when the register was read and written. */
bool bq25798_power_switch(RovaHalI2cBusHandle* handle, Bq25798PowerSwitch mode);

#ifdef __cplusplus
}
#endif
