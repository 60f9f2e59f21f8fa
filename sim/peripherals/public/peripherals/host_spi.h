// Host-facing half of SPI1 (transmit only here): the registers the
// firmware-facing half programs and polls, and the devices on its wires.
// Every byte shifted out reaches every attached device together with the
// frame format; a device listens only while its own chip select is low.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

struct HostSpiFormat {
    uint8_t bits; // data size
    bool lsb_first;
    bool cpol;
    bool cpha;
};

class HostSpiDevice {
  public:
    virtual ~HostSpiDevice() = default;
    // A run of bytes begins and ends on the transmitting thread, with the
    // peripheral's lock held; spi_byte comes only between the two, so a
    // device may lock its own state once for the run.
    virtual void spi_run_begin() {}
    virtual void spi_run_end() {}
    virtual void spi_byte(uint8_t byte, HostSpiFormat format) = 0;
    // A piece of a run: bytes shifted out one after another in one format,
    // handed over together. By default each goes to spi_byte.
    virtual void spi_bytes(const uint8_t* bytes, size_t count, HostSpiFormat format) {
        for(size_t i = 0; i < count; i++)
            spi_byte(bytes[i], format);
    }
};

namespace host_spi {
constexpr uint32_t CR1_SPE = 1u << 0;
constexpr uint32_t CR1_CSTART = 1u << 9;
constexpr uint32_t CR1_HDDIR = 1u << 11;
constexpr uint32_t CR1_SSI = 1u << 12;

constexpr uint32_t CFG1_DSIZE_MASK = 0x1Fu;
constexpr uint32_t CFG1_CRCEN = 1u << 22;
constexpr uint32_t CFG1_MBR_SHIFT = 28;

constexpr uint32_t CFG2_COMM_SHIFT = 17;
constexpr uint32_t CFG2_MASTER = 1u << 22;
constexpr uint32_t CFG2_LSBFRST = 1u << 23;
constexpr uint32_t CFG2_CPHA = 1u << 24;
constexpr uint32_t CFG2_CPOL = 1u << 25;
constexpr uint32_t CFG2_SSM = 1u << 26;

constexpr uint32_t SR_TXP = 1u << 1;
constexpr uint32_t SR_OVR = 1u << 6;
constexpr uint32_t SR_TXC = 1u << 12;

constexpr uint32_t IFCR_OVRC = 1u << 6;
} // namespace host_spi

struct SpiTypeDef {
    void write_cr1(uint32_t value);
    uint32_t read_cr1();
    // CFG1, CFG2 and the CRC polynomial only take writes while SPE is off.
    void write_cfg1(uint32_t value);
    uint32_t read_cfg1();
    void write_cfg2(uint32_t value);
    uint32_t read_cfg2();
    void write_crcpoly(uint32_t value);
    uint32_t read_sr();
    void write_ifcr(uint32_t value);
    void write_txdr8(uint8_t value);

    // The status polls and data writes of one transfer from one thread: the
    // same registers, with the peripheral and its devices locked once for
    // the whole run instead of at every byte (a frame is thousands). Nothing
    // else of this peripheral may be called on that thread meanwhile. The
    // devices, locked as they are, get the bytes shifted out in pieces
    // (spi_bytes), the last at the run's end.
    class Run {
      public:
        explicit Run(SpiTypeDef& spi);
        ~Run();
        Run(const Run&) = delete;
        Run& operator=(const Run&) = delete;
        uint32_t read_sr();
        void write_txdr8(uint8_t value);

      private:
        void hand_over();
        SpiTypeDef& spi_;
        std::lock_guard<std::mutex> lock_;
        // The clock as the last status poll found it, for the byte written
        // right after it (the driver polls before every byte).
        bool polled_clock_ = false;
        bool poll_fresh_ = false;
        uint8_t shifted_[256];
        size_t shifted_count_ = 0;
        HostSpiFormat format_{};
    };

    // Board side.
    void attach(HostSpiDevice* device);
    void detach(HostSpiDevice* device);
    // Bytes sent since the last call.
    uint64_t bytes_sent();

  private:
    bool clocked();
    uint32_t status_locked();
    uint32_t status_of(bool clocked);
    // Whether a byte written now, with the clock as given, is shifted out,
    // and in which format.
    bool transmits_locked(bool clocked, HostSpiFormat* format);
    std::mutex mutex_;
    // Read without the lock by the status poll before every byte.
    std::atomic<uint32_t> cr1_{0};
    uint32_t cfg1_ = 0x00070007;
    uint32_t cfg2_ = 0;
    uint32_t crcpoly_ = 0x107;
    uint64_t bytes_sent_ = 0;
    std::vector<HostSpiDevice*> devices_;
};

extern SpiTypeDef host_spi1;
