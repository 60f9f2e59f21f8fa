#include "coprocessor/coprocessor_slirp.h"

#include "coprocessor/coprocessor_debug_log.h"
#include "packet_bytes.h"

#include <slirp/libslirp.h>

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

struct CoprocessorSlirp::Timer {
    void (*callback)(void*);
    void* opaque;
    int64_t expire_ms; // -1 while not armed
};

namespace {

using namespace packet_bytes;

constexpr size_t EthernetHeader = 14;
constexpr uint16_t EtherTypeIpv4 = 0x0800;
constexpr uint16_t EtherTypeArp = 0x0806;
constexpr uint8_t ProtocolUdp = 17;
constexpr uint16_t DnsPort = 53;
constexpr uint16_t DhcpServerPort = 67;
constexpr size_t BootpOptions = 240; // fixed fields and the magic cookie
constexpr uint8_t DhcpOptionPad = 0;
constexpr uint8_t DhcpOptionHostName = 12;
constexpr uint8_t DhcpOptionEnd = 255;
// The loop's longest sleep. Every event that changes the next deadline (a
// frame from the device, a timer armed, slirp's notify) wakes it, and slirp
// itself asks for no more than a second, half of one while it has sockets.
constexpr int PollCapMs = 1000;
// While frames flow (a socket event or a device frame within the last
// BusyPollCapMs) the loop waits at most that long, so that a deadline a
// device frame brings no closer than that (slirp's delayed acknowledgement
// of the device's data, 2 ms) is met at most that late without a wake-up
// for each frame; the next request usually carries the acknowledgement.
constexpr int BusyPollCapMs = 2;
constexpr size_t DeviceMtu = 1005;
// Frame buffers kept for reuse, as many as the co-processor's receiver
// takes in one read; beyond that they go back to the heap, which is the
// device's.
constexpr size_t SpareBuffers = 16;

// slirp's lock is held while slirp writes to its host sockets: a device
// thread's reply wakes the client from inside it, and the client's next
// request wakes the polling thread while the writer still holds the lock
// for some tens of microseconds. Looking again beside the lock for that
// long costs less than a sleep and a wake-up, two host context switches.
constexpr auto LockLookFor = std::chrono::microseconds(100);

std::unique_lock<std::mutex> lock_soon(std::mutex& mutex) {
    std::unique_lock lock(mutex, std::try_to_lock);
    if(lock.owns_lock()) return lock;
    const auto give_up = std::chrono::steady_clock::now() + LockLookFor;
    do {
        sched_yield();
        if(lock.try_lock()) return lock;
    } while(std::chrono::steady_clock::now() < give_up);
    lock.lock();
    return lock;
}

int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

in_addr to_in_addr(const std::array<uint8_t, 4>& address) {
    in_addr out;
    memcpy(&out.s_addr, address.data(), 4);
    return out;
}

CoprocessorSlirp& of(void* opaque) {
    return *static_cast<CoprocessorSlirp*>(opaque);
}

ssize_t send_packet(const void* buffer, size_t size, void* opaque) {
    of(opaque).queue_to_device({static_cast<const uint8_t*>(buffer), size});
    return ssize_t(size);
}

void guest_error(const char* message, void*) {
    coprocessor_debug_log("Wi-Fi network: %s", message);
}

int64_t clock_get_ns(void*) {
    return now_ms() * 1000000;
}

void* timer_new(SlirpTimerCb callback, void* callback_opaque, void* opaque) {
    return of(opaque).timer_new(callback, callback_opaque, 0, false);
}

void timer_free(void* timer, void* opaque) {
    of(opaque).timer_free(static_cast<CoprocessorSlirp::Timer*>(timer));
}

void timer_mod(void* timer, int64_t expire_ms, void* opaque) {
    of(opaque).timer_mod(static_cast<CoprocessorSlirp::Timer*>(timer), expire_ms);
}

// Every socket libslirp makes (its forwards' listeners, what they accept,
// its connections out) is registered here: none may outlive the process
// image, so a reset's re-execution closes them and their peers hear it.
// FD_CLOEXEC is a descriptor's only flag, so it is set without reading the
// flags first.
void register_poll_fd(int fd, void*) {
    (void)fcntl(fd, F_SETFD, FD_CLOEXEC);
}
void unregister_poll_fd(int, void*) {}

void notify(void* opaque) {
    of(opaque).wake();
}

int add_poll(int fd, int events, void* opaque) {
    return of(opaque).add_poll(fd, events);
}

int get_revents(int index, void* opaque) {
    return of(opaque).poll_revents(index);
}

const SlirpCb callbacks = {
    .send_packet = send_packet,
    .guest_error = guest_error,
    .clock_get_ns = clock_get_ns,
    .timer_new = timer_new,
    .timer_free = timer_free,
    .timer_mod = timer_mod,
    .register_poll_fd = register_poll_fd,
    .unregister_poll_fd = unregister_poll_fd,
    .notify = notify,
    .init_completed = nullptr,
    .timer_new_opaque = nullptr,
};

// The question's name as dotted text, and where the question ends; nothing
// for a name that runs past the message or uses compression.
bool read_question(std::span<const uint8_t> dns, std::string& name, size_t& end) {
    size_t at = 12;
    name.clear();
    while(at < dns.size()) {
        uint8_t length = dns[at++];
        if(length == 0) {
            if(at + 4 > dns.size()) return false;
            end = at + 4;
            return true;
        }
        if(length > 63 || at + length > dns.size()) return false;
        if(!name.empty()) name += '.';
        for(size_t i = 0; i < length; i++)
            name += char(std::tolower(dns[at + i]));
        at += length;
    }
    return false;
}

} // namespace

