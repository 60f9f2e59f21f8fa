// The "power" command: every sub-command goes through the power service's
// API with the record "power" held for the command's run.
#include "power_cli/power_cli.h"

#include "power/power_calibration.h"

#include "rova/core/lock.h"
#include "text/args.h"
#include "text/property.h"
#include "rova_hal/rova_hal_nvm.h"

#include <cinttypes>
#include <cstdio>
#include <string>

namespace {

// Parses one sub-command at a time and turns it into one or more calls on the power service. The
// entry function at the end takes the first word off the argument string and hands the rest to a
// handler, so each handler sees only its own arguments. Handlers with arguments first copy that
// string, because parsing eats it and the usage line shows it whole. The information commands
// fetch one snapshot struct and print it through a property writer. Words for reboot modes are
// looked up in small constant tables.
void power_cli_print_usage() {
    printf("Usage:\r\n");
    printf("power <cmd> <args>\r\n");
    printf("Cmd list:\r\n");
    printf("\tinfo\t - power information\r\n");
    printf("\toff\t - shutdown power\r\n");
    printf("\treboot\t - reboot\r\n");
    printf("\tboot\t - reboot to DFU bootloader\r\n");
    printf("\tch\t - charge on/off\r\n");
    printf("\tch_current\t - charge current limit\r\n");
    printf("\tch_limit\t - charge percentage limit\r\n");
    printf("\tpd_info\t - USB PD info\r\n");
    printf("\tpd_set\t - Request USB PD profile\r\n");
}

// The offending arguments for the usage line; none when there were none.
const char* power_cli_offending(const std::string& text) {
    // The pointer is borrowed from text, so the string must outlive the usage call; the handlers
    // keep it in a local for that reason.
    return text.empty() ? nullptr : text.c_str();
}

// The integer argument of a sub-command, when it is within min..max.
bool power_cli_read_int(RovaString* args, int min, int max, int& value) {
    // The range is tested only after a successful parse. On false the value may be untouched or
    // out of range, so callers must return without using it.
    return args_read_int_and_trim(args, &value) && value >= min && value <= max;
}

// ---- Properties.

void power_cli_property_out(const char* key, const char* value, bool, void*) {
    // Pads the key to 30 columns so the values line up; a longer key is printed in full and pushes
    // its value to the right.
    printf("%-30s: %s\r\n", key, value);
}

// One property writer for an information command.
class Properties {
  public:
    // Both strings are owned here and the context only points at them, so the context must not be
    // used once this object is gone.
    Properties() : key_(rova_string_alloc()), value_(rova_string_alloc()) {
        ctx_ = {key_, value_, power_cli_property_out, '.', false, nullptr};
    }
    ~Properties() {
        rova_string_free(key_);
        rova_string_free(value_);
    }
    // A copy would hold the same two string pointers and free them a second time.
    Properties(const Properties&) = delete;
    Properties& operator=(const Properties&) = delete;
    PropertyValueContext* ctx() {
        return &ctx_;
    }

