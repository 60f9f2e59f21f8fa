#include "chips/chips_commands.h"

#include "chips/host_chips.h"
#include "peripherals/host_fault.h"
#include "peripherals/host_power.h"
#include "peripherals/host_sai.h"
#include "chips/i2s_sink.h"

#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

namespace {

// Beyond full sunlight the sensor saturates anyway.
constexpr uint8_t Bq25798PowerResetMode = 3;
constexpr double MaxLux = 100000.0;

std::string lux(std::span<const std::string_view> args, void*) {
    if(args.size() != 1) return board::control_reply_error("usage: lux VALUE");
    double value = 0;
    const std::string_view text = args[0];
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if(error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || value < 0 ||
       value > MaxLux) {
        return board::control_reply_error("lux must be a number from 0 to 100000, not \"" + std::string(text) + "\"");
    }
    host_chips_bh1730().set_lux(float(value));
    return board::control_reply_ok();
}

// A whole word as an integer of the given range, base 10 or "0x" hex.
std::optional<long> parse_int(std::string_view text, long min, long max) {
    int base = 10;
    if(text.starts_with("0x") || text.starts_with("0X")) {
        text.remove_prefix(2);
        base = 16;
    }
    long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if(text.empty() || error != std::errc() || end != text.data() + text.size() || value < min || value > max)
        return std::nullopt;
    return value;
}

// "battery MV [MA]" (MA positive while charging) or "battery absent".
std::string battery(std::span<const std::string_view> args, void*) {
    constexpr const char* Usage = "usage: battery MV [MA] | battery absent";
    if(args.size() == 1 && args[0] == "absent") {
        host_chips_bq25798().set_battery(false, 0, 0);
        return board::control_reply_ok();
    }
    if(args.empty() || args.size() > 2) return board::control_reply_error(Usage);
    const auto mv = parse_int(args[0], 0, 20000);
    const auto ma = args.size() == 2 ? parse_int(args[1], -10000, 10000) : std::optional<long>(0);
    if(!mv || !ma) return board::control_reply_error(Usage);
    host_chips_bq25798().set_battery(true, uint16_t(*mv), int16_t(*ma));
    return board::control_reply_ok();
}

// One supply of a Power Delivery charger: "MV:MA" fixed or
// "pps:MIN-MAX:MA" programmable, in the units its object carries them.
std::optional<uint32_t> parse_supply(std::string_view text) {
    const auto take = [&text](char separator) {
        const size_t at = text.find(separator);
        std::string_view word = text.substr(0, at);
        text = at == std::string_view::npos ? std::string_view() : text.substr(at + 1);
        return word;
    };
    const bool pps = text.starts_with("pps:");
    if(pps) text.remove_prefix(4);
    if(!pps) {
        const auto mv = parse_int(take(':'), 50, 20000);
        const auto ma = parse_int(text, 10, 5000);
        if(!mv || !ma || *mv % 50 || *ma % 10) return std::nullopt;
        return UsbPdSourceModel::fixed_pdo(uint32_t(*mv), uint32_t(*ma));
    }
    const auto min = parse_int(take('-'), 100, 21000);
    const auto max = parse_int(take(':'), 100, 21000);
    const auto ma = parse_int(text, 50, 5000);
    if(!min || !max || !ma || *min > *max || *min % 100 || *max % 100 || *ma % 50) return std::nullopt;
    return UsbPdSourceModel::pps_pdo(uint32_t(*min), uint32_t(*max), uint32_t(*ma));
}

// A plugged charger puts each new contract's voltage on VBUS.
void usb_pd_follow_vbus() {
    static std::once_flag once;
    std::call_once(once, [] {
        host_chips_usb_pd_source().set_vbus_handler(
            [](uint32_t mv) { host_chips_bq25798().set_usb(true, uint16_t(mv), 0); });
    });
}

constexpr const char* UsbUsage = "usage: usb on [MV [MA]] | usb pd SUPPLY[,SUPPLY...] [cc1|cc2] | usb off "
                                 "(SUPPLY: MV:MA fixed or pps:MIN-MAX:MA, up to 7)";

// "usb pd 5000:3000,9000:3000,pps:3300-11000:3000 [cc1|cc2]": a USB Power
// Delivery charger offering these supplies, in this order.
std::string usb_pd(std::span<const std::string_view> args) {
    if(args.empty() || args.size() > 2) return board::control_reply_error(UsbUsage);
    UsbPdSourceConfig config;
    if(args.size() == 2) {
        if(args[1] != "cc1" && args[1] != "cc2") return board::control_reply_error(UsbUsage);
        config.cc_line = args[1] == "cc1" ? 1 : 2;
    }
    std::string_view list = args[0];
    for(;;) {
        const size_t comma = list.find(',');
        const std::string_view word = list.substr(0, comma);
        const auto pdo = parse_supply(word);
        if(!pdo) return board::control_reply_error("bad supply \"" + std::string(word) + "\": " + UsbUsage);
        config.pdos.push_back(*pdo);
        if(comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    // A Source_Capabilities message carries at most seven objects.
    if(config.pdos.size() > 7) return board::control_reply_error("at most 7 supplies");
    usb_pd_follow_vbus();
    host_chips_usb_pd_source().unplug();
    host_chips_bq25798().set_usb(true, 5000, 0);
    host_chips_usb_pd_source().plug(config);
    return board::control_reply_ok();
}

// "usb on [MV [MA]]" or "usb off": the cable, its voltage and the current
// drawn from it; "usb pd ..." a Power Delivery charger on it.
std::string usb(std::span<const std::string_view> args, void*) {
    if(args.size() == 1 && args[0] == "off") {
        host_chips_usb_pd_source().unplug();
        host_chips_bq25798().set_usb(false);
        return board::control_reply_ok();
    }
    if(!args.empty() && args[0] == "pd") return usb_pd(args.subspan(1));
    if(args.empty() || args[0] != "on" || args.size() > 3) return board::control_reply_error(UsbUsage);
    const auto mv = args.size() >= 2 ? parse_int(args[1], 0, 30000) : std::optional<long>(5000);
    const auto ma = args.size() == 3 ? parse_int(args[2], 0, 5000) : std::optional<long>(0);
    if(!mv || !ma) return board::control_reply_error(UsbUsage);
    // A plain cable replaces any Power Delivery charger.
    host_chips_usb_pd_source().unplug();
    host_chips_bq25798().set_usb(true, uint16_t(*mv), uint16_t(*ma));
    return board::control_reply_ok();
}

// "charger-fault BYTE0 BYTE1": the fault registers 0x20 and 0x21.
std::string charger_fault(std::span<const std::string_view> args, void*) {
    constexpr const char* Usage = "usage: charger-fault BYTE0 BYTE1 (0..255 or 0x00..0xFF)";
    if(args.size() != 2) return board::control_reply_error(Usage);
    const auto fault0 = parse_int(args[0], 0, 255);
    const auto fault1 = parse_int(args[1], 0, 255);
    if(!fault0 || !fault1) return board::control_reply_error(Usage);
    host_chips_bq25798().set_faults(uint8_t(*fault0), uint8_t(*fault1));
    return board::control_reply_ok();
}

// "charge-stat N": the charge state the charger reports while it charges
// (CHG_STAT 0..7; 3 fast charge, 7 termination done).
std::string charge_stat(std::span<const std::string_view> args, void*) {
    constexpr const char* Usage = "usage: charge-stat 0..7";
    const auto stat = args.size() == 1 ? parse_int(args[0], 0, 7) : std::nullopt;
    if(!stat) return board::control_reply_error(Usage);
    host_chips_bq25798().set_charge_stat(uint8_t(*stat));
    return board::control_reply_ok();
}

// The power goes: what the speaker played is complete, the terminal and
// the control socket are given back, and the process ends.
[[noreturn]] void board_power_off(const char* why) {
    host_sai_sink().close_wav();
    char line[96];
    const int length = snprintf(line, sizeof(line), "ovrelta: power off (%s)\n", why);
    (void)!write(STDERR_FILENO, line, size_t(length));
    host_power_end(0);
}

// A power cycle or a reset starts the device again with the same state.
[[noreturn]] void board_power_cycle() {
    host_sai_sink().close_wav();
    host_power_reset();
}

void board_power_switch(uint8_t mode) {
    if(mode == Bq25798PowerResetMode) board_power_cycle();
    // The battery is cut off and nothing else powers the device.
    board_power_off("the charger cut the battery");
}

// Neither the cable nor the battery holds the system up.
void board_supply_lost() {
    board_power_off("no battery and no USB supply");
}

// "power off" and "power cycle": the device's supply, from outside. The
// reply goes out first; the socket then ends or restarts the process.
std::string power(std::span<const std::string_view> args, void* context) {
    auto* socket = static_cast<board::ControlSocket*>(context);
    if(args.size() != 1 || (args[0] != "off" && args[0] != "cycle"))
        return board::control_reply_error("usage: power off|cycle");
    if(args[0] == "off")
        socket->after_reply([] { board_power_off("control socket"); });
    else
        socket->after_reply(board_power_cycle);
    return board::control_reply_ok();
}

// "reset": the MCU's reset line; the firmware starts again with the same
// state, once the reply is out.
std::string reset(std::span<const std::string_view> args, void* context) {
    if(!args.empty()) return board::control_reply_error("usage: reset");
    static_cast<board::ControlSocket*>(context)->after_reply([] { host_power_reset(); });
    return board::control_reply_ok();
}

// "cpu-fault KIND THREAD|isr": the named thread, or the next interrupt
// handler, executes a faulting instruction of the kind once the reply is
// out. The socket serves one command at a time.
struct PendingFault {
    HostFaultKind kind;
    std::string thread;
};
std::optional<PendingFault> pending_fault;

void inject_pending_fault() {
    if(!pending_fault) return;
    const PendingFault fault = *pending_fault;
    pending_fault.reset();
    if(fault.thread.empty())
        host_fault_inject_in_handler(fault.kind);
    else
        host_fault_inject(fault.kind, fault.thread);
}

std::string cpu_fault(std::span<const std::string_view> args, void* context) {
    constexpr const char* usage = "usage: cpu-fault memory|bus|arithmetic|instruction THREAD|isr";
    HostFaultKind kind;
    if(args.size() != 2 || !host_fault_kind_of(args[0], kind)) return board::control_reply_error(usage);
    const bool in_handler = args[1] == "isr";
    if(!in_handler && !host_fault_thread_exists(args[1]))
        return board::control_reply_error("no thread named \"" + std::string(args[1]) + "\"");
    pending_fault = PendingFault{kind, in_handler ? std::string() : std::string(args[1])};
    static_cast<board::ControlSocket*>(context)->after_reply(inject_pending_fault);
    return board::control_reply_ok();
}

// "card": the storage device as it is, and its faults: "card crc-error
// [N]", "card timeout [N]", "card absent", "card present", "card power-cut
// [BLOCKS]", "card normal".
std::string card(std::span<const std::string_view> args, void*) {
    constexpr const char* Usage =
        "usage: card [crc-error [N] | timeout [N] | absent | present | power-cut [BLOCKS] | normal]";
    SdCardModel& model = host_chips_sd_card();
    if(args.empty()) return board::control_reply_ok(model.describe());
    if(args.size() > 2) return board::control_reply_error(Usage);
    const std::string_view what = args[0];
    std::optional<long> count = 1;
    if(args.size() == 2) count = parse_int(args[1], 0, 1000000);
    if(!count) return board::control_reply_error(Usage);
    const bool counted = what == "crc-error" || what == "timeout" || what == "power-cut";
    if(!counted && args.size() == 2) return board::control_reply_error(Usage);
    if(what == "crc-error")
        model.fail_next_data(uint32_t(*count));
    else if(what == "timeout")
        model.drop_next_commands(uint32_t(*count));
    else if(what == "absent" || what == "present")
        model.set_absent(what == "absent");
    else if(what == "power-cut")
        model.cut_power(args.size() == 2 ? uint32_t(*count) : 0);
    else if(what == "normal") {
        model.set_absent(false);
        model.fail_next_data(0);
        model.drop_next_commands(0);
        model.cut_power_disarm();
    } else
        return board::control_reply_error(Usage);
    return board::control_reply_ok();
}

constexpr board::ControlCommand commands[] = {
    {"lux", lux},   {"battery", battery}, {"usb", usb}, {"charger-fault", charger_fault}, {"charge-stat", charge_stat},
    {"card", card},
};

} // namespace

static constexpr board::ControlCommand socket_commands[] = {
    {"power", power},
    {"reset", reset},
    {"cpu-fault", cpu_fault},
};

void chips_board_power_install() {
    host_chips_bq25798().set_power_switch_handler(board_power_switch);
    host_chips_bq25798().set_supply_lost_handler(board_supply_lost);
}

void chips_commands_add(board::ControlSocket& socket) {
    chips_board_power_install();
    socket.add(commands, nullptr);
    socket.add(socket_commands, &socket);
}