CoprocessorSlirp::CoprocessorSlirp(const CoprocessorSlirpConfig& config, FrameSink to_device)
    : config_(config), to_device_(std::move(to_device)) {
    // slirp writes to its host sockets with plain send(): a host peer that
    // closed its end (a broker refusing the device) would otherwise end the
    // whole process with SIGPIPE instead of giving slirp an error.
    signal(SIGPIPE, SIG_IGN);
    if(pipe2(wake_fds_, O_NONBLOCK | O_CLOEXEC) != 0) wake_fds_[0] = wake_fds_[1] = -1;
    SlirpConfig cfg{};
    cfg.version = 4;
    cfg.restricted = 0;
    cfg.in_enabled = true;
    cfg.vnetwork = to_in_addr(config_.network);
    cfg.vnetmask = to_in_addr({255, 255, 255, 0});
    cfg.vhost = to_in_addr(config_.gateway);
    cfg.in6_enabled = false;
    cfg.vdhcp_start = to_in_addr(config_.first_lease);
    cfg.vnameserver = to_in_addr(config_.nameserver);
    cfg.if_mtu = DeviceMtu;
    cfg.if_mru = DeviceMtu;
    cfg.disable_host_loopback = false;
    cfg.enable_emu = false;
    // The host's resolver is not ours to use; names are answered here.
    cfg.disable_dns = true;
    cfg.disable_dhcp = !config_.dhcp;
    std::lock_guard lock(mutex_);
    slirp_ = slirp_new(&cfg, &callbacks, this);
    for(const auto& forward : config_.forwards) {
        std::string error;
        if(!add_forward_locked(forward, error)) errors_.push_back(error);
    }
    // slirp reads its clock only in a pass, and times what a device frame
    // makes by it: a UDP socket that a frame opened before the first pass
    // expired at once, with the reply to come. With frames answered on
    // other threads, the polling thread may not have passed yet when the
    // first ones come; a pass here sets the clock before any can.
    fill_locked(pollfds_);
    slirp_pollfds_poll(slirp_, 0, ::get_revents, this);
    thread_ = std::thread([this] {
        pthread_setname_np(pthread_self(), config_.thread_name.substr(0, 15).c_str());
        run();
    });
}

bool CoprocessorSlirp::add_forward(const CoprocessorSlirpForward& forward, std::string& error) {
    std::lock_guard lock(mutex_);
    const bool added = add_forward_locked(forward, error);
    // The new listener joins the next poll.
    wake();
    return added;
}

