// The simulated radio co-processor: the far end of the intercom link, on a
// wire to the MCU (the board's USART1 in the same process, or a local socket
// to a firmware process of its own). It keeps the MCU's CTS low while it is
// there, echoes the start-up handshake, announces the channels it serves,
// sends heartbeats and hands each channel's records to that channel's
// handler. It reboots whenever the MCU pulses its reset line.
//
// Every call may come from any host thread; handlers run on the
// co-processor's receive thread and may send.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "coprocessor/coprocessor_wire.h"
#include "intercom_protocol/intercom_frame.h"

#include <optional>
#include <string_view>

// What a test makes the co-processor do wrong.
enum class CoprocessorFault : uint8_t {
    None,
    Absent,           // never holds CTS low, never answers
    Mute,             // sends nothing from now on
    WrongHandshake,   // answers the handshake with another version text
    CorruptCrc,       // the next record it sends has a wrong check
    OversizeDataSize, // the next record it sends claims 1020 payload bytes
    StalledTransmit,  // holds CTS high: the MCU's bytes cannot leave
};

// The enumerator's own name ("CorruptCrc"); the lookup ignores case.
const char* coprocessor_fault_name(CoprocessorFault fault);
std::optional<CoprocessorFault> coprocessor_fault_from_name(std::string_view name);

class Coprocessor;
using CoprocessorHandler = void (*)(Coprocessor& coprocessor, std::span<const uint8_t> record, void* context);

constexpr size_t CoprocessorChannelCount = IntercomMetaChannel;
constexpr uint16_t CoprocessorAllChannels = (1u << CoprocessorChannelCount) - 1;

class Coprocessor {
  public:
    // The co-processor on USART1 of this process, started when the firmware
    // first opens the port. Faults and handlers may be set before that.
    static Coprocessor& install();

    // A co-processor on a wire of the caller's, which outlives it. Nothing
    // runs before start().
    explicit Coprocessor(CoprocessorWire& wire);
    // Powers it on: starts its threads (once) and boots it.
    void start();
    // The MCU's reset line: true while it holds the line low. Releasing it
    // boots the co-processor again.
    void set_reset_line(bool held);

    void set_fault(CoprocessorFault fault);
    // The channels it announces ready after the handshake (all by default).
    void set_served_channels(uint16_t mask);
    // NULL restores the channel's handler from the table.
    void set_handler(uint8_t channel, CoprocessorHandler handler, void* context);

    // Sends one record as one frame (at most 1019 bytes). False while the
    // link is not up, when mute, or when the MCU does not take the frame
    // within `timeout_ms`.
    bool send(uint8_t channel, std::span<const uint8_t> record, uint32_t timeout_ms = 1000);
    // Sends one sound frame under any channel number, also the meta channel
    // and numbers past it that name nothing: what a faulty peer might send.
    bool send_frame(uint8_t channel_id, std::span<const uint8_t> payload, uint32_t timeout_ms = 1000);
    // Announces a channel ready again, as after a restart of its service.
    bool announce(uint8_t channel);

    // The handshake succeeded since the last reset.
    bool wait_linked(uint32_t timeout_ms);
    bool linked();
    CoprocessorFault fault();
    // The firmware version it booted (its handshake text).
    std::string firmware_version();
    // The channels the MCU announced ready, one bit each.
    uint16_t mcu_ready_channels();
    uint32_t heartbeats_received();
    // Frames from the MCU that failed their check.
    uint32_t bad_frames_received();

    Coprocessor(const Coprocessor&) = delete;
    Coprocessor& operator=(const Coprocessor&) = delete;

  private:
    enum class Phase : uint8_t { Off, Reset, Handshake, Linked };

    void power_on_locked();
    void finish_boot_locked();
    void run_receiver();
    void run_control();
    void take_handshake_byte(uint8_t byte);
    // Up to the end of the frame under way; returns the bytes taken.
    size_t take_frame_bytes(const uint8_t* data, size_t size);
    void handle_frame(const IntercomFrame& frame);
    bool write_frame(uint8_t channel, std::span<const uint8_t> record, uint32_t timeout_ms, bool is_record);

    CoprocessorWire& wire_;
    bool started_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    Phase phase_ = Phase::Off;
    bool booting_ = false;
    bool reset_held_ = false;
    std::chrono::steady_clock::time_point boot_at_;
    bool announce_pending_ = false;
    CoprocessorFault fault_ = CoprocessorFault::None;
    uint16_t served_ = CoprocessorAllChannels;
    std::string version_;
    size_t handshake_position_ = 0;
    bool handshake_matches_ = true;
    uint16_t mcu_ready_ = 0;
    uint32_t heartbeats_ = 0;
    uint32_t bad_frames_ = 0;
    struct Slot {
        CoprocessorHandler handler;
        void* context;
    };
    Slot handlers_[CoprocessorChannelCount] = {};
    // The receive thread's own.
    IntercomFrame rx_frame_{};
    size_t rx_filled_ = 0;
    // One frame leaves at a time.
    std::mutex tx_mutex_;
    IntercomFrame tx_frame_{};
};
