// The serial ports' pipes. Each port has one mutex; interrupts are raised
// only with it released, since their handlers come back into the port.
#include "peripherals/host_serial.h"

#include "peripherals/host_clock.h"
#include "peripherals/host_dma.h"
#include "peripherals/host_interrupt.h"

#include "cmsis/cmsis_host.h"
#include "cmsis/cmsis_host_cpu.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// The USART's receive FIFO.
constexpr size_t RxFifoDepth = 8;
// What the line and a peer that keeps up hold before the sender has to wait.
constexpr size_t PeerBufferSize = 64 * 1024;
// How far a paced sender may run ahead of the wire before it sleeps.
constexpr uint64_t PaceAheadNs = 1000000;
// A paced sender that has to wait sleeps until half of that is free, so a
// stream moves in blocks of half a millisecond rather than in the few bytes
// a thread's wake-up latency would let through, and a wake-up up to that
// late costs the line nothing.
constexpr uint64_t PaceBatchNs = PaceAheadNs / 2;
constexpr uint64_t BitsPerByte = 10;

constexpr std::array<RovaHalInterruptId, HostSerialPortCount> port_interrupt = {
    RovaHalInterruptIdUsart1, RovaHalInterruptIdUsart2, RovaHalInterruptIdUsart3,
    RovaHalInterruptIdUart4,  RovaHalInterruptIdUart5,  RovaHalInterruptIdUsart6,
};

// A byte queue of fixed room. The port's mutex is taken inside the
// firmware's critical sections, so nothing under it may allocate: the heap
// suspends the scheduler, which would take the locks in the other order.
template <size_t Capacity> class ByteRing {
  public:
    bool empty() const {
        return count_ == 0;
    }
    size_t size() const {
        return count_;
    }
    uint8_t front() const {
        return bytes_[head_];
    }
    void push_back(uint8_t byte) {
        if(count_ == Capacity) return; // callers keep below the room
        bytes_[(head_ + count_) % Capacity] = byte;
        count_++;
    }
    void pop_front() {
        head_ = (head_ + 1) % Capacity;
        count_--;
    }
    // Whole blocks, in at most two copies each; callers keep below the room.
    void push_back(const uint8_t* data, size_t size) {
        size = std::min(size, Capacity - count_);
        const size_t tail = (head_ + count_) % Capacity;
        const size_t first = std::min(size, Capacity - tail);
        std::memcpy(bytes_.data() + tail, data, first);
        std::memcpy(bytes_.data(), data + first, size - first);
        count_ += size;
    }
    size_t pop_front(uint8_t* out, size_t size) {
        size = std::min(size, count_);
        const size_t first = std::min(size, Capacity - head_);
        std::memcpy(out, bytes_.data() + head_, first);
        std::memcpy(out + first, bytes_.data(), size - first);
        head_ = (head_ + size) % Capacity;
        count_ -= size;
        return size;
    }
    void clear() {
        head_ = count_ = 0;
    }

  private:
    std::array<uint8_t, Capacity> bytes_{};
    size_t head_ = 0;
    size_t count_ = 0;
};

struct DmaRx {
    bool active = false;
    uint32_t channel = 0;
    uint8_t* buffer = nullptr;
    size_t size = 0;
    size_t filled = 0;
};

// The transmissions a DMA channel's linked list holds: the one on the line
// and those queued behind it, which follow it back to back.
constexpr size_t DmaTxQueueDepth = 8;

struct DmaTxJob {
    uint32_t channel = 0;
    const uint8_t* data = nullptr;
    size_t size = 0;
    // Already on the line: only its completion is left to the worker.
    bool moved = false;
};

struct DmaTx {
    std::array<DmaTxJob, DmaTxQueueDepth> jobs{};
    size_t head = 0;
    // Jobs not finished, the one on the line included.
    size_t count = 0;
    // Jobs finished since the interrupt last looked.
    uint32_t completed = 0;
    bool busy() const {
        return count > 0;
    }
};

// When the next byte one way may pass: a nanosecond time and the remainder
// of the division by the baud rate, so that the average rate is exact.
struct PaceClock {
    uint64_t due_ns = 0;
    uint64_t remainder = 0;
};