bool CoprocessorSlirp::add_forward_locked(const CoprocessorSlirpForward& forward, std::string& error) {
    in_addr loopback;
    loopback.s_addr = htonl(INADDR_LOOPBACK);
    if(slirp_add_hostfwd(slirp_, 0, loopback, forward.host_port, to_in_addr(config_.first_lease), forward.guest_port) ==
       0) {
        widen_backlog(forward.host_port);
        return true;
    }
    error = std::to_string(forward.host_port) + "->" + std::to_string(forward.guest_port) + ": " + strerror(errno);
    return false;
}

// libslirp listens on a forward with a backlog of one. Clients beyond the
// kernel's queue of two then wait out the retransmissions of its SYN-ACK
// (1, 3, 7, 15 s...) before slirp ever sees them, so a burst of twenty
// clients left some hanging for a quarter of a minute. The listener gets
// the backlog a computer's own server would have. It is found among this
// process's sockets as the one listening on the port.
void CoprocessorSlirp::widen_backlog(uint16_t host_port) {
    DIR* fds = opendir("/proc/self/fd");
    if(!fds) return;
    while(const dirent* entry = readdir(fds)) {
        const int fd = atoi(entry->d_name);
        if(fd == dirfd(fds) || entry->d_name[0] == '.') continue;
        int listening = 0;
        socklen_t size = sizeof(listening);
        if(getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || !listening) continue;
        sockaddr_in address{};
        socklen_t length = sizeof(address);
        if(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || address.sin_family != AF_INET ||
           ntohs(address.sin_port) != host_port || address.sin_addr.s_addr != htonl(INADDR_LOOPBACK))
            continue;
        (void)listen(fd, SOMAXCONN);
    }
    closedir(fds);
}

CoprocessorSlirp::~CoprocessorSlirp() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake();
    thread_.join();
    std::lock_guard lock(mutex_);
    // What the device sent last still reaches the host's sockets.
    take_inbox_locked();
    slirp_cleanup(slirp_);
    for(Timer* timer : timers_)
        delete timer;
    timers_.clear();
    for(int fd : wake_fds_)
        if(fd >= 0) close(fd);
}

void CoprocessorSlirp::wake() {
    if(wake_fds_[1] < 0 || wake_pending_.exchange(true, std::memory_order_acq_rel)) return;
    const uint8_t byte = 1;
    (void)!write(wake_fds_[1], &byte, 1);
}

void CoprocessorSlirp::queue_to_device(std::span<const uint8_t> frame) {
    // Whoever made slirp call this flushes: the polling thread after its
    // pass, input() for the answers to a device frame.
    std::lock_guard lock(queues_);
    std::vector<uint8_t> buffer = take_spare_locked();
    buffer.assign(frame.begin(), frame.end());
    outgoing_.push_back(std::move(buffer));
}

// The frames pass through buffers used before: the process's allocator is
// the device's heap, whose every call takes the lock of the device's own
// critical sections.
std::vector<uint8_t> CoprocessorSlirp::take_spare_locked() {
    if(spare_.empty()) return {};
    std::vector<uint8_t> buffer = std::move(spare_.back());
    spare_.pop_back();
    return buffer;
}

std::vector<uint8_t> CoprocessorSlirp::take_spare() {
    std::lock_guard lock(queues_);
    return take_spare_locked();
}

void CoprocessorSlirp::give_back_locked(std::vector<std::vector<uint8_t>>& buffers) {
    for(auto& buffer : buffers)
        if(spare_.size() < SpareBuffers) spare_.push_back(std::move(buffer));
    buffers.clear();
}

void CoprocessorSlirp::give_back(std::vector<uint8_t>&& buffer) {
    std::lock_guard lock(queues_);
    if(spare_.size() < SpareBuffers) spare_.push_back(std::move(buffer));
}

bool CoprocessorSlirp::has_outgoing() {
    std::lock_guard lock(queues_);
    return !outgoing_.empty();
}

