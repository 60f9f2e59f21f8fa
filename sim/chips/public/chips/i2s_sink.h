// What the amplifier is fed: every 16-bit sample the I2S transmitter clocks
// out, counted, optionally kept for tests and optionally written to a WAV
// file as it comes.
#pragma once

#include "peripherals/host_sai.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class HostI2sSink final : public HostSaiDevice {
  public:
    ~HostI2sSink() override;

    // SAI1's transmitter, on its playing thread.
    void sai_sample(int16_t value, uint32_t rate) override {
        sample(value, rate);
    }

    // Any host thread. `rate` is the frame rate the block runs at.
    void sample(int16_t value, uint32_t rate);
    uint64_t samples();
    // Keeps up to `limit` samples from now on (0 stops keeping).
    void keep(size_t limit);
    std::vector<int16_t> kept();

    // Starts a WAV file of what plays from now on, closing any earlier one;
    // false when the file cannot be created. The file takes the rate and
    // channel count of the block as its first sample finds it. Its header
    // is brought up to date with the data at least every FlushMs while
    // anything plays, so a reader (or a process that ends without closing)
    // always finds a valid file.
    bool open_wav(const std::string& path);
    // Writes what is buffered and completes the header.
    void flush_wav();
    // Flushes and closes; the file is then a complete WAV.
    void close_wav();

    static constexpr uint32_t FlushMs = 200;
    // RIFF counts in 32 bits: the data stops growing a little below 4 GiB.
    static constexpr uint32_t MaxDataBytes = 0xFFFFFFFFu - 36u - 1u;

  private:
    void flush_locked();
    void finish_locked();
    void run_flusher();

    std::mutex mutex_;
    uint64_t samples_ = 0;
    size_t keep_limit_ = 0;
    std::vector<int16_t> kept_;

    int wav_fd_ = -1;
    bool wav_format_known_ = false;
    uint32_t wav_rate_ = 44100;
    uint16_t wav_channels_ = 1;
    uint32_t wav_data_bytes_ = 0; // in the file, header not counted
    std::vector<uint8_t> wav_pending_;
    bool wav_write_failed_ = false;

    std::condition_variable flusher_wake_;
    bool flusher_stop_ = false;
    std::thread flusher_;
};