struct Port {
    std::mutex mutex;
    // Everything the device side and the DMA worker wait for.
    std::condition_variable changed;
    // A transmission queued: only the DMA worker waits for it.
    std::condition_variable dma_queued;
    // Bytes for the peer: only its reader waits for them, so a block sent
    // wakes that one thread and nobody else.
    std::condition_variable peer_readable;
    bool enabled = false;
    bool tx_enabled = false;
    bool rx_enabled = false;
    bool rts_flow = false;
    bool cts_flow = false;
    bool rx_interrupt = false;
    bool error_interrupt = false;
    uint32_t baud = 0;
    ByteRing<RxFifoDepth> rx_fifo;
    uint32_t errors = 0;
    DmaRx dma_rx;
    DmaTx dma_tx;
    bool dma_worker_started = false;
    bool peer_connected = false;
    bool peer_cts_ready = true;
    uint32_t peer_frame_baud = 0;
    ByteRing<PeerBufferSize> to_peer;
    // The peer's transmitter: what it sent once the device's DMA reception
    // was between buffers and its FIFO full, held back by RTS until the
    // device arms the next buffer, which takes them at once after the FIFO.
    // Only on an unpaced line with RTS flow control once the device receives
    // by DMA (`dma_rx_used`); elsewhere a sender waits for RTS itself, and
    // wakes for every buffer the device takes. Never holds bytes while DMA
    // reception is armed. It has a condition of its own, so that a sender
    // waiting for room wakes once half of it is free rather than at every
    // buffer the device takes.
    ByteRing<PeerBufferSize> from_peer;
    std::condition_variable from_peer_room;
    bool dma_rx_used = false;
    HostSerialSink sink = nullptr;
    void* sink_context = nullptr;
    HostSerialPeerStarter peer_starter = nullptr;
    void* peer_starter_context = nullptr;
    uint32_t pace_baud = 0;
    PaceClock pace_to_peer;
    PaceClock pace_to_device;
};

std::array<Port, HostSerialPortCount> ports;

Port& port_at(uint8_t port) {
    return ports.at(port);
}

using Lock = std::unique_lock<std::mutex>;

// Waits on `cv` of the port until `ready` or the monotonic deadline.
template <typename Ready> bool wait_on(std::condition_variable& cv, Lock& lock, uint64_t deadline_ns, Ready ready) {
    while(!ready()) {
        if(deadline_ns == HostSerialForever) {
            cv.wait(lock);
            continue;
        }
        uint64_t now = host_clock_monotonic_ns();
        if(now >= deadline_ns) return false;
        cv.wait_for(lock, std::chrono::nanoseconds(deadline_ns - now));
    }
    return true;
}

template <typename Ready> bool wait_until(Port& p, Lock& lock, uint64_t deadline_ns, Ready ready) {
    return wait_on(p.changed, lock, deadline_ns, ready);
}

uint64_t deadline_after_ms(uint32_t timeout_ms) {
    return host_clock_monotonic_ns() + uint64_t(timeout_ms) * 1000000u;
}

// With the port released while it waits: up to `wanted` (at least one)
// bytes that may pass now, the line running at most PaceAheadNs ahead of the
// wire; their time is taken from the clock. `continuing` says the bytes
// follow others on a line that never idled (the sender was only late, as a
// host thread may be): the time the wire would have carried them is not
// lost then, and the bytes catch up.
size_t pace_block_locked(Port& p, Lock& lock, PaceClock& pace, size_t wanted, bool continuing = false) {
    if(!p.pace_baud) return wanted;
    uint64_t now = host_clock_monotonic_ns();
    if(pace.due_ns < now && !continuing) {
        // An idle line gives no credit for later.
        pace.due_ns = now;
        pace.remainder = 0;
    }
    if(pace.due_ns > now + PaceAheadNs) {
        while(p.pace_baud && pace.due_ns + PaceBatchNs > now + PaceAheadNs) {
            p.changed.wait_for(lock, std::chrono::nanoseconds(pace.due_ns + PaceBatchNs - now - PaceAheadNs));
            now = host_clock_monotonic_ns();
        }
    }
    const uint64_t baud = p.pace_baud;
    if(!baud) return wanted;
    const uint64_t per_byte = BitsPerByte * 1000000000u;
    // Every byte whose time falls within the window, as many as one byte at
    // a time would let through.
    const uint64_t window = now + PaceAheadNs - pace.due_ns;
    const size_t allowed = size_t(std::min<uint64_t>(wanted, 1 + window * baud / per_byte));
    const uint64_t total = pace.remainder + uint64_t(allowed) * per_byte;
    pace.due_ns += total / baud;
    pace.remainder = total % baud;
    return allowed;
}