// The frames queued while slirp's lock was taken, into slirp in order;
// false when there were none.
bool CoprocessorSlirp::take_inbox_locked() {
    {
        std::lock_guard lock(queues_);
        if(inbox_.empty()) return false;
        taking_.swap(inbox_);
    }
    for(auto& frame : taking_)
        slirp_input(slirp_, frame.data(), int(frame.size()));
    last_traffic_ms_ = now_ms();
    std::lock_guard lock(queues_);
    give_back_locked(taking_);
    return true;
}

CoprocessorSlirp::Timer* CoprocessorSlirp::timer_new(void (*callback)(void*), void* opaque, int, bool) {
    auto* timer = new Timer{callback, opaque, -1};
    timers_.push_back(timer);
    return timer;
}

void CoprocessorSlirp::timer_free(Timer* timer) {
    timers_.erase(std::remove(timers_.begin(), timers_.end(), timer), timers_.end());
    delete timer;
}

void CoprocessorSlirp::timer_mod(Timer* timer, int64_t expire_ms) {
    timer->expire_ms = expire_ms;
    // A thread busy with a pass sees the timer when it fills again.
    if(polling_ && expire_ms < poll_deadline_ms_) wake();
}

int CoprocessorSlirp::add_poll(int fd, int events) {
    short wanted = 0;
    if(events & SLIRP_POLL_IN) wanted |= POLLIN;
    if(events & SLIRP_POLL_OUT) wanted |= POLLOUT;
    if(events & SLIRP_POLL_PRI) wanted |= POLLPRI;
    filling_->push_back(pollfd{fd, wanted, 0});
    return int(filling_->size() - 1);
}

int CoprocessorSlirp::poll_revents(int index) {
    if(index < 0 || size_t(index) >= pollfds_.size()) return 0;
    short got = pollfds_[size_t(index)].revents;
    int events = 0;
    if(got & POLLIN) events |= SLIRP_POLL_IN;
    if(got & POLLOUT) events |= SLIRP_POLL_OUT;
    if(got & POLLPRI) events |= SLIRP_POLL_PRI;
    if(got & (POLLERR | POLLNVAL)) events |= SLIRP_POLL_ERR;
    if(got & POLLHUP) events |= SLIRP_POLL_HUP;
    return events;
}

// What to wait on (the wake pipe first, then slirp's sockets) into `into`,
// and for how long at most.
int CoprocessorSlirp::fill_locked(std::vector<pollfd>& into) {
    into.clear();
    filling_ = &into;
    add_poll(wake_fds_[0], SLIRP_POLL_IN);
    uint32_t slirp_timeout = PollCapMs;
    slirp_pollfds_fill(slirp_, &slirp_timeout, ::add_poll, this);
    filling_ = &pollfds_;
    int timeout_ms = std::min<int>(PollCapMs, int(slirp_timeout));
    const int64_t now = now_ms();
    for(Timer* timer : timers_)
        if(timer->expire_ms >= 0) timeout_ms = int(std::clamp<int64_t>(timer->expire_ms - now, 0, timeout_ms));
    return timeout_ms;
}

// After slirp took a device frame on another thread: whether the polling
// thread's wait no longer fits, because slirp now wants other sockets or
// events (a connection that stood up, data it could not write at once) or
// a deadline more than BusyPollCapMs earlier. A changed set also moved
// slirp's indices into it, so that poll's results are dropped.
bool CoprocessorSlirp::wait_changed_locked() {
    // A thread in its pass fills again before it waits.
    if(!polling_) return false;
    const int timeout_ms = fill_locked(refill_);
    const bool same = std::equal(refill_.begin(), refill_.end(), pollfds_.begin(), pollfds_.end(),
                                 [](const pollfd& a, const pollfd& b) { return a.fd == b.fd && a.events == b.events; });
    if(same && now_ms() + timeout_ms + BusyPollCapMs >= poll_deadline_ms_) return false;
    if(!same) {
        poll_stale_ = true;
        polling_ = false;
    }
    return true;
}

