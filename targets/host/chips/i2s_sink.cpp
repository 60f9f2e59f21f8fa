/*
 * Takes samples one at a time and, under one mutex, counts them, keeps them up to a limit and
 * appends them to an open WAV file. Opening writes a provisional header, since neither the length
 * nor the real rate is known yet; finishing seeks back and overwrites it.
 */
#include "i2s_sink.h"

#include <array>
#include <cstring>

namespace {

void put_le(uint8_t* at, uint32_t value, int bytes) {
    for(int n = 0; n < bytes; n++)
        at[n] = uint8_t(value >> (8 * n));
}

// The 44-byte header of a 16-bit mono PCM file.
std::array<uint8_t, 44> wav_header(uint32_t rate, uint32_t samples) {
    std::array<uint8_t, 44> h{};
    const uint32_t data_bytes = samples * 2;
    std::memcpy(&h[0], "RIFF", 4);
    // The RIFF size leaves out the first eight bytes: ten samples give 20 data bytes and a size of
    // 56.
    put_le(&h[4], 36 + data_bytes, 4);
    std::memcpy(&h[8], "WAVEfmt ", 8);
    put_le(&h[16], 16, 4);
    put_le(&h[20], 1, 2); // PCM
    put_le(&h[22], 1, 2); // mono
    put_le(&h[24], rate, 4);
    put_le(&h[28], rate * 2, 4);
    put_le(&h[32], 2, 2);
    put_le(&h[34], 16, 2);
    std::memcpy(&h[36], "data", 4);
    put_le(&h[40], data_bytes, 4);
    return h;
}

} // namespace

HostI2sSink::~HostI2sSink() {
    close_wav();
}

void HostI2sSink::sample(int16_t value, uint32_t rate) {
    std::lock_guard lock(mutex_);
    ++samples_;
    if(kept_.size() < keep_limit_) kept_.push_back(value);
    if(wav_) {
        // The first sample after opening sets the file's rate; later changes of rate are not
        // recorded.
        if(wav_samples_ == 0) wav_rate_ = rate;
        const uint8_t bytes[2] = {uint8_t(value), uint8_t(uint16_t(value) >> 8)};
        std::fwrite(bytes, 1, 2, wav_);
        ++wav_samples_;
    }
}

uint64_t HostI2sSink::samples() {
    std::lock_guard lock(mutex_);
    return samples_;
}

void HostI2sSink::keep(size_t limit) {
    std::lock_guard lock(mutex_);
    keep_limit_ = limit;
    kept_.clear();
}

std::vector<int16_t> HostI2sSink::kept() {
    std::lock_guard lock(mutex_);
    return kept_;
}

bool HostI2sSink::open_wav(const std::string& path) {
    std::lock_guard lock(mutex_);
    // An earlier file gets its header completed before its handle and counts are replaced.
    finish_wav();
    wav_ = std::fopen(path.c_str(), "wb");
    if(!wav_) return false;
    wav_samples_ = 0;
    wav_rate_ = 44100;
    const auto header = wav_header(wav_rate_, 0);
    std::fwrite(header.data(), 1, header.size(), wav_);
    return true;
}

void HostI2sSink::close_wav() {
    std::lock_guard lock(mutex_);
    finish_wav();
}

// The caller holds mutex_, which is not recursive, so this must not lock it again. Does nothing
// when no file is open.
void HostI2sSink::finish_wav() {
    if(!wav_) return;
    const auto header = wav_header(wav_rate_, wav_samples_);
    std::fseek(wav_, 0, SEEK_SET);
    std::fwrite(header.data(), 1, header.size(), wav_);
    std::fclose(wav_);
    wav_ = nullptr;
}