// Waits, with the port released, until the byte about to pass is due.
void pace_locked(Port& p, Lock& lock, PaceClock& pace) {
    (void)pace_block_locked(p, lock, pace, 1);
}

bool line_has_room(const Port& p) {
    if(p.sink || !p.peer_connected) return true;
    if(p.cts_flow && !p.peer_cts_ready) return false;
    return p.to_peer.size() < PeerBufferSize;
}

// How many bytes the line takes now, of `wanted`.
size_t line_room(const Port& p, size_t wanted) {
    if(p.sink || !p.peer_connected) return wanted;
    if(p.cts_flow && !p.peer_cts_ready) return 0;
    return std::min(wanted, PeerBufferSize - p.to_peer.size());
}

// Sends bytes that the line has room for; wakes the peer's reader.
void send_locked(Port& p, const uint8_t* data, size_t size) {
    if(p.sink) {
        p.sink(data, size, p.sink_context);
    } else if(p.peer_connected) {
        p.to_peer.push_back(data, size);
        p.peer_readable.notify_one();
    }
}

bool device_takes_bytes(const Port& p) {
    if(!p.enabled || !p.rx_enabled) return false;
    if(p.dma_rx.active) return true;
    return p.rx_fifo.size() < RxFifoDepth;
}

// Whether the peer's next bytes wait in its transmitter rather than in the
// sender: once RTS holds them off (the FIFO full between DMA buffers), and
// always while some are held, so that they keep their order.
bool peer_holds(const Port& p) {
    if(!p.from_peer.empty()) return true;
    return !p.pace_baud && p.rts_flow && p.dma_rx_used && !p.rx_interrupt && p.enabled && p.rx_enabled &&
           !device_takes_bytes(p);
}

// Held bytes left: a sender waiting for room goes on once half is free.
void peer_room_changed(Port& p) {
    if(p.from_peer.size() <= PeerBufferSize / 2) p.from_peer_room.notify_all();
}

// A receiver switched off loses what the line still held for it.
void drop_held_locked(Port& p) {
    if(p.enabled && p.rx_enabled) return;
    p.from_peer.clear();
    if(!p.enabled) p.dma_rx_used = false;
    peer_room_changed(p);
}

void dma_tx_worker(uint8_t index) {
    // Named for ps, top and profiles, which would show the starting task's.
    char name[16];
    snprintf(name, sizeof(name), "Usart%uTxDma", unsigned(index) + 1);
    pthread_setname_np(pthread_self(), name);
    Port& p = ports[index];
    Lock lock(p.mutex);
    // The job about to run was queued before the one before it finished.
    bool back_to_back = false;
    for(;;) {
        p.dma_queued.wait(lock, [&] { return p.dma_tx.busy(); });
        // Queued jobs stay where they are while this one runs.
        const DmaTxJob job = p.dma_tx.jobs[p.dma_tx.head];
        // A sink takes the block at once, as DMA would hand it over.
        if(job.moved) {
            // Taken when it was queued.
        } else if(p.sink) {
            p.sink(job.data, job.size, p.sink_context);
        } else {
            // In blocks: as much as the line has room for and the pace lets
            // through at once.
            size_t sent = 0;
            bool continuing = back_to_back;
            while(sent < job.size) {
                // Paced first: the line's state is judged after the wait.
                size_t block = pace_block_locked(p, lock, p.pace_to_peer, job.size - sent, continuing);
                continuing = true;
                while(block > 0) {
                    // A line held by flow control idles.
                    if(!line_has_room(p)) continuing = false;
                    wait_until(p, lock, HostSerialForever, [&] { return line_has_room(p); });
                    const size_t room = line_room(p, block);
                    send_locked(p, job.data + sent, room);
                    sent += room;
                    block -= room;
                }
            }
        }
        back_to_back = p.dma_tx.count > 1;
        p.dma_tx.head = (p.dma_tx.head + 1) % DmaTxQueueDepth;
        p.dma_tx.count--;
        p.dma_tx.completed++;
        if(!p.dma_tx.busy()) p.changed.notify_all();
        lock.unlock();
        host_dma_channel_complete(job.channel);
        lock.lock();
    }
}

