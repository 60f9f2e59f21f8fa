/*
 * The battery model: voltage-versus-percentage curves, one per battery
 * current bucket, turn the charger's ADC readings into a state of charge;
 * the charger's TS reading becomes degrees Celsius.
 *
 * Loading and lookup run on the power service's thread; the temperature
 * conversion is pure and any thread may call it. Logs under "PowerSoc".
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    const uint8_t* curves;   /* `current_points` curves back to back, file layout */
    uint16_t percent_points; /* points per curve, at least 4 */
    uint16_t current_points; /* curves */
    uint16_t current_range;  /* mA: buckets span -range .. +range */
    uint16_t tolerance;      /* percent, for the logged plausibility band */
    bool is_in_flash;        /* built in, not loaded from a file */
} PowerBatCalibration;

/* The file header, little-endian on disk. */
typedef struct __attribute__((packed)) {
    char signature[7]; /* "ovlbcal", no terminator */
    uint8_t version;   /* 0 */
    uint16_t tolerance;
    uint16_t current_range;
    uint16_t percent_points;
    uint16_t current_points;
} PowerBatCalHeader;

/* The built-in crude calibration; constant, never freed. */
const PowerBatCalibration* power_get_crude_calibration(void);

/* A new calibration with its own curve buffer, or NULL (logged) for a file
 * that is missing, truncated, of another kind or version, or whose header is
 * implausible. Opens the record "storage" for its duration and blocks on the
 * storage service. A NULL path stops the system. */
PowerBatCalibration* power_load_bat_calibration(const char* path);

/* The same from a file's bytes already in memory (`name` only for the log):
 * tools and fuzzing. No storage, no wait. */
PowerBatCalibration* power_bat_calibration_from_bytes(const char* name, const uint8_t* data, size_t size);
/* Frees a calibration made by either loader; the built-in one is kept. */
void power_bat_calibration_free(PowerBatCalibration* cal);

/* Percent 0..100 for the battery ADC voltage (mV) and current (mA,
 * positive while charging). No allocation, no wait. */
uint8_t power_get_battery_charge(const PowerBatCalibration* cal, int32_t voltage_mv, int32_t current_ma);

/* Degrees Celsius for the charger's TS reading in percent. */
float power_get_temperature_battery_celsius(float temperature_battery);
float power_ntc_resistance_from_percent(float percent);
float power_ntc_temperature_from_resistance(float resistance);

#ifdef __cplusplus
}
#endif
