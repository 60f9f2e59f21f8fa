// The network behind the simulated co-processor's Wi-Fi station: a libslirp
// instance (user-mode NAT) that the device's Ethernet frames go into. It
// answers DHCP, forwards host loopback ports to the device, and lets the
// device reach the host's loopback through its gateway address. Nothing
// else leaves: frames to any other address are dropped, and the device's
// name queries are answered here from a small table (slirp would forward
// them to the host's resolver).
//
// Its own host thread polls slirp's host sockets. Frames towards the device
// leave through the sink, never while slirp is locked: those slirp makes
// from its sockets and timers from that thread; those it answers a device
// frame with from that thread too, or (`answer_on_input`) from the thread
// that gave the frame, before input() returns; but a frame that changed
// what the polling thread must wait for (the only one it is woken for)
// leaves its answers to that thread, which sends them with what the new
// sockets brought. With `look_on_input` the thread that gave such a frame
// looks at the new sockets itself, without waiting, and sends the answers
// and what the sockets brought before input() returns: one thread is woken
// for the device's SYN-ACK instead of two. The polling thread is still
// woken, to wait on the new sockets from then on.
//
// A thread that must never wait for slirp's thread (`queue_when_busy`: the
// co-processor's receiver, which also takes the device's other channels)
// does not wait for slirp's lock: a frame it gives while slirp's thread
// holds the lock is queued, and that thread puts it into slirp, in order
// and before it next waits, and sends what slirp answers. Nor does it wait
// for another thread's delivery to the device: that thread takes its
// answers too.
#pragma once

#include "coprocessor/slirp_ports.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

struct Slirp;

struct CoprocessorSlirpForward {
    uint16_t host_port; // on 127.0.0.1
    uint16_t guest_port;
};

struct CoprocessorSlirpName {
    std::string name;
    std::array<uint8_t, 4> address;
};

struct CoprocessorSlirpConfig {
    std::array<uint8_t, 4> network = {10, 0, 2, 0}; // /24, virtual only
    std::array<uint8_t, 4> gateway = {10, 0, 2, 2}; // the host's loopback
    std::array<uint8_t, 4> nameserver = {10, 0, 2, 3};
    std::array<uint8_t, 4> first_lease = {10, 0, 2, 15};
    std::vector<CoprocessorSlirpForward> forwards = {{8080, 80}, {2323, 23}};
    bool dhcp = true; // a network whose DHCP server never answers without
    // slirp's answers to a device frame go to the sink from input() itself.
    bool answer_on_input = false;
    // input() never waits for slirp's thread (see above).
    bool queue_when_busy = false;
    // A device frame that changed what slirp's thread must wait for has
    // the new sockets looked at, and the answers sent, by input() (see
    // above).
    bool look_on_input = false;
    // slirp's thread, as ps, top and profiles show it (15 characters).
    std::string thread_name = "Slirp";
    // What the name server answers; any other name does not exist.
    std::vector<CoprocessorSlirpName> names = {{"host.test", {10, 0, 2, 2}},
                                               {"time.ovrelta.test", {10, 0, 2, 2}},
                                               {"updates.ovrelta.test", {10, 0, 2, 2}},
                                               {"mqtt.ovrelta.test", {10, 0, 2, 2}}};
};

class CoprocessorSlirp {
  public:
    using FrameSink = std::function<void(std::span<const uint8_t> frame)>;

    // Starts slirp and its thread; forwards that cannot be bound are
    // reported through `errors` and left out.
    CoprocessorSlirp(const CoprocessorSlirpConfig& config, FrameSink to_device);
    ~CoprocessorSlirp();

    // One frame from the device. Any thread; waits for slirp's lock (or,
    // with `queue_when_busy`, queues the frame while slirp's thread holds
    // it) and, with `answer_on_input`, for the sink to take slirp's answers.
    void input(std::span<const uint8_t> frame);

    // Forwards one more host port to the device, for a network that opens
    // its doors only once the device answers on it. False, with `error` as
    // "host_port->guest_port: reason", when the port cannot be bound. Any
    // thread; waits only for slirp's lock.
    bool add_forward(const CoprocessorSlirpForward& forward, std::string& error);