  private:
    RovaString* key_;
    RovaString* value_;
    PropertyValueContext ctx_;
};

// Locates one flag in the raw fault bytes: byte is the index into the array, bit the position
// counted from the least significant end.
struct FaultBit {
    const char* name;
    uint8_t byte;
    uint8_t bit;
};

// Example: VSYS_SHORT is byte 1, bit 7, so fault[1] = 0x80 gives (0x80 >> 7) & 1 = 1 and the flag
// prints as 1. Byte indexes must stay within the two fault bytes that the info command prints.
constexpr FaultBit fault_bits[] = {
    {"IBAT_REG", 0, 7}, {"VBUS_OVP", 0, 6}, {"VBAT_OVP", 0, 5},   {"IBUS_OCP", 0, 4},   {"IBAT_OCP", 0, 3},
    {"CONV_OCP", 0, 2}, {"VAC2_OVP", 0, 1}, {"VAC1_OVP", 0, 0},   {"VSYS_SHORT", 1, 7}, {"VSYS_OVP", 1, 6},
    {"OTG_OVP", 1, 5},  {"OTG_UVP", 1, 4},  {"THERM_SHUT", 1, 2},
};

// Full wins over charging, and whatever is neither of them reads as discharging, even when no
// current flows.
const char* power_cli_state(const PowerInfo& info) {
    if(info.is_full_charged) return "charged";
    if(info.is_charging) return "charging";
    return "discharging";
}

void power_cli_info(Power* power) {
    PowerInfo info;
    // Everything below is printed from this one copy, so the lines describe the same moment even
    // if the service updates its state meanwhile.
    power_get_info(power, &info);
    Properties properties;
    PropertyValueContext* ctx = properties.ctx();
    // These point into the local info and are valid only while it lives.
    const uint8_t* status = info.debug.charger_status.data;
    const uint8_t* fault = info.debug.charger_fault.data;

    // The number after the format counts the key parts that follow it, and the values come after
    // those. The arguments are variadic, so this count, the parts and the format must be changed
    // together; the casts make each value match its conversion.
    property_value_out(ctx, "%s", 1, "state", power_cli_state(info));
    property_value_out(ctx, "%u%%", 2, "BAT", "level", unsigned(info.charge));
    property_value_out(ctx, "%.0f mV", 2, "BAT", "voltage", double(info.voltage_battery));
    property_value_out(ctx, "%d mA", 2, "BAT", "current", int(info.current_battery));
    property_value_out(ctx, "%.1fC", 2, "BAT", "NTC",
                       double(power_get_temperature_battery_celsius(info.temperature_battery)));
    property_value_out(ctx, "%.0f mV", 2, "USB", "voltage", double(info.voltage_usb));
    property_value_out(ctx, "%u mA", 2, "USB", "current", unsigned(info.current_usb));
    property_value_out(ctx, "%u mA", 2, "USB", "current_limit", unsigned(info.charge_ilim_usb));
    property_value_out(ctx, "%u", 2, "charger", "enabled", unsigned(info.charge_enabled));
    property_value_out(ctx, "%" PRIu32 "%%", 2, "charger", "level_limit", info.charge_level_limit);
    property_value_out(ctx, "%u mA", 2, "charger", "current_limit", unsigned(info.charge_ilim_battery));
    property_value_out(ctx, "%.1fC", 2, "charger", "temperature", double(info.temperature_charger));
    property_value_out(ctx, "%02X, %02X, %02X, %02X, %02X", 2, "charger", "status_raw", status[0], status[1], status[2],
                       status[3], status[4]);
    property_value_out(ctx, "%02X, %02X", 2, "charger", "fault_raw", fault[0], fault[1]);
    for(const auto& bit : fault_bits)
        property_value_out(ctx, "%u", 3, "charger", "fault", bit.name, unsigned((fault[bit.byte] >> bit.bit) & 1));
}

void power_cli_pd_info(Power* power) {
    PowerPdInfo info;
    power_get_pd_info(power, &info);
    Properties properties;
    PropertyValueContext* ctx = properties.ctx();

    property_value_out(ctx, "%u", 2, "PD", "cc_line", unsigned(info.cc_line));
    property_value_out(ctx, "%u mA", 2, "PD", "passive_current_limit", unsigned(info.passive_mode_current));
    property_value_out(ctx, "%u mV", 2, "PD", "voltage", unsigned(info.voltage_set));
    property_value_out(ctx, "%u mA", 2, "PD", "current", unsigned(info.current_max));
    property_value_out(ctx, "%u", 2, "PD", "mode_id", unsigned(info.cap_id));
    property_value_out(ctx, "%u", 2, "PD", "capabilities_number", unsigned(info.cap_number));
    // Bounded by the array size as well as by the reported count, so a count larger than the array
    // cannot read past its end.
    for(uint8_t i = 0; i < info.cap_number && i < POWER_PD_CAP_COUNT; ++i) {
        const auto& cap = info.cap[i];
        // Room for "cap_", three digits and the terminating zero: 4 + 3 + 1 = 8. A longer number
        // would be cut by snprintf, not overflow.
        char key[8];
        snprintf(key, sizeof(key), "cap_%u", unsigned(cap.pdo_id));
        // A fixed profile has a single voltage, printed from voltage_max; a PPS profile prints its
        // range from minimum to maximum.
        if(cap.is_fixed)
            property_value_out(ctx, "FIX %u mV %u mA", 2, "PD", key, unsigned(cap.voltage_max),
                               unsigned(cap.current_max));
        else
            property_value_out(ctx, "PPS %u-%u mV %u mA", 2, "PD", key, unsigned(cap.voltage_min),
                               unsigned(cap.voltage_max), unsigned(cap.current_max));
    }
}

// ---- Actions.

void power_cli_off(Power* power) {
    printf("Disconnect USB for shutdown\r\n");
    rova_delay_ms(100);
    while(true) {
        // Asks again about once a second until the service reports success. There is no other way
        // out of the loop, so the command keeps its thread and the power record for as long as
        // that takes.
        const bool off = power_off(power);
        rova_delay_ms(1000);
        if(off) break;
    }
}

struct ModeWord {
    const char* word;
    PowerRebootMode mode;
};

// The first entry doubles as the default for a bare "power reboot", so the order matters: another
// row at the top would change what the command does without arguments.
constexpr ModeWord reboot_words[] = {
    {"sw", PowerRebootNormal},
    {"hw", PowerRebootHardware},
    {"u5", PowerRebootNormalU5},
    {"917", PowerRebootNormal917},
};

constexpr ModeWord boot_words[] = {
    {"u5", PowerRebootDfuU5},
    {"917", PowerRebootDfu917},
};

// The array length is deduced from the table, so rows can be added without touching a count. The
// result points into the constant table and is null for an unknown word.
template <size_t N> const ModeWord* power_cli_find_mode(const ModeWord (&words)[N], const std::string& word) {
    for(const auto& entry : words)
        if(word == entry.word) return &entry;
    return nullptr;
}

// The first word of `args`, or "" when there is none.
std::string power_cli_word(RovaString* args) {
    RovaString* word = rova_string_alloc();
    // The text is copied into a std::string before the temporary is freed.
    std::string text = args_read_string_and_trim(args, word) ? rova_string_get_cstr(word) : "";
    rova_string_free(word);
    return text;
}

void power_cli_reboot(Power* power, RovaString* args) {
    // Copied before the word is taken off args; afterwards the usage line could no longer show
    // what was typed.
    const std::string offending = rova_string_get_cstr(args);
    const std::string word = power_cli_word(args);
    // No word selects the "sw" row, while a wrong word gives null and the usage line instead of
    // falling back to the default.
    const ModeWord* mode = word.empty() ? &reboot_words[0] : power_cli_find_mode(reboot_words, word);
    if(!mode) {
        cli_print_usage("power reboot", "<sw|hw|u5|917>", power_cli_offending(offending));
        return;
    }
    power_reboot(power, mode->mode);
}

void power_cli_boot(Power* power, RovaString* args) {
    const std::string offending = rova_string_get_cstr(args);
    // Unlike reboot there is no default: an empty word matches no row, so a bare "power boot"
    // prints the usage and restarts nothing.
    const ModeWord* mode = power_cli_find_mode(boot_words, power_cli_word(args));
    if(!mode) {
        cli_print_usage("power boot", "<u5|917>", power_cli_offending(offending));
        return;
    }
    power_reboot(power, mode->mode);
}

void power_cli_charge(Power* power, RovaString* args) {
    const std::string offending = rova_string_get_cstr(args);
    int value = 0;
    if(!power_cli_read_int(args, 0, 1, value)) {
        cli_print_usage("power ch", "<1|0>", power_cli_offending(offending));
        return;
    }
    power_charge_enable(power, value == 1);
}

void power_cli_charge_limit(Power* power, RovaString* args) {
    const std::string offending = rova_string_get_cstr(args);
    // The lower bound depends on the debug flag: a limit of 40 is refused while the flag is clear
    // and accepted while it is set. The upper bound stays 100 either way.
    const bool debug = rova_hal_nvm_is_flag_set(RovaHalNvmFlagDebug);
    const int min = debug ? 30 : 50;
    int value = 0;
    if(!power_cli_read_int(args, min, 100, value)) {
        cli_print_usage("power ch_limit", "<percentage>", power_cli_offending(offending));
        printf("\r\n    percentage: %d..100%s", min, debug ? "" : " (enable debug to extend range)");
        return;
    }
    power_set_charge_limit(power, uint32_t(value));
}

void power_cli_charge_current(Power* power, RovaString* args) {
    const std::string offending = rova_string_get_cstr(args);
    int value = 0;
    // The lower bound of 1 also keeps negative numbers out, which the cast to uint32_t below would
    // turn into huge ones.
    if(!power_cli_read_int(args, 1, 1500, value)) {
        cli_print_usage("power ch_current", "<ma>", power_cli_offending(offending));
        return;
    }
    power_set_charge_current(power, uint32_t(value));
}

void power_cli_pd_set(Power* power, RovaString* args) {
    const std::string offending = rova_string_get_cstr(args);
    int value = 0;
    if(!power_cli_read_int(args, 1, 20000, value)) {
        cli_print_usage("power pd_set", "<mv>", power_cli_offending(offending));
        return;
    }
    power_set_pd_mode(power, uint32_t(value));
}

} // namespace

