// UCPD1 on the host: registers, CC detectors, the receiver and transmitter
// and the wire thread that carries messages between the port and its
// partner.
#include "peripherals/host_ucpd.h"

#include "peripherals/host_dma.h"
#include "peripherals/host_interrupt.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>

namespace {

using Clock = std::chrono::steady_clock;

// These are the status bits that can pend the interrupt and that a write to ICR can clear. The CC
// voltage states also show up in a read of SR but lie outside this mask, since they are levels and
// not events.
constexpr uint32_t EventBits = UCPD_SR_TXMSGDISC | UCPD_SR_TXMSGSENT | UCPD_SR_HRSTSENT | UCPD_SR_RXORDDET |
                               UCPD_SR_RXHRSTDET | UCPD_SR_RXOVR | UCPD_SR_RXMSGEND | UCPD_SR_RXERR |
                               UCPD_SR_TYPECEVT1 | UCPD_SR_TYPECEVT2;
// An interrupt source still raised after this many handler runs is left
// pending: a handler that never clears it must not spin the wire.
constexpr int MaxHandlerRuns = 4;
// Caps only the byte count reported in RX_PAYSZ, not what is copied to memory; the DMA length
// bounds the copy.
constexpr size_t MaxMessageBytes = 262; // the largest payload the port counts

// One DMA channel as the port sees it. `position` is how far the receiver has filled `memory`; it
// runs on from message to message until the channel is started, reset or configured again. The
// memory belongs to the caller and must stay valid while the channel is armed.
struct DmaState {
    bool configured = false;
    RovaHalUcpdDmaDirection direction = RovaHalUcpdDmaRx;
    uint8_t* memory = nullptr;
    size_t length = 0;
    size_t position = 0;
    bool enabled = false;
};

// A transmission frozen at the moment it was asked for, held by value so that queueing it needs no
// heap. An `ord_set` of 0xFF marks an ordered set that the partner is not told about, though the
// port still reports the message as sent.
struct TxJob {
    bool hard_reset;
    uint8_t ord_set;
    uint8_t length;
    std::array<uint8_t, 64> bytes;
};

// All state shared between the register calls and the wire thread, guarded by `mutex`. Partner
// callbacks and the interrupt handler run with the mutex released, because both may call back into
// the functions that take it.
struct Port {
    std::mutex mutex;
    std::array<uint32_t, RovaHalUcpdRegCount> regs{};
    std::array<DmaState, HostDmaChannelCount> dma{};
    bool dead_battery_disabled = false;
    HostUcpdPartner* partner = nullptr;
    std::array<uint8_t, 2> cc{};     // what the partner pulls
    std::array<uint8_t, 2> vstate{}; // what the detectors last saw
    // Whether each line's detector was running at the last look, so that a start can be told from
    // a detector that was already on.
    std::array<bool, 2> detector_active{};
    uint32_t lost = 0;
    // Transmissions and interrupt checks asked for from register writes,
    // which may come from the interrupt handler: fixed storage, no heap.
    std::array<TxJob, 8> tx_ring{};
    // Index of the oldest job; the next free slot is (tx_head + tx_count) modulo 8. With a head of
    // 6 and 3 jobs queued, the new one goes to slot 1.
    size_t tx_head = 0;
    size_t tx_count = 0;
    bool interrupt_check = false;
};

Port& port() {
    static Port& instance = *new Port; // the wire may still run at exit
    return instance;
}

void port_work();

// A single thread that runs queued port work and timed tasks one at a time, so that messages,
// partner callbacks and interrupt deliveries from here never overlap. The lock order is the port's
// mutex first, then this one: kick() is called with the port locked, so run() must drop mutex_
// before it does any work.
class Wire {
  public:
    // Thread context: starting the thread allocates.
    void ensure_started() {
        std::lock_guard lock(mutex_);
        start_locked();
    }

    // Interrupt context too: allocates nothing. The port has work queued.
    void kick() {
        std::lock_guard lock(mutex_);
        kicked_ = true;
        changed_.notify_all();
    }

    // Tasks are ordered by due time and then by sequence number, so two that fall due at the same
    // instant run in the order they were posted.
    void post(uint32_t delay_ms, std::function<void()> work) {
        std::lock_guard lock(mutex_);
        start_locked();
        tasks_.emplace(std::make_tuple(Clock::now() + std::chrono::milliseconds(delay_ms), next_seq_++),
                       std::move(work));
        changed_.notify_all();
    }

