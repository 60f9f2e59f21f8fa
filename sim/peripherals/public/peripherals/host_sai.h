// Host-facing half of SAI1 and of the GPDMA channel that feeds it: the block
// A registers, the channel's registers as the ring uses them, and the
// playback that moves one sample a frame from the ring into the I2S sink,
// raising the channel's half and complete interrupts as it goes.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace host_sai {
constexpr uint32_t CR1_DS_SHIFT = 5;
constexpr uint32_t CR1_CKSTR = 1u << 9;
constexpr uint32_t CR1_MONO = 1u << 12;
constexpr uint32_t CR1_SAIEN = 1u << 16;
constexpr uint32_t CR1_DMAEN = 1u << 17;
constexpr uint32_t CR1_NODIV = 1u << 19;
constexpr uint32_t CR1_MCKDIV_SHIFT = 20;
constexpr uint32_t CR1_MCKDIV_MASK = 0x3Fu << CR1_MCKDIV_SHIFT;
constexpr uint32_t CR1_OSR = 1u << 26;

constexpr uint32_t FRCR_FSALL_SHIFT = 8;
constexpr uint32_t FRCR_FSDEF = 1u << 16;
constexpr uint32_t FRCR_FSPOL = 1u << 17;
constexpr uint32_t FRCR_FSOFF = 1u << 18;

constexpr uint32_t SLOTR_SLOTSZ_SHIFT = 6;
constexpr uint32_t SLOTR_NBSLOT_SHIFT = 8;
constexpr uint32_t SLOTR_SLOTEN_SHIFT = 16;

// GPDMA channel control, status and flag-clear bits.
constexpr uint32_t CCR_EN = 1u << 0;
constexpr uint32_t CCR_RESET = 1u << 1;
constexpr uint32_t CCR_SUSP = 1u << 2;
constexpr uint32_t CCR_TCIE = 1u << 8;
constexpr uint32_t CCR_HTIE = 1u << 9;
constexpr uint32_t CCR_DTEIE = 1u << 10;
constexpr uint32_t CCR_ULEIE = 1u << 11;
constexpr uint32_t CCR_USEIE = 1u << 12;
constexpr uint32_t CCR_TOIE = 1u << 14;
constexpr uint32_t CSR_IDLEF = 1u << 0;
constexpr uint32_t CSR_TCF = 1u << 8;
constexpr uint32_t CSR_HTF = 1u << 9;
constexpr uint32_t CSR_DTEF = 1u << 10;
constexpr uint32_t CSR_ULEF = 1u << 11;
constexpr uint32_t CSR_USEF = 1u << 12;
constexpr uint32_t CSR_SUSPF = 1u << 13;
constexpr uint32_t CSR_TOF = 1u << 14;
// The SAI1 block A request line.
constexpr uint32_t RequestSai1A = 36;
} // namespace host_sai

// What the transmitter feeds (the amplifier's I2S input), called on the
// thread that plays the ring, one sample a frame.
class HostSaiDevice {
  public:
    virtual ~HostSaiDevice() = default;
    // `rate` is the frame rate the block runs at.
    virtual void sai_sample(int16_t value, uint32_t rate) = 0;
};

struct SaiTypeDef {
    std::atomic<uint32_t> gcr{0};
    std::atomic<uint32_t> cr2{0};
    std::atomic<uint32_t> frcr{0};
    std::atomic<uint32_t> slotr{0};
    std::atomic<uint32_t> pdmcr{0};
    // SAIEN reads back only while the block is clocked.
    void write_cr1(uint32_t value);
    uint32_t read_cr1();

  private:
    std::atomic<uint32_t> cr1_{0};
};
extern SaiTypeDef host_sai1;

// The GPDMA channel of the ring, as far as the ring programs it.
struct HostSaiDmaChannel {
    void write_ccr(uint32_t value);
    uint32_t read_ccr();
    uint32_t read_csr();
    void write_cfcr(uint32_t value);
    // Which GPDMA1 channel these registers are (the one the driver took).
    void set_channel(uint32_t channel);
    // Source address, block length in bytes, request line, and the linked
    // list: the word the source address is reloaded from at each block end.
    void program(uintptr_t source, uint32_t bytes, uint32_t request, const uintptr_t* reload);

    // Board side.
    // Moves `frames` samples now, on the calling host thread (which runs the
    // channel's interrupts); the number moved.
    uint32_t pump(uint32_t frames);
    // Real-time playback on a board thread of its own (the default); off,
    // only pump moves samples.
    void set_paced(bool paced);
    // Raises one of the error flags, for tests of the handler.
    void inject_error(uint32_t flag);

    // The block was enabled: start the pacing thread if it is needed.
    void wake();

  private:
    bool playing();
    void run_paced();
    std::recursive_mutex mutex_;
    uint32_t channel_ = 0;
    uint32_t ccr_ = 0;
    uint32_t csr_ = 0;
    uintptr_t source_ = 0;
    uint32_t bytes_ = 0;
    uint32_t request_ = 0;
    const uintptr_t* reload_ = nullptr;
    uint32_t position_ = 0;
    bool paced_ = true;
    bool pacer_started_ = false;
};
// Never destroyed: its pacing thread may still run while the process ends.
extern HostSaiDmaChannel& host_sai_dma;

// Board side, before the firmware runs: the device on the transmitter's
// lines (nullptr: none, the samples go nowhere).
void host_sai_attach(HostSaiDevice* device);
// The frame rate the block's divider gives, in Hz (0 while not set up).
uint32_t host_sai_frame_rate();
