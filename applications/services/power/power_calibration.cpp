// The battery model: curve lookup, the built-in curves, the calibration file
// and the NTC conversion.
#include "power/power_calibration.h"

#include "storage_api/storage_api.h"
#include "storage_api/storage_handles.h"

#include "rova/rova.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Turns battery voltage and current into a charge percentage, and the charger's TS percentage into
// degrees Celsius. The curves come from a table encoded at compile time, from a file or from a
// byte buffer; all share one packed layout, so a single lookup serves them. Both loaders check the
// header before they size the curve buffer, then move that buffer into a heap calibration that the
// caller frees. A lookup first picks a curve by current, then the nearest point on it by voltage.
constexpr const char* Tag = "PowerSoc";
constexpr char Signature[] = "ovlbcal";
constexpr uint8_t SupportedVersion = 0;
// The first two and last two points are stored in full, so a curve with fewer than four would make
// them overlap. With exactly four there are no differences at all.
constexpr uint16_t MinPercentPoints = 4;
// A real calibration has a few hundred bytes of curves; anything far beyond
// this is a damaged header, and the lookup must stay a short walk.
constexpr size_t MaxCurveBytes = 64 * 1024;

// Both loaders copy raw bytes straight into the struct, so padding would shift the fields: 7 + 1 +
// 4 * 2 = 16.
static_assert(sizeof(PowerBatCalHeader) == 16);

// Four absolute points take 8 bytes and the other percent_points - 4 take one each, which sums to
// percent_points + 4. A 21-point curve takes 25 bytes.
constexpr size_t curve_size(uint16_t percent_points) {
    return size_t(percent_points) + 4;
}

// ---- The built-in crude calibration.

constexpr uint16_t CrudePoints = 21;
// Five measured rows with four interpolated between each pair: 4 * 5 + 1. Must change together
// with crude_measured and the divisor in crude_row.
constexpr uint16_t CrudeCurves = 21;
using CrudeRow = std::array<uint16_t, CrudePoints>;

// Measured rows every 1500 mA, -3000 mA first; the rows between are
// interpolated.
// clang-format off
constexpr std::array<CrudeRow, 5> crude_measured = {{
    {2643, 2738, 2849, 2956, 3034, 3094, 3141, 3190, 3239, 3288, 3336, 3384, 3419, 3472, 3512, 3560, 3609, 3649, 3678, 3705, 3893},
    {2832, 2998, 3099, 3191, 3265, 3326, 3372, 3422, 3471, 3521, 3570, 3619, 3662, 3709, 3750, 3802, 3852, 3892, 3916, 3937, 4063},
    {3026, 3251, 3338, 3412, 3475, 3530, 3573, 3619, 3663, 3709, 3755, 3801, 3845, 3884, 3924, 3974, 4020, 4056, 4076, 4094, 4173},
    {3227, 3498, 3568, 3617, 3664, 3708, 3744, 3779, 3814, 3853, 3892, 3931, 3969, 3999, 4033, 4074, 4113, 4143, 4157, 4176, 4223},
    {3433, 3737, 3787, 3807, 3833, 3859, 3885, 3904, 3925, 3950, 3980, 4008, 4032, 4053, 4077, 4104, 4133, 4151, 4160, 4182, 4213},
}};
// clang-format on

constexpr CrudeRow crude_row(int curve) {
    const int below = curve / 5;
    const int step = curve % 5;
    CrudeRow row{};
    for(int i = 0; i < CrudePoints; ++i) {
        const int low = crude_measured[below][i];
        // The last curve, 20, has step 0 and below 4; reading below + 1 there would run past the
        // table.
        const int high = step ? crude_measured[below + 1][i] : low;
        row[i] = uint16_t(low + ((high - low) * step + 2) / 5);
    }
    return row;
}

constexpr void put_u16(uint8_t* out, uint16_t value) {
    out[0] = uint8_t(value);
    out[1] = uint8_t(value >> 8);
}

// Two absolute points, the differences, two absolute points.
constexpr std::array<uint8_t, CrudeCurves * curve_size(CrudePoints)> crude_encode() {
    std::array<uint8_t, CrudeCurves * curve_size(CrudePoints)> out{};
    for(int curve = 0; curve < CrudeCurves; ++curve) {
        const CrudeRow row = crude_row(curve);
        uint8_t* at = out.data() + curve * curve_size(CrudePoints);
        put_u16(at, row[0]);
        put_u16(at + 2, row[1]);
        for(int i = 2; i < CrudePoints - 2; ++i) {
            const int diff = row[i] - row[i - 1];
            // The encoder runs at compile time, so reaching this throw stops the build instead of
            // storing a wrapped difference.
            if(diff < -128 || diff > 127) throw "difference does not fit a byte";
            at[2 + i] = uint8_t(int8_t(diff));
        }
        put_u16(at + CrudePoints, row[CrudePoints - 2]);
        put_u16(at + CrudePoints + 2, row[CrudePoints - 1]);
    }
    return out;
}