    // Returns once nothing is running or kicked and no task is due within the horizon. With a
    // horizon of 50 ms, a task 200 ms away does not hold the caller, while one 30 ms away has to
    // run first. Not to be called from work on the wire, which counts as busy until it returns.
    void wait_idle(uint32_t horizon_ms) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] {
            if(busy_ || kicked_) return false;
            if(tasks_.empty()) return true;
            return std::get<0>(tasks_.begin()->first) > Clock::now() + std::chrono::milliseconds(horizon_ms);
        });
    }

    // Drops the tasks not yet begun and waits for the one in progress. Work on the wire must not
    // call this, as it would wait for itself. A pending kick is left in place.
    void clear() {
        std::unique_lock lock(mutex_);
        tasks_.clear();
        changed_.wait(lock, [&] { return !busy_; });
    }

  private:
    void start_locked() {
        if(started_) return;
        started_ = true;
        // The thread is detached and loops for good, which is why wire() allocates its instance
        // and never destroys it.
        std::thread([this] { run(); }).detach();
    }

    void run() {
        std::unique_lock lock(mutex_);
        for(;;) {
            // Port work goes ahead of tasks that are already due, so a queued reply or interrupt
            // check is dealt with before the next message arrives.
            if(kicked_) {
                // Cleared before the lock is dropped: a kick that comes during port_work() sets it
                // again and earns another pass.
                kicked_ = false;
                busy_ = true;
                lock.unlock();
                port_work();
                lock.lock();
                busy_ = false;
                changed_.notify_all();
                continue;
            }
            if(tasks_.empty()) {
                changed_.wait(lock);
                continue;
            }
            auto due = std::get<0>(tasks_.begin()->first);
            if(due > Clock::now()) {
                // Wakes early when a kick or a new task arrives, and the loop then looks at the
                // queue afresh, since the new task may be due sooner.
                changed_.wait_until(lock, due);
                continue;
            }
            // Taken out of the map before the lock is released, because the work may itself post
            // tasks.
            auto work = std::move(tasks_.begin()->second);
            tasks_.erase(tasks_.begin());
            busy_ = true;
            lock.unlock();
            work();
            lock.lock();
            busy_ = false;
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::tuple<Clock::time_point, uint64_t>, std::function<void()>> tasks_;
    uint64_t next_seq_ = 0;
    bool started_ = false;
    bool busy_ = false;
    bool kicked_ = false;
};

Wire& wire() {
    static Wire& instance = *new Wire;
    return instance;
}

bool enabled(const Port& p) {
    return p.regs[RovaHalUcpdRegCfgr1] & UCPD_CFGR1_UCPDEN;
}

bool receiving(const Port& p) {
    return enabled(p) && (p.regs[RovaHalUcpdRegCr] & UCPD_CR_PHYRXEN);
}

// Returns the lowest-numbered channel that is configured, started and has memory for this
// direction, or null. The pointer leads into the port, so it is good only while the lock is held.
DmaState* armed_channel(Port& p, RovaHalUcpdDmaDirection direction) {
    for(auto& ch : p.dma) {
        if(ch.configured && ch.enabled && ch.direction == direction && ch.memory) return &ch;
    }
    return nullptr;
}

// Runs on the wire: UCPD1's handler while one of its unmasked events stands.
void deliver_interrupt() {
    for(int run = 0; run < MaxHandlerRuns; ++run) {
        // Status and mask are read again before each run, since the handler changes them through
        // the register calls. The lock is dropped before the raise for the same reason: the
        // handler's own accesses need it.
        uint32_t pending;
        {
            std::lock_guard lock(port().mutex);
            pending = port().regs[RovaHalUcpdRegSr] & port().regs[RovaHalUcpdRegImr] & EventBits;
        }
        if(!pending || !host_interrupt_raise(RovaHalInterruptIdUCPD1)) return;
    }
}

// Called with the lock held.
void schedule_interrupt() {
    // The handler cannot run from here, as the caller holds the port's mutex and the handler would
    // block on it. The flag leaves the check to port_work().
    port().interrupt_check = true;
    wire().kick();
}

// Called with the lock held.
void queue_tx(const TxJob& job) {
    Port& p = port();
    if(p.tx_count == p.tx_ring.size()) {
        // No interrupt check needs asking for: a full ring means port_work() still has jobs to
        // finish, and it delivers pending events after each one.
        p.regs[RovaHalUcpdRegSr] |= UCPD_SR_TXMSGDISC;
    } else {
        p.tx_ring[(p.tx_head + p.tx_count++) % p.tx_ring.size()] = job;
    }
    wire().kick();
}

// Called with the lock held: detectors started or the partner's pull-ups
// changed raise a Type-C event on that line.
bool update_detectors(Port& p) {
    const uint32_t cr = p.regs[RovaHalUcpdRegCr];
    constexpr std::array<uint32_t, 2> enable = {UCPD_CR_CCENABLE_CC1, UCPD_CR_CCENABLE_CC2};
    constexpr std::array<uint32_t, 2> disable = {UCPD_CR_CC1TCDIS, UCPD_CR_CC2TCDIS};
    constexpr std::array<uint32_t, 2> event = {UCPD_SR_TYPECEVT1, UCPD_SR_TYPECEVT2};
    bool raised = false;
    for(size_t line = 0; line < 2; ++line) {
        const bool active = enabled(p) && (cr & enable[line]) && !(cr & disable[line]);
        // A detector that has just started reports its line even when the level is unchanged, so
        // firmware that enables detection after the partner attached still gets an event.
        const bool started = active && !p.detector_active[line];
        p.detector_active[line] = active;
        // An inactive detector keeps the level it last saw, and a change made meanwhile is
        // reported when it starts again.
        if(!active) continue;
        if(started || p.vstate[line] != p.cc[line]) {
            p.vstate[line] = p.cc[line];
            p.regs[RovaHalUcpdRegSr] |= event[line];
            raised = true;
        }
    }
    return raised;
}

// Called with the lock held.
void start_transmit(Port& p) {
    DmaState* ch = armed_channel(p, RovaHalUcpdDmaTx);
    if(!enabled(p) || !(p.regs[RovaHalUcpdRegCfgr1] & UCPD_CFGR1_TXDMAEN) || !ch) {
        p.regs[RovaHalUcpdRegSr] |= UCPD_SR_TXMSGDISC;
        schedule_interrupt();
        return;
    }
    // The bytes leave as the DMA reads them: take them now, so a later
    // rewrite of the buffer cannot change a message already sent.
    TxJob job{};
    // The smallest of the programmed payload size, the DMA block and the job's 64 bytes. A size of
    // 100 with a block of 80 sends 64, so the cast to uint8_t loses nothing.
    job.length = uint8_t(std::min<size_t>({p.regs[RovaHalUcpdRegTxPayszr], ch->length, job.bytes.size()}));
    std::memcpy(job.bytes.data(), ch->memory, job.length);
    // The partner is given the receive-side code for SOP, as the transmit register holds the raw
    // ordered set; any other set becomes 0xFF.
    job.ord_set = p.regs[RovaHalUcpdRegTxOrdsetr] == UCPD_TX_ORDSET_SOP ? UCPD_RX_ORDSET_SOP : 0xFF;
    queue_tx(job);
}

// On the wire: what register writes asked for.
void port_work() {
    for(;;) {
        TxJob job;
        HostUcpdPartner* partner;
        {
            std::lock_guard lock(port().mutex);
            Port& p = port();
            if(p.tx_count == 0) break;
            // The job and the partner pointer are copied out so that the callback runs without the
            // lock and the partner can answer through the public functions. The partner must
            // therefore outlive any callback in progress, even after another has been attached.
            job = p.tx_ring[p.tx_head];
            p.tx_head = (p.tx_head + 1) % p.tx_ring.size();
            --p.tx_count;
            partner = p.partner;
        }
        if(partner && job.hard_reset) partner->on_sink_hard_reset();
        if(partner && !job.hard_reset && job.ord_set != 0xFF) {
            partner->on_sink_message(job.ord_set, std::span(job.bytes.data(), job.length));
        }
        {
            std::lock_guard lock(port().mutex);
            // Reported as sent with or without a partner attached, and only after the partner's
            // callback has returned.
            port().regs[RovaHalUcpdRegSr] |= job.hard_reset ? UCPD_SR_HRSTSENT : UCPD_SR_TXMSGSENT;
        }
        deliver_interrupt();
    }
    // Looked at once the ring is empty, for events that no transmission caused, such as a newly
    // unmasked one. The flag is cleared before delivery so that a request made by the handler
    // survives for the next pass.
    bool check;
    {
        std::lock_guard lock(port().mutex);
        check = port().interrupt_check;
        port().interrupt_check = false;
    }
    if(check) deliver_interrupt();
}

// On the wire: the receiver takes one message.
void receive(uint8_t ord_set, const std::vector<uint8_t>& bytes, bool crc_error) {
    {
        std::lock_guard lock(port().mutex);
        Port& p = port();
        // `ord_set` is masked to 0..7 by the sender, which keeps the shift within the eight enable
        // bits from RXORDSETEN_POS upwards.
        const uint32_t wanted = 1u << (UCPD_CFGR1_RXORDSETEN_POS + ord_set);
        if(!receiving(p) || !(p.regs[RovaHalUcpdRegCfgr1] & wanted)) {
            ++p.lost;
            return;
        }
        p.regs[RovaHalUcpdRegRxOrdsetr] = ord_set;
        p.regs[RovaHalUcpdRegSr] |= UCPD_SR_RXORDDET;
    }
    deliver_interrupt();
    {
        // The handler has just run for RXORDDET and may have started or changed the DMA channel,
        // so the channel is looked up only now.
        std::lock_guard lock(port().mutex);
        Port& p = port();
        DmaState* ch =
            (p.regs[RovaHalUcpdRegCfgr1] & UCPD_CFGR1_RXDMAEN) ? armed_channel(p, RovaHalUcpdDmaRx) : nullptr;
        size_t stored = 0;
        if(ch) {
            // Only what fits in the rest of the buffer is stored. With a length of 30 and a
            // position of 20, a 14-byte message stores 10 bytes and raises RXOVR, while RX_PAYSZ
            // still reads 14. Without an armed channel nothing is stored, which counts as lost and
            // overruns too unless the message is empty.
            stored = std::min(bytes.size(), ch->length - ch->position);
            std::memcpy(ch->memory + ch->position, bytes.data(), stored);
            ch->position += stored;
        } else {
            ++p.lost;
        }
        if(stored < bytes.size()) p.regs[RovaHalUcpdRegSr] |= UCPD_SR_RXOVR;
        p.regs[RovaHalUcpdRegRxPayszr] = uint32_t(std::min(bytes.size(), MaxMessageBytes));
        p.regs[RovaHalUcpdRegSr] |= UCPD_SR_RXMSGEND | (crc_error ? UCPD_SR_RXERR : 0);
    }
    deliver_interrupt();
}

} // namespace

