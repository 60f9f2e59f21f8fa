// The debug-only commands: pin levels and the OTP records. They exist only
// while the NVM Debug flag is set.
#include "cli/cli_main.h"

#include "text/args.h"
#include "rova_hal/rova_hal_flash_otp.h"
#include "rova_hal/rova_hal_nvm.h"
#include "rova_hal/rova_hal_resources.h"

#include <array>
#include <optional>
#include <stdio.h>
#include <string_view>

namespace {

// Ties the name typed at the shell to a board pin; it owns neither of the two objects it points
// to.
struct NamedPin {
    const char* name;
    const GpioPin* pin;
};

// Both find_pin and the usage text walk this table, so a new row becomes settable and listed at
// once.
const NamedPin kDebugPins[] = {
    {"en_back_disp", &gpio_back_display_vcc_en},
    {"en_front_disp", &gpio_front_display_power_en},
    {"en_audio", &gpio_audio_en},
};

constexpr size_t kOtpHeaderSize = sizeof(RovaHalFlashOtpHeader);

void print_gpio_usage() {
    puts("Usage:\r");
    puts("gpio <pin_name> <0|1>\t - Set gpio value\r");
    printf("Pins: ");
    for(size_t i = 0; i < std::size(kDebugPins); i++)
        printf(i == 0 ? "%s" : ", %s", kDebugPins[i].name);
}

// Exact, case-sensitive match: EN_AUDIO finds nothing. The result points into the static table, so
// it stays valid after the caller frees the name.
const NamedPin* find_pin(const RovaString* name) {
    for(const NamedPin& named : kDebugPins) {
        if(rova_string_equal_str(name, named.name)) return &named;
    }
    return nullptr;
}

// Ignores case, unlike find_pin. Blocks count from 1 and the array from 0: "otp3" matches at i = 2
// and gives block 3.
std::optional<RovaHalOtpBlock> parse_otp_block(const RovaString* name) {
    constexpr std::array<const char*, 4> kNames = {"OTP1", "OTP2", "OTP3", "OTP4"};
    for(size_t i = 0; i < kNames.size(); i++) {
        if(rova_string_cmpi_str(name, kNames[i]) == 0) return RovaHalOtpBlock(i + 1);
    }
    return std::nullopt;
}

// The -1 lets parse_hex tell a bad character from the valid digit 0.
int hex_digit(char c) {
    if(c >= '0' && c <= '9') return c - '0';
    if(c >= 'a' && c <= 'f') return c - 'a' + 10;
    if(c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Two digits a byte, high nibble first; nothing else allowed.
std::optional<size_t> parse_hex(std::string_view text, uint8_t* out, size_t capacity) {
    // The size is settled before the first write, so out is not overrun: 258 digits make 129 bytes
    // and are refused for a 128-byte block. An odd count would leave the last digit without a
    // partner.
    if(text.empty() || text.size() % 2 != 0 || text.size() / 2 > capacity) return std::nullopt;
    for(size_t i = 0; i < text.size(); i += 2) {
        int high = hex_digit(text[i]);
        int low = hex_digit(text[i + 1]);
        // Earlier pairs are already stored by now, so out is meaningful only when a length is
        // returned.
        if(high < 0 || low < 0) return std::nullopt;
        // The digits "3" and "7" give 3 << 4 | 7, which is 0x37.
        out[i / 2] = uint8_t(high << 4 | low);
    }
    return text.size() / 2;
}

void otp_dump(RovaString* args) {
    RovaString* name = rova_string_alloc();
    std::optional<RovaHalOtpBlock> block;
    if(args_read_string_and_trim(args, name)) block = parse_otp_block(name);
    // Freed ahead of the check, so the early return below has nothing left to release.
    rova_string_free(name);
    if(!block) {
        puts("Usage:\r");
        puts("otp dump <OTP1/OTP2/OTP3/OTP4>\r");
        return;
    }
    const uint8_t* data = rova_hal_flash_otp_get_block_data(*block);
    for(size_t i = 0; i < ROVA_HAL_FLASH_OTP_BLOCK_SIZE; i++)
        printf("%02x", data[i]);
    printf("\r\n");
}

// Waits for "y" or "n" from the user; false also when the pipe broke.
bool confirmed(PipeSide* pipe, bool* broken) {
    *broken = false;
    // Loops past other keys: for "xN" the x is ignored and the N answers no.
    while(true) {
        char answer = 0;
        if(pipe_receive(pipe, &answer, 1) != 1) {
            *broken = true;
            return false;
        }
        if(answer == 'y' || answer == 'Y') return true;
        if(answer == 'n' || answer == 'N') return false;
    }
}

// Programming cannot be undone, so the name, the hex data, the header and the user's answer must
// all pass first.
void otp_program(PipeSide* pipe, RovaString* args) {
    RovaString* name = rova_string_alloc();
    RovaString* hex = rova_string_alloc();
    std::optional<RovaHalOtpBlock> block;
    std::optional<size_t> length;
    std::array<uint8_t, ROVA_HAL_FLASH_OTP_BLOCK_SIZE> data{};
    if(args_read_string_and_trim(args, name)) block = parse_otp_block(name);
    // parse_hex stores the bytes in data, so both strings can be freed before the checks that
    // return early.
    if(block && args_read_string_and_trim(args, hex)) {
        length =
            parse_hex(std::string_view(rova_string_get_cstr(hex), rova_string_size(hex)), data.data(), data.size());
    }
    rova_string_free(name);
    rova_string_free(hex);

    if(!block || !length) {
        puts("Usage:\r");
        puts("otp program <OTP1/OTP2/OTP3/OTP4> <data>\r");
        return;
    }
    // data starts zeroed; a shorter record would have its missing header bytes judged as zeros.
    if(*length < kOtpHeaderSize) {
        printf("Error: Data too short for OTP header (min %zu bytes)\r\n", kOtpHeaderSize);
        return;
    }
    // Low byte first: data starting 13 37 gives 0x13 | 0x37 << 8 = 0x3713.
    unsigned magic = unsigned(data[0]) | unsigned(data[1]) << 8;
    if(magic != ROVA_HAL_FLASH_OTP_MAGIC) {
        printf("Error: Invalid magic value 0x%04X, expected 0x%04X\r\n", magic, ROVA_HAL_FLASH_OTP_MAGIC);
        return;
    }
    // The record carries its own block number, which keeps data prepared for OTP1 out of OTP2.
    if(data[2] != unsigned(*block)) {
        printf("Error: OTP index mismatch - data contains index %d, but writing to OTP%d\r\n", int(data[2]),
               int(*block));
        return;
    }
    printf("OTP header validated: magic=0x%04X, index=%d, version=%d\r\n", magic, int(data[2]), int(data[3]));
    puts("Warning! This operation is irreversible! Are you sure? y/n\r");
    // The question must leave the output buffer before the wait for its answer starts.
    fflush(stdout);

    bool broken = false;
    if(!confirmed(pipe, &broken)) {
        if(!broken) printf("\r\nCancelled.");
        return;
    }
    puts("Programming OTP...\r");
    fflush(stdout);
    // Passes the length typed, not the block size, so the zeros that fill up data are not part of
    // the request.
    puts(rova_hal_flash_otp_program(*block, data.data(), *length) ? "Done\r" : "Programming error\r");
}

void print_otp_usage() {
    puts("Usage:\r");
    puts("otp <cmd>\r");
    puts("Cmd list:\r");
    puts("\tdump - dump OTP content\r");
    puts("\tprogram - program OTP\r");
}

} // namespace

void cli_command_gpio(PipeSide*, RovaString* args, void*) {
    RovaString* name = rova_string_alloc();
    int value = -1;
    const NamedPin* named = nullptr;
    // A missing or unreadable number leaves named null and ends in the usage text, just like an
    // unknown pin.
    if(args_read_string_and_trim(args, name) && args_read_int_and_trim(args, &value)) named = find_pin(name);
    rova_string_free(name);
    if(!named || (value != 0 && value != 1)) {
        print_gpio_usage();
        return;
    }
    rova_hal_gpio_write(named->pin, value == 1);
    printf("Pin %s => %u", named->name, unsigned(value));
}

void cli_command_otp(PipeSide* pipe, RovaString* args, void*) {
    RovaString* command = rova_string_alloc();
    bool has_command = args_read_string_and_trim(args, command);
    if(has_command && rova_string_cmpi_str(command, "dump") == 0) {
        otp_dump(args);
    } else if(has_command && rova_string_cmpi_str(command, "program") == 0) {
        otp_program(pipe, args);
    } else {
        print_otp_usage();
    }
    rova_string_free(command);
}

void cli_command_update_debug_mode(void) {
    auto* registry = static_cast<CliRegistry*>(rova_record_open(RECORD_CLI));
    if(rova_hal_nvm_is_flag_set(RovaHalNvmFlagDebug)) {
        cli_registry_add_command(registry, "gpio", CliCommandFlagDefault, cli_command_gpio, nullptr);
        cli_registry_add_command(registry, "otp", CliCommandFlagDefault, cli_command_otp, nullptr);
    } else {
        // Also runs when neither command is registered, as at start-up with the flag clear.
        cli_registry_delete_command(registry, "gpio");
        cli_registry_delete_command(registry, "otp");
    }
    rova_record_close(RECORD_CLI);
}
