/*
 * Counts the samples it is given, keeps a limited copy of them and can record them to a WAV file.
 * sample() only buffers bytes; they reach the file when the buffer fills, when the flusher thread
 * wakes, on flush_wav() or at close. mutex_ guards this state, and the methods ending in _locked
 * expect it to be held.
 */
#include "chips/i2s_sink.h"

#include "peripherals/host_sai.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

// Written to the file in one go once this much is buffered (0.1 s of mono
// sound at 44.1 kHz), and in any case every FlushMs.
constexpr size_t PendingBytesMax = 8820;

// Low byte first whatever the host's byte order: 44100 in four bytes is 44 AC 00 00 in hex.
void put_le(uint8_t* at, uint32_t value, int bytes) {
    for(int n = 0; n < bytes; n++)
        at[n] = uint8_t(value >> (8 * n));
}

// The 44-byte header of a 16-bit PCM file.
std::array<uint8_t, 44> wav_header(uint32_t rate, uint16_t channels, uint32_t data_bytes) {
    std::array<uint8_t, 44> h{};
    const uint16_t block_align = uint16_t(channels * 2);
    std::memcpy(&h[0], "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, plus the data.
    put_le(&h[4], 36 + data_bytes, 4);
    std::memcpy(&h[8], "WAVEfmt ", 8);
    put_le(&h[16], 16, 4);
    put_le(&h[20], 1, 2); // PCM
    put_le(&h[22], channels, 2);
    put_le(&h[24], rate, 4);
    put_le(&h[28], rate * block_align, 4);
    put_le(&h[32], block_align, 2);
    put_le(&h[34], 16, 2);
    std::memcpy(&h[36], "data", 4);
    put_le(&h[40], data_bytes, 4);
    return h;
}

// Goes on after partial writes and signals. Explicit offsets let the header be rewritten without
// disturbing where data goes.
bool write_all(int fd, const uint8_t* data, size_t size, off_t offset) {
    while(size) {
        const ssize_t n = pwrite(fd, data, size, offset);
        if(n < 0 && errno == EINTR) continue;
        if(n <= 0) return false;
        data += n;
        size -= size_t(n);
        offset += n;
    }
    return true;
}

} // namespace

HostI2sSink::~HostI2sSink() {
    close_wav();
}

void HostI2sSink::sample(int16_t value, uint32_t rate) {
    std::lock_guard lock(mutex_);
    ++samples_;
    // Keeps the first keep_limit_ samples; later ones are still counted.
    if(kept_.size() < keep_limit_) kept_.push_back(value);
    if(wav_fd_ < 0) return;
    // The first sample after opening fixes the format for the whole file; until then the header
    // holds placeholder values.
    if(!wav_format_known_) {
        // Mono repeats each sample in both slots; otherwise the slots take
        // the samples in turn, as interleaved channels.
        const uint32_t cr1 = host_sai1.read_cr1();
        const uint32_t slots = ((host_sai1.slotr >> host_sai::SLOTR_NBSLOT_SHIFT) & 0xF) + 1;
        wav_channels_ = (cr1 & host_sai::CR1_MONO) ? 1 : uint16_t(slots);
        wav_rate_ = rate;
        wav_format_known_ = true;
    }
    // Buffered bytes count too, so the limit holds before they are written. Sound beyond it is
    // left out of the file.
    if(wav_data_bytes_ + wav_pending_.size() + 2 > MaxDataBytes) return;
    wav_pending_.push_back(uint8_t(value));
    wav_pending_.push_back(uint8_t(uint16_t(value) >> 8));
    if(wav_pending_.size() >= PendingBytesMax) flush_locked();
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
    close_wav();
    std::lock_guard lock(mutex_);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if(fd < 0) return false;
    wav_fd_ = fd;
    wav_format_known_ = false;
    wav_rate_ = 44100;
    wav_channels_ = 1;
    wav_data_bytes_ = 0;
    wav_pending_.clear();
    wav_write_failed_ = false;
    // An empty but complete header goes in first, so the file is readable before a sample arrives.
    const auto header = wav_header(wav_rate_, wav_channels_, 0);
    if(!write_all(wav_fd_, header.data(), header.size(), 0)) {
        close(wav_fd_);
        wav_fd_ = -1;
        return false;
    }
    flusher_stop_ = false;
    flusher_ = std::thread([this] { run_flusher(); });
    return true;
}

void HostI2sSink::flush_wav() {
    std::lock_guard lock(mutex_);
    flush_locked();
}

// The thread is moved out under the lock but joined without it, because run_flusher() needs mutex_
// to finish. With nothing open this does nothing harmful, so open_wav() and the destructor can
// call it freely.
void HostI2sSink::close_wav() {
    std::thread flusher;
    {
        std::lock_guard lock(mutex_);
        flusher_stop_ = true;
        flusher = std::move(flusher_);
    }
    flusher_wake_.notify_all();
    if(flusher.joinable()) flusher.join();
    std::lock_guard lock(mutex_);
    finish_locked();
}

void HostI2sSink::flush_locked() {
    if(wav_fd_ < 0 || wav_write_failed_) return;
    // Data first, then the header that counts it: the file never claims
    // more than it holds.
    if(!wav_pending_.empty()) {
        // wav_data_bytes_ counts only what was written, so it also gives the place of the next
        // block after the 44-byte header.
        if(!write_all(wav_fd_, wav_pending_.data(), wav_pending_.size(), off_t(44) + wav_data_bytes_)) {
            wav_write_failed_ = true;
            fprintf(stderr, "ovrelta: cannot write the WAV file: %s\n", strerror(errno));
            return;
        }
        wav_data_bytes_ += uint32_t(wav_pending_.size());
        wav_pending_.clear();
    }
    const auto header = wav_header(wav_rate_, wav_channels_, wav_data_bytes_);
    // A failure here or above stops further writing until open_wav() clears the mark.
    if(!write_all(wav_fd_, header.data(), header.size(), 0)) wav_write_failed_ = true;
}

void HostI2sSink::finish_locked() {
    if(wav_fd_ < 0) return;
    flush_locked();
    close(wav_fd_);
    wav_fd_ = -1;
}

void HostI2sSink::run_flusher() {
    std::unique_lock lock(mutex_);
    while(!flusher_stop_) {
        // The wait releases the lock so samples can come in. An early wake-up only flushes sooner,
        // and the loop then checks flusher_stop_ again.
        flusher_wake_.wait_for(lock, std::chrono::milliseconds(FlushMs));
        if(!wav_pending_.empty()) flush_locked();
    }
}