void power_cli_command(PipeSide* pipe, RovaString* args, void* context) {
    (void)pipe;
    (void)context;
    // Holds the record until the function returns, so the pointer stays usable in whichever
    // handler runs.
    RovaRecord<Power> record(RECORD_POWER);
    Power* power = record.get();
    // This removes the sub-command from args, leaving the handlers just what follows it.
    const std::string cmd = power_cli_word(args);

    if(cmd == "info") {
        power_cli_info(power);
    } else if(cmd == "off") {
        power_cli_off(power);
    } else if(cmd == "reboot") {
        power_cli_reboot(power, args);
    } else if(cmd == "boot") {
        power_cli_boot(power, args);
    } else if(cmd == "ch") {
        power_cli_charge(power, args);
    } else if(cmd == "ch_limit") {
        power_cli_charge_limit(power, args);
    } else if(cmd == "ch_current") {
        power_cli_charge_current(power, args);
    } else if(cmd == "pd_info") {
        power_cli_pd_info(power);
    } else if(cmd == "pd_list") {
        // Nothing to list beyond pd_info's capabilities.
    } else if(cmd == "pd_set") {
        power_cli_pd_set(power, args);
    } else {
        // Reached for an unknown word and also for no word at all, since power_cli_word then
        // returns an empty string.
        power_cli_print_usage();
    }
}