uint32_t host_ucpd_read(RovaHalUcpdReg reg) {
    std::lock_guard lock(port().mutex);
    Port& p = port();
    if(reg >= RovaHalUcpdRegCount) return 0;
    if(reg == RovaHalUcpdRegSr) {
        // The detector levels are merged in on reading and never stored in SR, so clearing events
        // through ICR cannot disturb them.
        return p.regs[reg] | uint32_t(p.vstate[0]) << UCPD_SR_TYPEC_VSTATE_CC1_POS |
               uint32_t(p.vstate[1]) << UCPD_SR_TYPEC_VSTATE_CC2_POS;
    }
    return p.regs[reg];
}

void host_ucpd_write(RovaHalUcpdReg reg, uint32_t value) {
    std::lock_guard lock(port().mutex);
    Port& p = port();
    bool interrupt = false;
    switch(reg) {
    case RovaHalUcpdRegSr:
    case RovaHalUcpdRegRxOrdsetr:
    case RovaHalUcpdRegRxPayszr:
    case RovaHalUcpdRegCount:
        return; // read-only
    case RovaHalUcpdRegIcr:
        // RXERR describes the message that RXMSGEND ended and goes with it.
        if(value & UCPD_SR_RXMSGEND) value |= UCPD_SR_RXERR;
        p.regs[RovaHalUcpdRegSr] &= ~(value & EventBits);
        return;
    case RovaHalUcpdRegImr:
        p.regs[reg] = value;
        // An event already standing in SR must reach the handler as soon as it is unmasked, so
        // every write here asks for a check.
        interrupt = true;
        break;
    case RovaHalUcpdRegCr:
        // The two send bits are commands: they act once below and read back as 0. When both are
        // written, the hard reset is queued ahead of the message.
        p.regs[reg] = value & ~(UCPD_CR_TXSEND | UCPD_CR_TXHRST);
        if(value & UCPD_CR_TXHRST && enabled(p)) queue_tx(TxJob{true, 0, 0, {}});
        if(value & UCPD_CR_TXSEND) start_transmit(p);
        interrupt = update_detectors(p);
        break;
    case RovaHalUcpdRegCfgr1:
        p.regs[reg] = value;
        // This register holds UCPDEN, so a write may switch both detectors on or off.
        interrupt = update_detectors(p);
        break;
    default:
        p.regs[reg] = value;
        break;
    }
    if(interrupt) schedule_interrupt();
}