// slirp's sockets looked at once, without waiting, and what they brought
// handled. The wake pipe stays the polling thread's.
void CoprocessorSlirp::look_now_locked() {
    fill_locked(pollfds_);
    const int ready = poll(pollfds_.data(), pollfds_.size(), 0);
    slirp_pollfds_poll(slirp_, ready < 0, ::get_revents, this);
}

void CoprocessorSlirp::run() {
    std::vector<pollfd> fds;
    bool look_again = false;
    for(;;) {
        int timeout_ms = 0;
        {
            std::unique_lock lock(mutex_);
            if(stopping_) return;
            // Frames the device gave while this thread held the lock go into
            // slirp before it waits, and what slirp answers them leaves
            // first.
            if(take_inbox_locked() && has_outgoing()) {
                lock.unlock();
                flush_to_device();
                continue;
            }
            const int64_t now = now_ms();
            timeout_ms = look_again ? 0 : now - last_traffic_ms_ < BusyPollCapMs ? BusyPollCapMs : PollCapMs;
            timeout_ms = std::min(timeout_ms, fill_locked(pollfds_));
            {
                std::lock_guard queues(queues_);
                // One more came meanwhile: it goes in first.
                if(!inbox_.empty()) continue;
                loop_waits_ = true;
            }
            poll_deadline_ms_ = now + timeout_ms;
            polling_ = true;
            poll_stale_ = false;
            fds = pollfds_;
        }
        look_again = false;
        int ready = poll(fds.data(), fds.size(), timeout_ms);
        {
            // A frame queued from now on waits for the next pass's end.
            std::lock_guard queues(queues_);
            loop_waits_ = false;
        }
        const bool woken = fds[0].revents & POLLIN;
        if(woken) {
            uint8_t drain[64];
            while(read(wake_fds_[0], drain, sizeof(drain)) > 0) {
            }
            // Whatever woke us is in place before this: the rest of the pass
            // sees it, and a wake from now on writes again.
            wake_pending_.exchange(false, std::memory_order_acq_rel);
        }
        {
            const auto lock = lock_soon(mutex_);
            if(stopping_) return;
            polling_ = false;
            // Woken by another thread alone (a frame from the device, a
            // timer armed), or a device frame changed what slirp waits on:
            // the change may add sockets to the poll (the device's answer
            // to slirp's SYN lets slirp read what the client sent). Those
            // are looked at, without waiting, before the frames it queued
            // leave, so that they reach the device together instead of in
            // two hand-offs.
            if(poll_stale_ || (woken && ready == 1)) {
                look_again = true;
                continue;
            }
            if(ready > (woken ? 1 : 0)) last_traffic_ms_ = now_ms();
            for(size_t i = 0; i < fds.size() && i < pollfds_.size(); i++)
                pollfds_[i].revents = fds[i].revents;
            slirp_pollfds_poll(slirp_, ready < 0, ::get_revents, this);
            int64_t now = now_ms();
            // A callback may arm or free timers: take the due ones first.
            std::vector<Timer*> due;
            for(Timer* timer : timers_)
                if(timer->expire_ms >= 0 && timer->expire_ms <= now) due.push_back(timer);
            for(Timer* timer : due) {
                if(std::find(timers_.begin(), timers_.end(), timer) == timers_.end()) continue;
                timer->expire_ms = -1;
                timer->callback(timer->opaque);
            }
        }
        flush_to_device();
    }
}

void CoprocessorSlirp::flush_to_device() {
    for(;;) {
        std::unique_lock order(delivery_, std::defer_lock);
        if(!config_.queue_when_busy)
            order.lock();
        else if(!order.try_lock())
            return; // the thread that delivers takes these too before it lets go
        for(;;) {
            {
                std::lock_guard lock(queues_);
                delivering_.swap(outgoing_);
            }
            if(delivering_.empty()) break;
            for(auto& frame : delivering_) {
                ports_.to_device(frame);
                to_device_(frame);
            }
            std::lock_guard lock(queues_);
            give_back_locked(delivering_);
        }
        order.unlock();
        // Frames queued after the last look by a thread that found the
        // delivery taken are this thread's to send.
        if(!config_.queue_when_busy || !has_outgoing()) return;
    }
}