    // The host name of the device's last DHCP request that carried one; ""
    // before. Any thread.
    std::string dhcp_host_name();

    // The forwards that failed, as "host_port->guest_port: reason".
    std::vector<std::string> errors() const {
        return errors_;
    }

    // Holds slirp's lock as its thread does through a pass, so that a test
    // can give frames meanwhile.
    std::unique_lock<std::mutex> hold_for_test() {
        return std::unique_lock(mutex_);
    }

    CoprocessorSlirp(const CoprocessorSlirp&) = delete;
    CoprocessorSlirp& operator=(const CoprocessorSlirp&) = delete;

    // slirp's callbacks reach these.
    struct Timer;
    void queue_to_device(std::span<const uint8_t> frame);
    Timer* timer_new(void (*callback)(void*), void* opaque, int id, bool by_id);
    void timer_free(Timer* timer);
    void timer_mod(Timer* timer, int64_t expire_ms);
    int add_poll(int fd, int events);
    int poll_revents(int index);
    void wake();

  private:
    void run();
    int fill_locked(std::vector<struct pollfd>& into);
    bool wait_changed_locked();
    void look_now_locked();
    void flush_to_device();
    bool has_outgoing();
    bool take_inbox_locked();
    std::vector<uint8_t> take_spare_locked();
    std::vector<uint8_t> take_spare();
    void give_back_locked(std::vector<std::vector<uint8_t>>& buffers);
    void give_back(std::vector<uint8_t>&& buffer);
    void queue_for_slirp(std::vector<uint8_t> frame, std::optional<std::vector<uint8_t>> reset);
    bool answer_dns(std::span<const uint8_t> frame);
    void note_dhcp_host_name(std::span<const uint8_t> frame);
    bool may_leave(std::span<const uint8_t> frame) const;
    bool add_forward_locked(const CoprocessorSlirpForward& forward, std::string& error);
    void widen_backlog(uint16_t host_port);

    const CoprocessorSlirpConfig config_;
    const FrameSink to_device_;
    std::vector<std::string> errors_;
    // Forwarded connections leave from ports of the network's own.
    SlirpPorts ports_{config_.gateway, config_.first_lease};

    // Guards slirp and everything below.
    std::mutex mutex_;
    Slirp* slirp_ = nullptr;
    std::vector<Timer*> timers_;
    // What the polling thread waits on, and until when (ms, now_ms's
    // clock); `polling_` while it waits. A device frame that changes either
    // makes the wait stale: the thread drops what that poll saw and polls
    // again.
    std::vector<struct pollfd> pollfds_;
    std::vector<struct pollfd>* filling_ = &pollfds_;
    std::vector<struct pollfd> refill_;
    // The inbox's frames while they go into slirp.
    std::vector<std::vector<uint8_t>> taking_;
    int64_t poll_deadline_ms_ = 0;
    int64_t last_traffic_ms_ = 0;
    bool polling_ = false;
    bool poll_stale_ = false;
    bool stopping_ = false;

    // Guards what the threads hand each other beside slirp. Held only for
    // a queue's push or swap; taken inside `mutex_` or alone, and never
    // takes it.
    std::mutex queues_;
    std::vector<std::vector<uint8_t>> outgoing_;
    // Frames from the device given while slirp's lock was taken, in order,
    // for the next holder to put into slirp before its own.
    std::vector<std::vector<uint8_t>> inbox_;
    // Buffers of frames gone, for the next frames.
    std::vector<std::vector<uint8_t>> spare_;
    // The polling thread let go of `mutex_` to wait: a frame queued now
    // wakes it.
    bool loop_waits_ = false;
    std::string dhcp_host_name_;
    int wake_fds_[2] = {-1, -1};
    // A byte is in the wake pipe or on its way: later wakes need not write.
    std::atomic<bool> wake_pending_{false};
    // Keeps the frames towards the device in slirp's order when two threads
    // flush; never taken inside `mutex_` or `queues_`.
    std::mutex delivery_;
    // The frames being delivered; guarded by `delivery_`.
    std::vector<std::vector<uint8_t>> delivering_;
    std::thread thread_;
};
