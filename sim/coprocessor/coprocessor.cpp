// The co-processor's link side, the same over every wire. Two host threads:
// the receiver takes the MCU's bytes (handshake, then whole frames) and the
// control thread boots after a reset, announces the served channels and
// sends heartbeats.
#include "coprocessor/coprocessor.h"
#include "coprocessor/rom_bootloader.h"

#include "coprocessor_channels.h"
#include "coprocessor/coprocessor_debug_log.h"
#include "version/version.h"

#include <algorithm>
#include <cstring>
#include <array>
#include <cctype>
#include <vector>

#include <pthread.h>

namespace {

// From the reset line's release to CTS low; well inside the MCU's budget.
constexpr auto BootTime = std::chrono::milliseconds(3);
constexpr auto HeartbeatPeriod = std::chrono::milliseconds(5000);
constexpr uint32_t EchoTimeoutMs = 100;
// The receiver has nothing to do between bytes: it waits long, so that an
// idle wire does not wake it.
constexpr uint32_t ReadPollMs = 1000;

using Clock = std::chrono::steady_clock;

constexpr std::array<const char*, 7> fault_names = {
    "None", "Absent", "Mute", "WrongHandshake", "CorruptCrc", "OversizeDataSize", "StalledTransmit",
};

} // namespace

const char* coprocessor_fault_name(CoprocessorFault fault) {
    size_t index = size_t(fault);
    return index < fault_names.size() ? fault_names[index] : "?";
}

std::optional<CoprocessorFault> coprocessor_fault_from_name(std::string_view name) {
    for(size_t i = 0; i < fault_names.size(); i++) {
        std::string_view known = fault_names[i];
        if(known.size() != name.size()) continue;
        bool same = true;
        for(size_t j = 0; j < known.size() && same; j++)
            same = std::tolower(uint8_t(known[j])) == std::tolower(uint8_t(name[j]));
        if(same) return CoprocessorFault(i);
    }
    return std::nullopt;
}

Coprocessor::Coprocessor(CoprocessorWire& wire) : wire_(wire) {
    // Until it is powered the line reads as nobody there.
    wire_.set_cts(false);
}

void Coprocessor::start() {
    std::unique_lock lock(mutex_);
    if(!started_) {
        started_ = true;
        // Built with the firmware it pairs with, as the real one is released.
        version_ = version_get_githash(version_get());
        lock.unlock();
        // Both live as long as the process, as the chip does. Named for ps,
        // top and profiles, which would show the starting task's name.
        std::thread([this] {
            pthread_setname_np(pthread_self(), "CoprocessorRx");
            run_receiver();
        }).detach();
        std::thread([this] {
            pthread_setname_np(pthread_self(), "CoprocessorCtl");
            run_control();
        }).detach();
        lock.lock();
    }
    reset_held_ = false;
    power_on_locked();
}

void Coprocessor::set_reset_line(bool held) {
    std::lock_guard lock(mutex_);
    if(held == reset_held_) return;
    reset_held_ = held;
    if(held) {
        phase_ = Phase::Reset;
        booting_ = false;
        wire_.set_cts(false);
    } else {
        power_on_locked();
    }
}

void Coprocessor::power_on_locked() {
    phase_ = Phase::Reset;
    booting_ = true;
    boot_at_ = Clock::now() + BootTime;
    changed_.notify_all();
}

void Coprocessor::finish_boot_locked() {
    booting_ = false;
    if(fault_ == CoprocessorFault::Absent) return;
    // An image the ROM bootloader took is the firmware from now on.
    const std::string flashed = rom_bootloader_flashed_m4_version();
    version_ = flashed.empty() ? version_get_githash(version_get()) : flashed;
    coprocessor_debug_log("Boot, firmware %s, waiting for the MCU", version_.c_str());
    phase_ = Phase::Handshake;
    handshake_position_ = 0;
    handshake_matches_ = true;
    mcu_ready_ = 0;
    wire_.set_cts(fault_ != CoprocessorFault::StalledTransmit);
    changed_.notify_all();
}

void Coprocessor::set_fault(CoprocessorFault fault) {
    std::lock_guard lock(mutex_);
    fault_ = fault;
    bool present = phase_ == Phase::Handshake || phase_ == Phase::Linked;
    if(fault == CoprocessorFault::Absent) {
        phase_ = Phase::Reset;
        wire_.set_cts(false);
    } else if(present) {
        wire_.set_cts(fault != CoprocessorFault::StalledTransmit);
    }
}