void host_ucpd_set_dead_battery_disabled(bool disabled) {
    std::lock_guard lock(port().mutex);
    port().dead_battery_disabled = disabled;
}

bool host_ucpd_dead_battery_disabled() {
    std::lock_guard lock(port().mutex);
    return port().dead_battery_disabled;
}

void host_ucpd_dma_configure(uint32_t channel, RovaHalUcpdDmaDirection direction) {
    if(channel >= HostDmaChannelCount) return;
    wire().ensure_started();
    std::lock_guard lock(port().mutex);
    // Configuring forgets any earlier transfer; the channel stays disarmed until it is started.
    port().dma[channel] = DmaState{true, direction, nullptr, 0, 0, false};
}

void host_ucpd_dma_suspend_reset(uint32_t channel) {
    if(channel >= HostDmaChannelCount) return;
    std::lock_guard lock(port().mutex);
    DmaState& ch = port().dma[channel];
    ch.enabled = false;
    ch.memory = nullptr;
    ch.length = 0;
    ch.position = 0;
    host_dma_channels[channel].enabled = false;
}

void host_ucpd_dma_start(uint32_t channel, void* memory, size_t length) {
    if(channel >= HostDmaChannelCount) return;
    std::lock_guard lock(port().mutex);
    DmaState& ch = port().dma[channel];
    ch.memory = static_cast<uint8_t*>(memory);
    ch.length = length;
    ch.position = 0;
    // Starting a channel that was never configured records the buffer but leaves it disarmed, so
    // neither direction will use it.
    ch.enabled = ch.configured;
    host_dma_channels[channel].block_size = uint32_t(length);
    host_dma_channels[channel].enabled = ch.enabled;
}

