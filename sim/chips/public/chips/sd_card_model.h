// The storage device on SDMMC1, at the command level: the on-board eMMC or,
// chosen as the board starts, an SD card in its place (v1 or v2, standard or
// high capacity). Its 512-byte blocks live in a raw image file, block 0
// first, whose size is the card's capacity; it is created sparse.
//
// Written blocks wait in the card's programming buffer until the card has
// programmed them, which it does while the host polls its status after the
// transfer (CMD13 in Programming state) or before it takes another data
// command. A power cut drops the buffer.
#pragma once

#include "peripherals/host_sdmmc.h"

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

enum class SdCardKind : uint8_t {
    Emmc,         // JEDEC eMMC; sector-addressed above 2 GiB
    SdV1,         // SD 1.x: no CMD8, standard capacity, byte addresses
    SdV2Standard, // SD 2.0 standard capacity, byte addresses
    SdV2High,     // SDHC/SDXC, block addresses
};

// "emmc", "sd-v1", "sd-sc", "sd" (as the board's start option names them).
const char* sd_card_kind_name(SdCardKind kind);
bool sd_card_kind_from_name(const std::string& name, SdCardKind& kind);

class SdCardModel : public HostSdmmcCard {
  public:
    static constexpr uint32_t BlockSize = 512;
    // Standard capacity tops out where the CSD's fields do: 4096 x 512 x
    // 2048 bytes.
    static constexpr uint64_t StandardCapacityMaxBlocks = 8388608;

    SdCardModel() = default;
    ~SdCardModel() override;
    SdCardModel(const SdCardModel&) = delete;
    SdCardModel& operator=(const SdCardModel&) = delete;

    // Puts the card kept in `path` in the slot, as a card of `kind`. A
    // missing file is created sparse with `new_blocks` blocks; an existing
    // one keeps its size. The capacity is what the card's registers can
    // state of that size (a standard-capacity CSD rounds it down). False
    // with the reason in `error` (the slot is then empty).
    bool insert(const std::string& path, SdCardKind kind, uint64_t new_blocks, std::string& error);
    void remove();
    bool inserted() const;
    SdCardKind kind() const;
    uint32_t block_count() const;
    const std::string& path() const;

    // Faults, as the control socket sets them. Any thread.
    // Absent: nothing answers (a card that came off its pads).
    void set_absent(bool absent);
    bool absent() const;
    // The next `count` data phases end in a CRC error: a read delivers half
    // its blocks first, a write's first block gets a bad CRC status.
    void fail_next_data(uint32_t count);
    // The next `count` commands get no response and are not carried out.
    void drop_next_commands(uint32_t count);
    // A power cut now, or once `blocks` more blocks have reached the card
    // by writes: the blocks not yet programmed are lost, the card starts
    // again in Idle state and must be identified anew.
    void cut_power(uint32_t after_blocks = 0);
    // An armed cut that has not happened yet no longer will.
    void cut_power_disarm();
    uint32_t unprogrammed_blocks() const;
    // "kind=... blocks=... state=... absent=yes|no ..." for the socket.
    std::string describe() const;

    // What the host set up, for tests.
    uint8_t bus_width() const; // 1, 4 or 8
    uint8_t ext_csd(uint16_t index) const;
    uint8_t current_state() const;

    // HostSdmmcCard
    void power(bool on) override;
    HostSdmmcResponse command(uint8_t index, uint32_t argument) override;
    HostSdmmcData read_data(std::span<uint8_t> out, size_t& moved) override;
    HostSdmmcData write_data(std::span<const uint8_t> in, size_t& moved) override;

  private:
    enum class Pending : uint8_t { None, ReadSingle, ReadMulti, WriteSingle, WriteMulti, Register };

    HostSdmmcResponse r1(uint8_t index, uint32_t extra = 0);
    HostSdmmcResponse execute(uint8_t index, uint32_t argument);
    HostSdmmcResponse execute_app(uint8_t index, uint32_t argument);
    HostSdmmcResponse start_block_command(uint8_t index, uint32_t argument);
    HostSdmmcResponse mmc_switch(uint32_t argument);
    // The response of a command whose data is one of the card's registers.
    HostSdmmcResponse send_register(uint8_t index, const uint8_t* data, size_t size);
    static HostSdmmcResponse long_response(const std::array<uint8_t, 16>& reg);
    bool is_sd() const;
    bool high_capacity() const;
    void program();
    void power_cut_locked();
    void reset_to_idle();
    bool read_block(uint32_t block, uint8_t* out);
    void build_registers();

    mutable std::mutex mutex_;
    int fd_ = -1;
    std::string path_;
    SdCardKind kind_ = SdCardKind::Emmc;
    uint32_t blocks_ = 0;
    // CID and CSD as sent, bit 127 first.
    std::array<uint8_t, 16> cid_{};
    std::array<uint8_t, 16> csd_{};
    std::array<uint8_t, 512> ext_csd_{};
    std::array<uint8_t, 64> sd_status_{};
    std::array<uint8_t, 8> scr_{};

    bool powered_ = false;
    uint8_t state_ = 0; // R1 CURRENT_STATE
    uint16_t rca_ = 0;
    bool app_command_ = false; // the next command is an application command
    bool app_status_ = false;  // the response carries APP_CMD
    uint32_t ocr_polls_ = 0;
    bool ccs_ = false; // the host asked for high capacity and the card is
    uint8_t bus_width_ = 1;
    uint32_t block_length_ = BlockSize;
    // Error bits reported in the next status, then cleared.
    uint32_t status_errors_ = 0;
    // After a switch or a write: Programming until the host polls.
    bool busy_ = false;

    Pending pending_ = Pending::None;
    uint32_t position_ = 0; // next block of a block transfer
    const uint8_t* register_data_ = nullptr;
    size_t register_size_ = 0;
    bool read_reached_end_ = false;
    std::map<uint32_t, std::array<uint8_t, BlockSize>> programming_;

    bool absent_ = false;
    uint32_t data_faults_ = 0;
    uint32_t command_faults_ = 0;
    bool cut_armed_ = false;
    uint32_t cut_after_ = 0;
};