constexpr auto power_crude_curves = crude_encode();

// Curve n stands for -3000 + 300 * n mA, so curve 10 is the one at rest. The final true keeps
// power_bat_calibration_free away from this constant.
constexpr PowerBatCalibration power_crude_cal = {
    power_crude_curves.data(), CrudePoints, CrudeCurves, 3000, 10, true,
};

// ---- Lookup.

uint16_t get_u16(const uint8_t* at) {
    return uint16_t(at[0] | at[1] << 8);
}

// Walks one curve's points in order, decoding as it goes.
template <typename Visit> void curve_for_each(const uint8_t* curve, uint16_t points, Visit visit) {
    int32_t value = get_u16(curve);
    visit(0, value);
    value = get_u16(curve + 2);
    visit(1, value);
    for(uint16_t i = 2; i < points - 2; ++i) {
        // The cast restores the sign, so a stored 0xFF lowers the running voltage by 1 mV.
        value += int8_t(curve[2 + i]);
        visit(i, value);
    }
    visit(points - 2, int32_t(get_u16(curve + points)));
    visit(points - 1, int32_t(get_u16(curve + points + 2)));
}

// ---- File.

struct FileDeleter {
    void operator()(File* file) const {
        storage_file_free(file);
    }
};
using FilePtr = std::unique_ptr<File, FileDeleter>;

struct BufferDeleter {
    // The buffer comes from malloc, so it needs free rather than the default delete.
    void operator()(uint8_t* buffer) const {
        free(buffer);
    }
};
using BufferPtr = std::unique_ptr<uint8_t, BufferDeleter>;

// A header that would make the lookup divide by zero or the reader allocate
// beyond any real calibration is refused before anything else is read.
bool header_plausible(const char* path, const PowerBatCalHeader& header) {
    // Zero curves would also make the lookup's clamp choose index -1.
    if(header.percent_points < MinPercentPoints || header.current_points == 0) {
        ROVA_LOG_E(Tag, "Invalid curve size: %s declares %u points x %u curves", path, header.percent_points,
                   header.current_points);
        return false;
    }
    if(header.current_range == 0) {
        ROVA_LOG_E(Tag, "Invalid current range: %s declares 0 mA", path);
        return false;
    }
    const size_t body = size_t(header.current_points) * curve_size(header.percent_points);
    if(body > MaxCurveBytes) {
        ROVA_LOG_E(Tag, "Curves too large: %s declares %zu bytes", path, body);
        return false;
    }
    return true;
}

// Everything the header says is ours and sound; logged otherwise.
bool header_acceptable(const char* path, const PowerBatCalHeader& header) {
    if(memcmp(header.signature, Signature, sizeof(header.signature)) != 0) {
        ROVA_LOG_E(Tag, "Signature mismatch: %s", path);
        return false;
    }
    if(header.version != SupportedVersion) {
        ROVA_LOG_E(Tag, "Unsupported version: %s declares %hhu, we only support %d", path, header.version,
                   SupportedVersion);
        return false;
    }
    return header_plausible(path, header);
}

// Takes over the curve buffer; release() keeps it alive after the BufferPtr is gone, and
// power_bat_calibration_free later frees it.
PowerBatCalibration* calibration_of(const PowerBatCalHeader& header, BufferPtr curves) {
    auto* cal = static_cast<PowerBatCalibration*>(malloc(sizeof(PowerBatCalibration)));
    *cal = {curves.release(),     header.percent_points, header.current_points,
            header.current_range, header.tolerance,      false};
    return cal;
}

} // namespace

PowerBatCalibration* power_bat_calibration_from_bytes(const char* name, const uint8_t* data, size_t size) {
    rova_check(name && (data || size == 0));
    PowerBatCalHeader header;
    if(size < sizeof(header)) {
        ROVA_LOG_E(Tag, "Incomplete header: %s", name);
        return nullptr;
    }
    memcpy(&header, data, sizeof(header));
    if(!header_acceptable(name, header)) return nullptr;
    const size_t body = size_t(header.current_points) * curve_size(header.percent_points);
    // The subtraction can't wrap, as size was checked against the header above. Bytes after the
    // curves are ignored.
    if(size - sizeof(header) < body) {
        ROVA_LOG_E(Tag, "Incomplete curves: %s", name);
        return nullptr;
    }
    BufferPtr curves(static_cast<uint8_t*>(malloc(body)));
    memcpy(curves.get(), data + sizeof(header), body);
    return calibration_of(header, std::move(curves));
}

void power_bat_calibration_free(PowerBatCalibration* cal) {
    if(!cal || cal->is_in_flash) return;
    free(const_cast<uint8_t*>(cal->curves));
    free(cal);
}

const PowerBatCalibration* power_get_crude_calibration(void) {
    return &power_crude_cal;
}