void Coprocessor::set_served_channels(uint16_t mask) {
    std::lock_guard lock(mutex_);
    served_ = mask & CoprocessorAllChannels;
}

void Coprocessor::set_handler(uint8_t channel, CoprocessorHandler handler, void* context) {
    if(channel >= CoprocessorChannelCount) return;
    std::lock_guard lock(mutex_);
    handlers_[channel] = Slot{handler, context};
}

bool Coprocessor::wait_linked(uint32_t timeout_ms) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return phase_ == Phase::Linked; });
}

bool Coprocessor::linked() {
    std::lock_guard lock(mutex_);
    return phase_ == Phase::Linked;
}

std::string Coprocessor::firmware_version() {
    std::lock_guard lock(mutex_);
    return version_;
}

CoprocessorFault Coprocessor::fault() {
    std::lock_guard lock(mutex_);
    return fault_;
}

uint16_t Coprocessor::mcu_ready_channels() {
    std::lock_guard lock(mutex_);
    return mcu_ready_;
}

uint32_t Coprocessor::heartbeats_received() {
    std::lock_guard lock(mutex_);
    return heartbeats_;
}

uint32_t Coprocessor::bad_frames_received() {
    std::lock_guard lock(mutex_);
    return bad_frames_;
}

bool Coprocessor::send(uint8_t channel, std::span<const uint8_t> record, uint32_t timeout_ms) {
    if(channel >= CoprocessorChannelCount || record.size() > IntercomFramePayloadMax) return false;
    return write_frame(channel, record, timeout_ms, true);
}

bool Coprocessor::send_frame(uint8_t channel_id, std::span<const uint8_t> payload, uint32_t timeout_ms) {
    if(payload.size() > IntercomFramePayloadMax) return false;
    return write_frame(channel_id, payload, timeout_ms, false);
}

bool Coprocessor::announce(uint8_t channel) {
    const uint8_t meta[] = {IntercomMetaFrameTypeChannelReady, channel};
    return write_frame(IntercomMetaChannel, meta, EchoTimeoutMs * 10, false);
}