// Passing a null partner is allowed: messages are then reported as sent without going anywhere.
// The port keeps the pointer without owning it.
void host_ucpd_attach(HostUcpdPartner* partner, uint8_t cc1_state, uint8_t cc2_state) {
    wire().ensure_started();
    bool interrupt;
    {
        std::lock_guard lock(port().mutex);
        Port& p = port();
        p.partner = partner;
        p.cc = {uint8_t(cc1_state & UCPD_SR_TYPEC_VSTATE_MASK), uint8_t(cc2_state & UCPD_SR_TYPEC_VSTATE_MASK)};
        interrupt = update_detectors(p);
        if(interrupt) schedule_interrupt();
    }
}

// Returns at once; the message is received on the wire thread, and whether the receiver is ready
// is judged then, not now.
void host_ucpd_send_to_sink(uint8_t ord_set, std::vector<uint8_t> bytes, bool crc_error) {
    wire().post(0, [ord_set, bytes = std::move(bytes), crc_error] { receive(ord_set & 7, bytes, crc_error); });
}

void host_ucpd_send_hard_reset_to_sink() {
    wire().post(0, [] {
        {
            std::lock_guard lock(port().mutex);
            Port& p = port();
            if(!receiving(p) || !(p.regs[RovaHalUcpdRegCfgr1] & UCPD_CFGR1_RXORDSETEN_HRST)) {
                ++p.lost;
                return;
            }
            p.regs[RovaHalUcpdRegSr] |= UCPD_SR_RXHRSTDET;
        }
        deliver_interrupt();
    });
}

void host_ucpd_run_later(uint32_t delay_ms, std::function<void()> work) {
    wire().post(delay_ms, std::move(work));
}

void host_ucpd_wait_idle(uint32_t horizon_ms) {
    wire().wait_idle(horizon_ms);
}

void host_ucpd_reset() {
    // Comes before the port is locked: work in progress may need that lock to finish, and waiting
    // for it with the lock held would never end.
    wire().clear();
    std::lock_guard lock(port().mutex);
    Port& p = port();
    p.regs = {};
    p.dma = {};
    p.dead_battery_disabled = false;
    p.partner = nullptr;
    p.cc = {};
    p.vstate = {};
    p.detector_active = {};
    p.lost = 0;
    p.tx_head = 0;
    p.tx_count = 0;
    p.interrupt_check = false;
}

uint32_t host_ucpd_lost_messages() {
    std::lock_guard lock(port().mutex);
    return port().lost;
}