int console_fd = STDERR_FILENO;

void console_write(const uint8_t* data, size_t size) {
    while(size > 0) {
        ssize_t written = write(console_fd, data, size);
        if(written <= 0) return;
        data += written;
        size -= size_t(written);
    }
}

// The log's colour codes (ESC [ parameters final) are left out of a console
// that is no terminal; a code may be split across writes.
struct ColourFilter {
    enum class State : uint8_t { Text, Escape, Sequence };
    std::mutex mutex;
    bool plain = false;
    State state = State::Text;
};
ColourFilter colour_filter;

void console_sink(const uint8_t* data, size_t size, void*) {
    std::lock_guard lock(colour_filter.mutex);
    if(!colour_filter.plain) {
        console_write(data, size);
        return;
    }
    using State = ColourFilter::State;
    // No heap: the crash report comes through here from fault and
    // interrupt handlers.
    uint8_t text[256];
    size_t kept = 0;
    for(size_t i = 0; i < size; i++) {
        const uint8_t byte = data[i];
        switch(colour_filter.state) {
        case State::Text:
            if(byte == 0x1b) {
                colour_filter.state = State::Escape;
                break;
            }
            text[kept++] = byte;
            if(kept == sizeof(text)) {
                console_write(text, kept);
                kept = 0;
            }
            break;
        case State::Escape:
            colour_filter.state = byte == '[' ? State::Sequence : State::Text;
            break;
        case State::Sequence:
            if(byte >= 0x40 && byte <= 0x7e) colour_filter.state = State::Text;
            break;
        }
    }
    console_write(text, kept);
}

} // namespace

void host_usart_set_enabled(uint8_t port, bool enabled) {
    Port& p = port_at(port);
    Lock lock(p.mutex);
    p.enabled = enabled;
    drop_held_locked(p);
    p.changed.notify_all();
    HostSerialPeerStarter starter = enabled ? p.peer_starter : nullptr;
    void* context = p.peer_starter_context;
    if(starter) p.peer_starter = nullptr;
    lock.unlock();
    // The peer comes back into the port.
    if(starter) starter(port, context);
}

void host_usart_set_directions(uint8_t port, bool tx, bool rx) {
    Port& p = port_at(port);
    Lock lock(p.mutex);
    p.tx_enabled = tx;
    p.rx_enabled = rx;
    drop_held_locked(p);
    p.changed.notify_all();
}

void host_usart_set_flow_control(uint8_t port, bool rts, bool cts) {
    Port& p = port_at(port);
    Lock lock(p.mutex);
    p.rts_flow = rts;
    p.cts_flow = cts;
    p.changed.notify_all();
}

void host_usart_set_baud(uint8_t port, uint32_t baud) {
    Port& p = port_at(port);
    Lock lock(p.mutex);
    p.baud = baud;
}

void host_usart_set_interrupts(uint8_t port, bool rx_not_empty, bool errors) {
    Port& p = port_at(port);
    Lock lock(p.mutex);
    p.rx_interrupt = rx_not_empty;
    p.error_interrupt = errors;
}