bool CoprocessorSlirp::may_leave(std::span<const uint8_t> frame) const {
    if(frame.size() < EthernetHeader) return false;
    uint16_t type = be16(frame.data() + 12);
    if(type == EtherTypeArp) return true;
    if(type != EtherTypeIpv4 || frame.size() < EthernetHeader + 20) return false;
    std::array<uint8_t, 4> destination;
    memcpy(destination.data(), frame.data() + EthernetHeader + 16, 4);
    std::array<uint8_t, 4> subnet_broadcast = config_.network;
    subnet_broadcast[3] = 255;
    return destination == config_.gateway || destination == subnet_broadcast ||
           destination == std::array<uint8_t, 4>{255, 255, 255, 255};
}

// Answers an A query to the name server from the table; true when the
// frame was a query to it (answered or not).
bool CoprocessorSlirp::answer_dns(std::span<const uint8_t> frame) {
    if(frame.size() < EthernetHeader + 28 || be16(frame.data() + 12) != EtherTypeIpv4) return false;
    const uint8_t* ip = frame.data() + EthernetHeader;
    size_t ip_header = size_t(ip[0] & 0x0F) * 4;
    if(ip[9] != ProtocolUdp || memcmp(ip + 16, config_.nameserver.data(), 4) != 0) return false;
    size_t ip_total = be16(ip + 2);
    if(ip_header < 20 || ip_total > frame.size() - EthernetHeader || ip_total < ip_header + 8) return true;
    const uint8_t* udp = ip + ip_header;
    if(be16(udp + 2) != DnsPort) return true;
    size_t udp_length = be16(udp + 4);
    if(udp_length < 8 + 12 || udp_length > ip_total - ip_header) return true;
    std::span<const uint8_t> query(udp + 8, udp_length - 8);
    std::string name;
    size_t question_end = 0;
    if((query[2] & 0x80) || be16(query.data() + 4) != 1 || !read_question(query, name, question_end)) return true;
    const uint16_t qtype = be16(query.data() + question_end - 4);
    const CoprocessorSlirpName* known = nullptr;
    for(const auto& entry : config_.names)
        if(entry.name == name) known = &entry;

    std::vector<uint8_t> dns(query.begin(), query.begin() + long(question_end));
    dns[2] = 0x80 | (query[2] & 0x01); // response, recursion desired as asked
    dns[3] = known ? 0x80 : 0x83;      // recursion available; NXDOMAIN for others
    put16(&dns[6], 0);
    put16(&dns[8], 0);
    put16(&dns[10], 0);
    if(known && qtype == 1) {
        put16(&dns[6], 1);
        const uint8_t answer[] = {0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4};
        dns.insert(dns.end(), answer, answer + sizeof(answer));
        dns.insert(dns.end(), known->address.begin(), known->address.end());
    }
    std::vector<uint8_t> reply(EthernetHeader + 20 + 8 + dns.size());
    memcpy(reply.data(), frame.data() + 6, 6);
    memcpy(reply.data() + 6, frame.data(), 6);
    put16(reply.data() + 12, EtherTypeIpv4);
    uint8_t* rip = reply.data() + EthernetHeader;
    rip[0] = 0x45;
    put16(rip + 2, uint16_t(20 + 8 + dns.size()));
    rip[8] = 64;
    rip[9] = ProtocolUdp;
    memcpy(rip + 12, config_.nameserver.data(), 4);
    memcpy(rip + 16, ip + 12, 4);
    put16(rip + 10, folded(word_sum(rip, 20)));
    uint8_t* rudp = rip + 20;
    put16(rudp, DnsPort);
    memcpy(rudp + 2, udp, 2);
    put16(rudp + 4, uint16_t(8 + dns.size()));
    // A zero UDP checksum: none, as IPv4 allows.
    memcpy(rudp + 8, dns.data(), dns.size());
    queue_to_device(reply);
    return true;
}