PowerBatCalibration* power_load_bat_calibration(const char* path) {
    rova_check(path);
    // Declared before the file, so the file handle is freed first on every return.
    StorageRecord record;
    FilePtr file(storage_file_alloc(record.get()));
    if(!storage_file_open(file.get(), path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        // A device without a calibration of its own uses the built-in curves.
        if(storage_file_get_error(file.get()) == FSE_NOT_EXIST)
            ROVA_LOG_I(Tag, "No calibration file %s: built-in battery curves", path);
        else
            ROVA_LOG_E(Tag, "Failed to open file: %s", path);
        return nullptr;
    }
    PowerBatCalHeader header;
    if(storage_file_read(file.get(), &header, sizeof(header)) != sizeof(header)) {
        ROVA_LOG_E(Tag, "Incomplete header: %s", path);
        return nullptr;
    }
    if(!header_acceptable(path, header)) return nullptr;

    const size_t body = size_t(header.current_points) * curve_size(header.percent_points);
    BufferPtr curves(static_cast<uint8_t*>(malloc(body)));
    if(storage_file_read(file.get(), curves.get(), body) != body) {
        ROVA_LOG_E(Tag, "Incomplete curves: %s", path);
        return nullptr;
    }
    // Neither divisor can be zero here, because header_acceptable has refused such headers.
    ROVA_LOG_I(Tag, "Loaded cal: -%hdmA<=I<=%hdmA, Istep=%hdmA, %%step=%hd%%, tol=+/-%hd%%",
               int16_t(header.current_range), int16_t(header.current_range),
               int16_t(2 * header.current_range / header.current_points), int16_t(100 / (header.percent_points - 1)),
               int16_t(header.tolerance));
    return calibration_of(header, std::move(curves));
}

uint8_t power_get_battery_charge(const PowerBatCalibration* cal, int32_t voltage_mv, int32_t current_ma) {
    rova_check(cal);
    // Above 1 mA of charging current, 10 mV is taken off before the curve is searched.
    const int32_t v = current_ma > 1 ? voltage_mv - 10 : voltage_mv;

    const int32_t h = cal->current_points / 2;
    // Maps -range..+range onto the curve indexes. With 21 curves and 3000 mA, 700 mA gives 12.33
    // and so curve 12, while 4500 mA gives 25 and is clamped to 20.
    const float scaled = float(h) + float(h) * (float(current_ma) / float(cal->current_range));
    const long bucket = std::lround(scaled);
    const bool out_of_range = bucket < 0 || bucket >= cal->current_points;
    const long curve = bucket < 0 ? 0 : (bucket >= cal->current_points ? cal->current_points - 1 : bucket);

    rova_check(cal->percent_points >= MinPercentPoints);
    const uint16_t points = cal->percent_points;
    int32_t best = INT32_MAX;
    int32_t result = 0;
    curve_for_each(cal->curves + size_t(curve) * curve_size(points), points, [&](uint16_t i, int32_t point) {
        const int32_t diff = std::abs(point - v);
        // The strict comparison lets the lower percentage win a tie. At 0 mA on the built-in
        // curves, 3770 mV is nearest to 3755 at index 10, giving 10 * 100 / 20 = 50; nothing is
        // interpolated between points.
        if(diff < best) {
            best = diff;
            result = int32_t(float(i) * 100.0f / float(points - 1));
        }
    });

    // Affects only the log line and is relative to the result: 50% with a tolerance of 10 shows
    // about 45 to 55.
    const float tolerance = float(cal->tolerance) / 100.0f;
    ROVA_LOG_T(Tag, "%ldmV, %ldmA => %ld%% (%ld%%..%ld%%), Ibkt=%ld%s, ΔmV=%ld", long(v), long(current_ma),
               long(result), long(float(result) * (1.0f - tolerance)), long(float(result) * (1.0f + tolerance)), curve,
               out_of_range ? " (out of range)" : "", long(best));
    return uint8_t(result);
}

// The input must stay below about 85.8 percent. Beyond that the subtraction turns the resistance
// negative, and the logarithm in the temperature step has no real result.
float power_ntc_resistance_from_percent(float percent) {
    const float p = 1.0f - percent / 100.0f;
    return 1.0f / (p / ((1.0f - p) * 5230.0f) - 3.1645570e-05f);
}

// Resistance and temperature move in opposite directions. At 10000 the logarithm is zero, leaving
// 298.15 K, or 25 degrees.
float power_ntc_temperature_from_resistance(float resistance) {
    return 1.0f / (logf(resistance / 10000.0f) * 2.9585798e-04f + 3.3540165e-03f) - 273.15f;
}

// A reading of 50 percent becomes about 6267 ohms and then about 37.8 degrees.
float power_get_temperature_battery_celsius(float temperature_battery) {
    return power_ntc_temperature_from_resistance(power_ntc_resistance_from_percent(temperature_battery));
}
