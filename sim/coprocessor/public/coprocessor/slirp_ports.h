// The simulated network's own choice of TCP ports for the connections it
// forwards to the device.
//
// slirp opens a forwarded connection to the device from the port the host
// client connected from, and the host hands those ports out to every
// process on the machine: one comes back within seconds. The device keeps
// a connection that it closed first in TIME-WAIT for two minutes and
// answers a new SYN on the same ports with a bare ACK, so the reused port
// hung or was reset. A computer's or a router's own stack takes its ports
// in turn from its own range and skips those its peers may still hold:
// this mapper gives each connection slirp opens the next such port, and
// puts slirp's port back in the device's answers.
//
// At a few thousand connections a second the range comes round within
// seconds. A port is given again only once the device holds nothing on it:
// its connection was reset, or the device's FIN answered slirp's (the
// device then closes at slirp's last ACK), or two minutes passed since the
// last frame of one that the device closed first. A connection still open
// keeps its port however long it lasts; one whose SYN the device never
// answered gives it back after those two minutes too. Should every port of
// the range be held, the next is taken all the same.
//
// A forwarded connection ends with the host client's close: slirp sends
// its FIN first, and once the device's FIN answers it, slirp waits out its
// TIME-WAIT of ten seconds with the connection's host socket and its two
// 128 KiB buffers. On this wire nothing arrives late (the frames are
// function calls), and the mapper above never gives a port again within
// that time, so the wait protects nothing; yet at some hundreds of
// connections a second it held thousands of sockets, which every pass of
// slirp's loop walks. The mapper therefore hands back, after the device's
// FIN that acknowledges slirp's, a reset that ends slirp's wait at once.
// It goes to slirp only: the device never sees it.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

class SlirpPorts {
  public:
    // Milliseconds of a monotonic clock.
    using Clock = int64_t (*)();

    // `computer` is slirp's own address (the source of what it forwards),
    // `device` the address the forwards go to; `clock` times how long the
    // device may hold a port.
    SlirpPorts(std::array<uint8_t, 4> computer, std::array<uint8_t, 4> device, Clock clock = steady_ms);

    // An Ethernet frame from slirp to the device, rewritten in place: a SYN
    // of a new connection gets the next free port of the range, the rest of
    // the connection the same. Anything else passes unchanged. Any thread.
    void to_device(std::span<uint8_t> frame);

    // An Ethernet frame from the device to slirp, rewritten in place: a
    // port of the range goes back to slirp's. When the frame is the
    // device's FIN answering slirp's, the reset for slirp to take right
    // after it (see above). Any thread.
    std::optional<std::vector<uint8_t>> from_device(std::span<uint8_t> frame);

    // The range a computer's stack takes its ports from.
    static constexpr uint16_t FirstPort = 32768;
    static constexpr uint16_t LastPort = 60999;
    // The device's TIME-WAIT (twice its segment lifetime of a minute), with
    // a second for its timer's granularity.
    static constexpr int64_t DeviceHoldMs = 121000;

    static int64_t steady_ms();

  private:
    // What the device may still keep on a port of ours.
    enum class Hold : uint8_t {
        Nothing,
        Open,     // a connection, or a SYN it may yet answer
        TimeWait, // the device closed first
    };
    struct Ours {
        uint16_t port = 0;         // 0: none
        uint32_t syn_sequence = 0; // a SYN sent again keeps its port
    };
    struct Slirps {
        uint16_t port = 0; // 0: no way back to slirp
        uint16_t device_port = 0;
        bool fin_sent = false; // slirp closed its side first
        bool answered = false; // a frame of the connection came from the device
        uint32_t fin_ack = 0;  // the acknowledgement that covers slirp's FIN
        Hold hold = Hold::Nothing;
        int64_t last_ms = 0; // the connection's last frame
    };

    bool free_locked(const Slirps& slirps, int64_t now) const;
    uint16_t next_port_locked(int64_t now);

    const std::array<uint8_t, 4> computer_;
    const std::array<uint8_t, 4> device_;
    const Clock clock_;
    std::mutex mutex_;
    std::array<Ours, 65536> ours_{};     // by slirp's port
    std::array<Slirps, 65536> slirps_{}; // by our port
    uint16_t next_ = FirstPort;
};