size_t host_usart_transmit(uint8_t port, const uint8_t* data, size_t size, uint64_t deadline_ns) {
    Port& p = port_at(port);
    Lock lock(p.mutex);
    if(p.sink && p.enabled && p.tx_enabled) {
        // The console takes a whole chunk in one write.
        if(deadline_ns != HostSerialForever && host_clock_monotonic_ns() >= deadline_ns) return 0;
        p.sink(data, size, p.sink_context);
        return size;
    }
    size_t sent = 0;
    while(sent < size) {
        if(deadline_ns != HostSerialForever && host_clock_monotonic_ns() >= deadline_ns) break;
        pace_locked(p, lock, p.pace_to_peer);
        if(!wait_until(p, lock, deadline_ns, [&] { return p.enabled && p.tx_enabled && line_has_room(p); })) break;
        send_locked(p, data + sent, 1);
        sent++;
    }
    return sent;
}

bool host_usart_wait_tx_complete(uint8_t port, uint64_t deadline_ns) {
    Port& p = port_at(port);
    Lock lock(p.mutex);
    return wait_until(p, lock, deadline_ns, [&] { return !p.dma_tx.busy(); });
}

bool host_usart_rx_available(uint8_t port) {
    Port& p = port_at(port);
    Lock lock(p.mutex);
    return !p.rx_fifo.empty();
}

uint8_t host_usart_rx_read(uint8_t port) {
    Port& p = port_at(port);
    Lock lock(p.mutex);
    // An empty FIFO reads as the last byte's register: zero here.
    if(p.rx_fifo.empty()) return 0;
    uint8_t byte = p.rx_fifo.front();
    p.rx_fifo.pop_front();
    // The line refills the FIFO from what the peer holds.
    if(!p.from_peer.empty()) {
        uint8_t next = 0;
        p.from_peer.pop_front(&next, 1);
        p.rx_fifo.push_back(next);
        peer_room_changed(p);
    }
    p.changed.notify_all();
    return byte;
}

uint32_t host_usart_take_errors(uint8_t port) {
    Port& p = port_at(port);
    Lock lock(p.mutex);
    uint32_t errors = p.errors;
    p.errors = 0;
    return errors;
}

void host_usart_flush_rx(uint8_t port) {
    Port& p = port_at(port);
    Lock lock(p.mutex);
    p.rx_fifo.clear();
    p.changed.notify_all();
}

void host_usart_dma_prepare(uint8_t port) {
    Port& p = port_at(port);
    Lock lock(p.mutex);
    if(p.dma_worker_started) return;
    p.dma_worker_started = true;
    // Lives as long as the process, as the DMA controller does.
    std::thread(dma_tx_worker, port).detach();
}

bool host_usart_dma_tx(uint8_t port, uint32_t channel, const uint8_t* data, size_t size) {
    Port& p = port_at(port);
    Lock lock(p.mutex);
    if(p.dma_tx.count == DmaTxQueueDepth) return false;
    // An idle unpaced line with room takes the whole block at once, so the
    // peer has it without waiting for the worker. Its completion waits for
    // host_usart_dma_tx_settle: the interrupt may not run inside the
    // caller's critical section.
    const bool moved = !p.dma_tx.busy() && !p.pace_baud && !p.sink && p.peer_connected && line_room(p, size) == size;
    if(moved) send_locked(p, data, size);
    // The worker was started when the port got its DMA channels.
    p.dma_tx.jobs[(p.dma_tx.head + p.dma_tx.count) % DmaTxQueueDepth] = DmaTxJob{channel, data, size, moved};
    p.dma_tx.count++;
    if(!moved) p.dma_queued.notify_one();
    return true;
}

void host_usart_dma_tx_settle(uint8_t port) {
    Port& p = port_at(port);
    Lock lock(p.mutex);
    if(!p.dma_tx.busy() || !p.dma_tx.jobs[p.dma_tx.head].moved) return;
    // Inside a critical section or an interrupt the completion may not run
    // here: the worker raises it, as it does for every other job.
    if(cmsis_host_cpu_lock_depth() != 0 || __get_IPSR() != 0) {
        p.dma_queued.notify_one();
        return;
    }
    const uint32_t channel = p.dma_tx.jobs[p.dma_tx.head].channel;
    p.dma_tx.head = (p.dma_tx.head + 1) % DmaTxQueueDepth;
    p.dma_tx.count--;
    p.dma_tx.completed++;
    if(!p.dma_tx.busy()) p.changed.notify_all();
    // Jobs queued meanwhile are the worker's.
    else
        p.dma_queued.notify_one();
    lock.unlock();
    host_dma_channel_complete(channel);
}