bool Coprocessor::write_frame(uint8_t channel, std::span<const uint8_t> record, uint32_t timeout_ms, bool is_record) {
    std::lock_guard tx_lock(tx_mutex_);
    CoprocessorFault fault;
    {
        std::lock_guard lock(mutex_);
        if(phase_ != Phase::Linked || fault_ == CoprocessorFault::Mute) return false;
        // A corrupted record is a single event; the link's own frames stay
        // sound so that a test knows which frame goes wrong.
        bool corrupts = fault_ == CoprocessorFault::CorruptCrc || fault_ == CoprocessorFault::OversizeDataSize;
        fault = is_record || !corrupts ? fault_ : CoprocessorFault::None;
        if(is_record && corrupts) fault_ = CoprocessorFault::None;
    }
    intercom_frame_build(tx_frame_, channel, record.data(), record.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(&tx_frame_);
    if(fault == CoprocessorFault::CorruptCrc) tx_frame_.check = uint16_t(~tx_frame_.check);
    if(fault == CoprocessorFault::OversizeDataSize) {
        // Checked as if the size were true, so only the size is wrong.
        tx_frame_.data_size = IntercomFramePayloadMax + 1;
        tx_frame_.check = intercom_crc16({bytes, IntercomFrameHeaderSize + IntercomFramePayloadMax});
    }
    return wire_.write(bytes, IntercomFrameSize, timeout_ms) == IntercomFrameSize;
}

void Coprocessor::run_receiver() {
    // Whatever the line holds, up to this many frames, in one read: a burst
    // from the MCU costs one wake-up, not one a frame.
    static constexpr size_t ReadFrames = 16;
    std::vector<uint8_t> buffer(ReadFrames * IntercomFrameSize);
    for(;;) {
        size_t got = wire_.read(buffer.data(), buffer.size(), ReadPollMs);
        for(size_t i = 0; i < got;) {
            Phase phase;
            {
                std::lock_guard lock(mutex_);
                phase = phase_;
            }
            if(phase == Phase::Handshake) {
                take_handshake_byte(buffer[i++]);
            } else if(phase == Phase::Linked) {
                // The phase is looked at again at the end of each frame.
                i += take_frame_bytes(buffer.data() + i, got - i);
            } else {
                rx_filled_ = 0; // nobody listens in reset
                i++;
            }
        }
    }
}

void Coprocessor::take_handshake_byte(uint8_t byte) {
    // Held from before the last echo until it has left, so that no frame
    // goes out ahead of it.
    std::unique_lock tx_lock(tx_mutex_);
    uint8_t reply;
    bool done;
    {
        std::lock_guard lock(mutex_);
        if(handshake_position_ >= version_.size()) return;
        char own = version_[handshake_position_];
        if(fault_ == CoprocessorFault::WrongHandshake) own = '~';
        handshake_matches_ = handshake_matches_ && own == char(byte);
        reply = uint8_t(own);
        handshake_position_++;
        done = handshake_matches_ && handshake_position_ == version_.size();
        // Linked before the MCU can see the last echo: once its link is up,
        // frames sent to it are taken.
        if(done) {
            phase_ = Phase::Linked;
            rx_filled_ = 0;
        }
    }
    wire_.write(&reply, 1, EchoTimeoutMs);
    tx_lock.unlock();
    if(!done) return;
    coprocessor_debug_log("Link up");
    std::lock_guard lock(mutex_);
    announce_pending_ = true;
    changed_.notify_all();
}

size_t Coprocessor::take_frame_bytes(const uint8_t* data, size_t size) {
    const size_t taken = std::min(size, IntercomFrameSize - rx_filled_);
    std::memcpy(reinterpret_cast<uint8_t*>(&rx_frame_) + rx_filled_, data, taken);
    rx_filled_ += taken;
    if(rx_filled_ < IntercomFrameSize) return taken;
    rx_filled_ = 0;
    handle_frame(rx_frame_);
    return taken;
}

void Coprocessor::handle_frame(const IntercomFrame& frame) {
    std::unique_lock lock(mutex_);
    if(!intercom_frame_is_valid(frame) || frame.channel_id > IntercomMetaChannel) {
        bad_frames_++;
        return;
    }
    if(frame.channel_id == IntercomMetaChannel) {
        int ready_channel = -1;
        if(frame.data_size != IntercomMetaFrameDataSize) {
            bad_frames_++;
        } else if(frame.data[0] == IntercomMetaFrameTypeChannelReady && frame.data[1] < CoprocessorChannelCount) {
            mcu_ready_ |= uint16_t(1u << frame.data[1]);
            ready_channel = frame.data[1];
        } else if(frame.data[0] == IntercomMetaFrameTypeHeartbeat) {
            heartbeats_++;
        } else {
            bad_frames_++;
        }
        changed_.notify_all();
        lock.unlock();
        // A service that speaks first (the information list) starts now.
        if(ready_channel >= 0) coprocessor_channel_ready(*this, uint8_t(ready_channel));
        return;
    }
    Slot slot = handlers_[frame.channel_id];
    if(!slot.handler) slot = Slot{coprocessor_channels[frame.channel_id].handler, nullptr};
    lock.unlock();
    if(slot.handler) slot.handler(*this, {frame.data, frame.data_size}, slot.context);
}

void Coprocessor::run_control() {
    std::unique_lock lock(mutex_);
    auto next_heartbeat = Clock::now() + HeartbeatPeriod;
    for(;;) {
        auto now = Clock::now();
        if(booting_ && now >= boot_at_) finish_boot_locked();
        if(announce_pending_) {
            announce_pending_ = false;
            uint16_t served = served_;
            lock.unlock();
            for(uint8_t channel = 0; channel < CoprocessorChannelCount; channel++)
                if(served & (1u << channel)) announce(channel);
            lock.lock();
            next_heartbeat = Clock::now();
        }
        if(phase_ == Phase::Linked && Clock::now() >= next_heartbeat) {
            lock.unlock();
            const uint8_t meta[] = {IntercomMetaFrameTypeHeartbeat, 0};
            write_frame(IntercomMetaChannel, meta, EchoTimeoutMs * 10, false);
            lock.lock();
            next_heartbeat = Clock::now() + HeartbeatPeriod;
        }
        auto wake = booting_ ? std::min(boot_at_, next_heartbeat) : next_heartbeat;
        if(announce_pending_ || (booting_ && Clock::now() >= boot_at_)) continue;
        changed_.wait_until(lock, wake);
    }
}
