// The co-processor's ROM bootloader: entered when the chip leaves reset with
// its boot strap held low. It speaks a text menu on its debug UART (the
// MCU's USART2), changes the line speed on request, takes an RPS image with
// Kermit into the M4 slot or the network-processor slot, checks it and keeps
// it as the chip's firmware from its next normal boot on.
//
// RPS images here: a 64-byte header ("ORPS", the payload size as 32-bit
// little-endian at 4, the network firmware version {build, security, minor,
// major} at 12, the M4 firmware's version text at 16 (28 bytes, NUL-padded),
// the extended version {patch, customer_id, rom_id, chip_id} at 44), then
// the payload.
#pragma once

#include "coprocessor/kermit_receiver.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

constexpr size_t RpsHeaderSize = 64;

struct RomBootloaderIo {
    std::function<void(std::span<const uint8_t>)> send;
    std::function<void(uint32_t baud)> set_baud;
};

// The menu and the transfer, fed with what arrives on the line. One thread
// feeds it and ticks it.
class RomBootloader {
  public:
    RomBootloader(RomBootloaderIo io, std::string image_dir);
    void feed(std::span<const uint8_t> bytes);
    // Every 100 ms: the Kermit timeout and the delayed verdict.
    void tick();

  private:
    enum class State : uint8_t { Sync, Command, BaudChoice, WaitLeader, Slot, Kermit, Installing };

    void say(const std::string& text);
    void menu();
    void take(uint8_t byte);
    void finish_transfer();

    RomBootloaderIo io_;
    std::string image_dir_;
    State state_ = State::Sync;
    bool stack_image_ = false;
    std::unique_ptr<KermitReceiver> kermit_;
    uint32_t idle_ticks_ = 0;
    uint32_t install_ticks_ = 0;
    bool install_ok_ = false;
};

// What the chip runs after its next normal boot; empty when nothing was
// flashed into that slot (the built-in firmware stays).
std::string rom_bootloader_flashed_m4_version();
std::string rom_bootloader_flashed_nwp_version();

// In the firmware's process: watches the reset line and the boot strap and
// runs the bootloader on USART2 while the chip is in it. True while it is.
bool rom_bootloader_in_process_on_reset_release();
void rom_bootloader_in_process_on_reset_hold();