bool host_usart_dma_tx_busy(uint8_t port) {
    Port& p = port_at(port);
    Lock lock(p.mutex);
    return p.dma_tx.busy();
}

uint32_t host_usart_dma_tx_take_completed(uint8_t port) {
    Port& p = port_at(port);
    Lock lock(p.mutex);
    const uint32_t completed = p.dma_tx.completed;
    p.dma_tx.completed = 0;
    return completed;
}

void host_usart_dma_rx(uint8_t port, uint32_t channel, uint8_t* buffer, size_t size) {
    Port& p = port_at(port);
    Lock lock(p.mutex);
    p.dma_rx = DmaRx{true, channel, buffer, size, 0};
    p.dma_rx_used = true;
    // Bytes already waiting in the FIFO go first, as the DMA request is
    // raised at once, then those the peer held back meanwhile.
    while(!p.rx_fifo.empty() && p.dma_rx.filled < size) {
        buffer[p.dma_rx.filled++] = p.rx_fifo.front();
        p.rx_fifo.pop_front();
    }
    if(!p.from_peer.empty()) {
        p.dma_rx.filled += p.from_peer.pop_front(buffer + p.dma_rx.filled, size - p.dma_rx.filled);
        peer_room_changed(p);
    }
    bool complete = p.dma_rx.filled == size;
    if(complete) p.dma_rx.active = false;
    p.changed.notify_all();
    lock.unlock();
    if(complete) host_dma_channel_complete(channel);
}

void host_usart_dma_rx_stop(uint8_t port) {
    Port& p = port_at(port);
    Lock lock(p.mutex);
    p.dma_rx.active = false;
    p.changed.notify_all();
}

bool host_usart_pin_level(uint8_t port, uint8_t pin) {
    Port& p = port_at(port);
    Lock lock(p.mutex);
    switch(pin) {
    case 0:
        return true; // TX idles high
    case 1:
        return true; // so does the peer's
    case 2:
        return !(p.rts_flow && device_takes_bytes(p));
    case 3:
        return !p.peer_cts_ready;
    default:
        return false;
    }
}

uint32_t host_usart_peer_frame_baud(uint8_t port) {
    Port& p = port_at(port);
    Lock lock(p.mutex);
    return p.peer_frame_baud;
}

void host_serial_peer_connect(uint8_t port) {
    Port& p = port_at(port);
    Lock lock(p.mutex);
    p.peer_connected = true;
}

size_t host_serial_peer_read(uint8_t port, uint8_t* buffer, size_t size, uint32_t timeout_ms) {
    Port& p = port_at(port);
    Lock lock(p.mutex);
    if(!wait_on(p.peer_readable, lock, deadline_after_ms(timeout_ms), [&] { return !p.to_peer.empty(); })) return 0;
    const size_t count = p.to_peer.pop_front(buffer, size);
    // Room on the line for whoever sends.
    p.changed.notify_all();
    return count;
}

// How many of `wanted` bytes the device takes in one block: what its DMA
// reception still has room for, else one (the FIFO raises its interrupt
// for each byte).
size_t device_block(const Port& p, size_t wanted) {
    if(!p.enabled || !p.rx_enabled || !p.dma_rx.active) return 1;
    return std::min(wanted, p.dma_rx.size - p.dma_rx.filled);
}

