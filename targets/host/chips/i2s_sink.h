// What the amplifier is fed: every 16-bit mono sample the I2S transmitter
// clocks out, counted, optionally kept for tests and optionally written to a
// WAV file as it comes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

class HostI2sSink {
  public:
    ~HostI2sSink();

    // Any host thread.
    void sample(int16_t value, uint32_t rate);
    uint64_t samples();
    // Keeps up to `limit` samples from now on (0 stops keeping).
    void keep(size_t limit);
    std::vector<int16_t> kept();
    // Starts a WAV file of what plays from now on, closing any earlier one;
    // false when the file cannot be created.
    bool open_wav(const std::string& path);
    // Completes the header; the file is then a valid WAV.
    void close_wav();

  private:
    void finish_wav();
    std::mutex mutex_;
    uint64_t samples_ = 0;
    size_t keep_limit_ = 0;
    std::vector<int16_t> kept_;
    std::FILE* wav_ = nullptr;
    uint32_t wav_rate_ = 0;
    uint32_t wav_samples_ = 0;
};
