// Host-facing half of the OTP area and the unique id: the file <state>/otp.bin
// is the chip's factory area as seen from 0x0BFA0000, the four OTP blocks at
// offset 0 and the 96-bit unique id at offset 0x700. A state directory
// without the file is a device fresh from the factory: it is provisioned with
// a random unique id and a valid set of records from the command-line
// defaults.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include <stddef.h>
#include <stdint.h>

namespace board {

// What a fresh state directory's OTP records say (the factory's data; the
// board's command line sets them).
struct OtpProvisioning {
    std::string model = "OR.1"; // up to 8 characters
    uint8_t hw_version = 1;
    uint8_t hw_target = 7;
    uint8_t hw_body = 1;
    uint8_t hw_connect = 1;
    // Without a value, the MAC is derived from the new unique id.
    std::optional<std::array<uint8_t, 6>> usb_mac;
    uint8_t color = 1; // White
    uint8_t region = 0;
    // A secp224r1 public key; without one the record names no curve.
    std::optional<std::array<uint8_t, 56>> public_key;
};

} // namespace board

constexpr size_t HostOtpUidOffset = 0x700;
constexpr size_t HostOtpUidSize = 12;
constexpr size_t HostOtpFileSize = HostOtpUidOffset + HostOtpUidSize;

// The values a fresh state directory is provisioned with. Before attach.
void host_otp_set_provisioning(const board::OtpProvisioning& provisioning);

// Loads otp.bin, provisioning it first when missing. A file of another size
// is reported and left untouched; the area then reads as blank, the unique
// id as zeros, and programming is refused. Before the scheduler.
void host_otp_attach();
// Forgets the loaded area (a blank area again); lets tests model a reset.
void host_otp_detach();
// Logs again what host_otp_attach found wrong with otp.bin, once the log
// console is up (attach runs before it, so its own lines are not seen), and
// which of the `valid` records (OTP1..OTP4) the area lacks. Any thread.
void host_otp_report(const bool (&valid)[4]);

// The 512-byte OTP area and the 12 unique-id bytes as the registers hold
// them. Any context.
const uint8_t* host_otp_area();
const uint8_t* host_otp_uid();

// Programming works on a copy that reaches the file as a whole: begin, one
// call per quad word (false when that quad word is not erased), then commit,
// which is false when the file could not be written; the area is then as
// before. One programming sequence at a time; no heap, no system call before
// commit.
void host_otp_program_begin();
bool host_otp_program_quad(size_t offset, const uint8_t* quad);
bool host_otp_program_commit();