size_t host_serial_peer_write(uint8_t port, const uint8_t* data, size_t size, uint32_t timeout_ms) {
    Port& p = port_at(port);
    uint64_t deadline = deadline_after_ms(timeout_ms);
    size_t sent = 0;
    while(sent < size) {
        Lock lock(p.mutex);
        if(peer_holds(p)) {
            if(!wait_on(p.from_peer_room, lock, deadline,
                        [&] { return !peer_holds(p) || p.from_peer.size() < PeerBufferSize; }))
                return sent;
            if(!peer_holds(p)) continue;
            const size_t room = std::min(size - sent, PeerBufferSize - p.from_peer.size());
            p.from_peer.push_back(data + sent, room);
            sent += room;
            continue;
        }
        // The bytes the pace lets onto the wire now; each then goes where
        // the device takes it at that moment.
        size_t on_wire = pace_block_locked(p, lock, p.pace_to_device, device_block(p, size - sent));
        while(on_wire > 0) {
            if(p.rts_flow && !wait_until(p, lock, deadline, [&] { return device_takes_bytes(p); })) return sent;
            if(!p.enabled || !p.rx_enabled) { // nobody listens
                sent++;
                on_wire--;
                continue;
            }
            if(p.dma_rx.active) {
                const size_t count = std::min(on_wire, p.dma_rx.size - p.dma_rx.filled);
                std::memcpy(p.dma_rx.buffer + p.dma_rx.filled, data + sent, count);
                p.dma_rx.filled += count;
                sent += count;
                on_wire -= count;
                if(p.dma_rx.filled < p.dma_rx.size) continue;
                p.dma_rx.active = false;
                const uint32_t channel = p.dma_rx.channel;
                lock.unlock();
                host_dma_channel_complete(channel);
                lock.lock();
                continue;
            }
            bool raise = false;
            if(p.rx_fifo.size() >= RxFifoDepth) {
                p.errors |= HostSerialErrorOverrun;
                raise = p.error_interrupt;
            } else {
                p.rx_fifo.push_back(data[sent]);
                raise = p.rx_interrupt;
            }
            sent++;
            on_wire--;
            if(raise) {
                lock.unlock();
                host_interrupt_raise(port_interrupt[port]);
                lock.lock();
            }
        }
    }
    return sent;
}

void host_serial_peer_set_cts(uint8_t port, bool ready) {
    Port& p = port_at(port);
    Lock lock(p.mutex);
    p.peer_cts_ready = ready;
    p.changed.notify_all();
}

bool host_serial_peer_get_rts(uint8_t port) {
    Port& p = port_at(port);
    Lock lock(p.mutex);
    return p.rts_flow && device_takes_bytes(p);
}

void host_serial_peer_inject_errors(uint8_t port, uint32_t errors) {
    Port& p = port_at(port);
    Lock lock(p.mutex);
    if(!p.enabled || !p.rx_enabled) return;
    p.errors |= errors;
    bool raise = p.error_interrupt;
    lock.unlock();
    if(raise) host_interrupt_raise(port_interrupt[port]);
}

void host_serial_peer_set_frame_baud(uint8_t port, uint32_t baud) {
    Port& p = port_at(port);
    Lock lock(p.mutex);
    p.peer_frame_baud = baud;
}

uint32_t host_serial_peer_get_baud(uint8_t port) {
    Port& p = port_at(port);
    Lock lock(p.mutex);
    return p.baud;
}

void host_serial_set_peer_starter(uint8_t port, HostSerialPeerStarter starter, void* context) {
    Port& p = port_at(port);
    Lock lock(p.mutex);
    p.peer_starter = starter;
    p.peer_starter_context = context;
}

void host_serial_set_pacing(uint8_t port, uint32_t baud) {
    Port& p = port_at(port);
    Lock lock(p.mutex);
    p.pace_baud = baud;
    // From now: bytes already queued catch up with nothing before.
    const uint64_t now = host_clock_monotonic_ns();
    p.pace_to_peer = PaceClock{now, 0};
    p.pace_to_device = PaceClock{now, 0};
    p.changed.notify_all();
}

void host_serial_set_sink(uint8_t port, HostSerialSink sink, void* context) {
    Port& p = port_at(port);
    Lock lock(p.mutex);
    p.sink = sink;
    p.sink_context = context;
    p.changed.notify_all();
}

bool host_serial_console_open(const char* path) {
    if(path && *path) {
        int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if(fd < 0) return false;
        console_fd = fd;
    } else {
        console_fd = STDERR_FILENO;
    }
    host_serial_set_sink(HostSerialPortCount - 1, console_sink, nullptr);
    return true;
}

void host_serial_console_colours_on_terminal_only() {
    std::lock_guard lock(colour_filter.mutex);
    colour_filter.plain = !isatty(console_fd);
}