// The host name a DHCP request from the device carries, as the network's
// DHCP server sees it (option 12).
void CoprocessorSlirp::note_dhcp_host_name(std::span<const uint8_t> frame) {
    if(frame.size() < EthernetHeader + 28 || be16(frame.data() + 12) != EtherTypeIpv4) return;
    const uint8_t* ip = frame.data() + EthernetHeader;
    size_t ip_header = size_t(ip[0] & 0x0F) * 4;
    size_t ip_total = be16(ip + 2);
    if(ip[9] != ProtocolUdp || ip_header < 20 || ip_total > frame.size() - EthernetHeader || ip_total < ip_header + 8)
        return;
    const uint8_t* udp = ip + ip_header;
    size_t udp_length = be16(udp + 4);
    if(be16(udp + 2) != DhcpServerPort || udp_length < 8 + BootpOptions || udp_length > ip_total - ip_header) return;
    std::span<const uint8_t> options(udp + 8 + BootpOptions, udp_length - 8 - BootpOptions);
    for(size_t at = 0; at < options.size() && options[at] != DhcpOptionEnd;) {
        if(options[at] == DhcpOptionPad) {
            at++;
            continue;
        }
        if(at + 2 > options.size() || at + 2 + options[at + 1] > options.size()) return;
        if(options[at] == DhcpOptionHostName) {
            std::lock_guard lock(queues_);
            dhcp_host_name_.assign(reinterpret_cast<const char*>(&options[at + 2]), options[at + 1]);
            return;
        }
        at += 2 + options[at + 1];
    }
}

std::string CoprocessorSlirp::dhcp_host_name() {
    std::lock_guard lock(queues_);
    return dhcp_host_name_;
}

// A frame given while slirp's lock is taken: the polling thread puts it
// into slirp before it next waits (woken for it if it waits already),
// unless the next frame's input() takes the lock first.
void CoprocessorSlirp::queue_for_slirp(std::vector<uint8_t> frame, std::optional<std::vector<uint8_t>> reset) {
    bool wake_thread;
    {
        std::lock_guard lock(queues_);
        inbox_.push_back(std::move(frame));
        if(reset) inbox_.push_back(std::move(*reset));
        wake_thread = loop_waits_;
    }
    if(wake_thread) wake();
}

void CoprocessorSlirp::input(std::span<const uint8_t> frame) {
    bool wake_thread = !config_.answer_on_input;
    bool answer_here = config_.answer_on_input;
    if(!answer_dns(frame)) {
        note_dhcp_host_name(frame);
        if(!may_leave(frame)) return;
        std::vector<uint8_t> copy = take_spare();
        copy.assign(frame.begin(), frame.end());
        std::optional<std::vector<uint8_t>> reset = ports_.from_device(copy);
        std::unique_lock<std::mutex> lock;
        if(config_.queue_when_busy) {
            lock = std::unique_lock(mutex_, std::try_to_lock);
            if(!lock.owns_lock()) {
                queue_for_slirp(std::move(copy), std::move(reset));
                return;
            }
        } else {
            lock = lock_soon(mutex_);
        }
        take_inbox_locked();
        slirp_input(slirp_, copy.data(), int(copy.size()));
        if(reset) slirp_input(slirp_, reset->data(), int(reset->size()));
        last_traffic_ms_ = now_ms();
        give_back(std::move(copy));
        // Without answers to send, the polling thread is woken only for a
        // wait that no longer fits.
        const bool changed = wait_changed_locked();
        // A frame that changed what slirp waits on (the device's SYN-ACK
        // lets slirp read what the client sent) has the new sockets looked
        // at before its answers leave: the acknowledgement then reaches the
        // device with the request, in one hand-off instead of two. That
        // look is this thread's with `look_on_input`, else the polling
        // thread's, which then sends the answers too; either way that
        // thread is woken to wait on the new sockets.
        bool looked = false;
        if(changed && poll_stale_ && config_.look_on_input) {
            look_now_locked();
            looked = true;
        }
        wake_thread = changed || (wake_thread && has_outgoing());
        answer_here = looked || (answer_here && !poll_stale_);
    }
    if(answer_here) flush_to_device();
    if(wake_thread) wake();
}
