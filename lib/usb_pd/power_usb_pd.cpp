// USB Power Delivery sink over UCPD1. Protocol decisions run on the thread
// that serves the sink's queue (the power service); the interrupt only moves
// status, re-arms DMA, acknowledges and posts.
#include "power_usb_pd_internal.h"

#include "rova_hal/rova_hal_bus.h"
#include "rova_hal/rova_hal_dma.h"
#include "rova_hal/rova_hal_gpio.h"
#include "rova_hal/rova_hal_interrupt.h"
#include "rova_hal/rova_hal_resources.h"
#include "rova_hal/rova_hal_ucpd.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstring>

#define TAG "UsbPD"

namespace {

constexpr uint32_t QueueLength = 16;
constexpr uint32_t CcPollPeriodMs = 500;
constexpr uint32_t PpsKeepAliveMs = 10000;
// A keep-alive that finds the queue full tries again this much later.
constexpr uint32_t PpsKeepAliveRetryMs = 100;
// The voltage reported while nothing is negotiated, and the first one requested from a source.
constexpr uint32_t SafeVoltageMv = 5000;
// Upper bound for the current of every stored offer. Since a request must fit within an offer, it
// also bounds what is requested.
constexpr uint32_t CurrentLimitMa = 3000;
constexpr uint8_t RevisionPd30 = 2;

// Enabled while a line is attached and masked by receiver_off. Type-C events and hard reset
// detection are not among them, so a replug is still noticed while the receiver is off.
constexpr uint32_t ReceiveInterrupts = UCPD_SR_RXORDDET | UCPD_SR_RXMSGEND | UCPD_SR_TXMSGSENT | UCPD_SR_TXMSGDISC;

// Control and data messages number their types separately: 1 is a GoodCRC without objects, but
// source capabilities with them. The object count must be looked at before the type.
enum : uint8_t {
    CtrlGoodCrc = 1,
    CtrlAccept = 3,
    CtrlReject = 4,
    CtrlPsRdy = 6,
    CtrlGetSinkCap = 8,
    CtrlNotSupported = 16,
};
enum : uint8_t {
    DataSourceCapabilities = 1,
    DataRequest = 2,
    DataSinkCapabilities = 4,
};

constexpr std::array<uint32_t, 2> SinkCapabilities = {0x0401912C, 0x0402D12C};

// Splits the 16-bit message header. For example, 0x11A1 is type 1 from a source that is DFP, with
// revision field 2, message ID 0 and one object.
struct Header {
    uint16_t raw;
    uint8_t type() const {
        return raw & 0x1F;
    }
    bool data_role_dfp() const {
        return raw & (1u << 5);
    }
    uint8_t revision() const {
        return (raw >> 6) & 3;
    }
    bool power_role_source() const {
        return raw & (1u << 8);
    }
    uint8_t message_id() const {
        return (raw >> 9) & 7;
    }
    uint8_t object_count() const {
        return (raw >> 12) & 7;
    }
    bool extended() const {
        return raw & (1u << 15);
    }
};

// The header arrives low byte first. The caller must provide at least two readable bytes.
Header header_of(const uint8_t* data) {
    return Header{uint16_t(data[0] | data[1] << 8)};
}

uint16_t sink_header(uint8_t type, uint8_t objects, uint8_t revision, uint8_t message_id) {
    // Port power role Sink and data role UFP are both 0.
    return uint16_t(type | (revision & 3) << 6 | (message_id & 7) << 9 | (objects & 7) << 12);
}

bool from_source_dfp(Header h) {
    return h.power_role_source() && h.data_role_dfp();
}

bool needs_good_crc(uint8_t ord_set, Header h) {
    if(ord_set != UCPD_RX_ORDSET_SOP || !from_source_dfp(h)) return false;
    // Type 1 without objects is itself a GoodCRC and must not be acknowledged in turn. Types
    // outside these ranges are still queued, just not acknowledged.
    if(h.object_count() == 0) return h.type() >= 2 && h.type() <= 24;
    return (h.type() >= 1 && h.type() <= 12) || h.type() == 15;
}

// Thread-side changes of CR must not interleave with the handler's.
void cr_modify(uint32_t set, uint32_t clear) {
    __RovaCriticalInfo critical = __rova_critical_enter();
    // The clear mask is applied before the set mask, so a bit in both ends up set.
    rova_hal_ucpd_write(RovaHalUcpdRegCr, (rova_hal_ucpd_read(RovaHalUcpdRegCr) & ~clear) | set);
    __rova_critical_exit(critical);
}

void imr_modify(uint32_t set, uint32_t clear) {
    __RovaCriticalInfo critical = __rova_critical_enter();
    rova_hal_ucpd_write(RovaHalUcpdRegImr, (rova_hal_ucpd_read(RovaHalUcpdRegImr) & ~clear) | set);
    __rova_critical_exit(critical);
}

// Maps the voltage level seen on the CC line to the current the source offers without negotiation;
// any level other than 2 and 3 counts as the 500 mA default.
uint32_t passive_current_of(uint8_t level) {
    return level == 3 ? 3000 : level == 2 ? 1500 : 500;
}

// Exactly one non-zero state selects its line; none or both select none.
void select_line(uint8_t cc1, uint8_t cc2, uint8_t* line, uint8_t* level) {
    if(cc1 && !cc2) {
        *line = 1;
        *level = cc1;
    } else if(cc2 && !cc1) {
        *line = 2;
        *level = cc2;
    } else {
        *line = 0;
        *level = 0;
    }
}

// Runs the owner's callback on the thread that serves the queue. The callers have released
// cap_mutex by then, so the callback may read the capabilities.
void report_to_power(PowerUsbPd* pd, uint32_t voltage_mv, uint32_t current_ma) {
    pd->update(pd->update_context, voltage_mv, current_ma);
}

// Sending.

void ucpd_transmit(PowerUsbPd* pd, const uint8_t* message, uint8_t length, uint8_t ord_set) {
    // Starts a transmission and returns before it ends. The DMA reads the message while it is
    // being sent, so it must lie in a buffer that outlives the call and stays unchanged until the
    // interrupt reports the end; hence tx_buf and goodcrc_buf in the object.
    rova_check(ord_set == UCPD_RX_ORDSET_SOP);
    rova_hal_ucpd_dma_suspend_reset(pd->tx_dma_ch);
    // The channel and the payload size must be ready before TXSEND is set, since sending starts
    // with that bit. The cast is harmless because this direction only reads the buffer.
    rova_hal_ucpd_dma_start(pd->tx_dma_ch, const_cast<uint8_t*>(message), length);
    rova_hal_ucpd_write(RovaHalUcpdRegTxOrdsetr, UCPD_TX_ORDSET_SOP);
    rova_hal_ucpd_write(RovaHalUcpdRegTxPayszr, length);
    __RovaCriticalInfo critical = __rova_critical_enter();
    rova_hal_ucpd_write(RovaHalUcpdRegCr, rova_hal_ucpd_read(RovaHalUcpdRegCr) | UCPD_CR_TXSEND);
    __rova_critical_exit(critical);
}

void send_message(PowerUsbPd* pd, uint8_t type, const uint32_t* objects, uint8_t count) {
    // Must come before tx_buf is touched, as the DMA may still be reading the previous message
    // from it. The interrupt handler gives the semaphore back when that message was sent or
    // discarded.
    rova_check(rova_semaphore_acquire(pd->tx_idle_sem, RovaWaitForever) == RovaStatusOk);
    // The message ID is used here but not advanced; that happens when the source's GoodCRC
    // arrives.
    const uint16_t header = sink_header(type, count, pd->src_rev_id, pd->tx_msg_id);
    pd->tx_buf[0] = uint8_t(header);
    pd->tx_buf[1] = uint8_t(header >> 8);
    for(uint8_t n = 0; n < count; ++n) {
        // Objects go out low byte first behind the two header bytes, so a single object makes a
        // message of 6 bytes.
        for(uint8_t b = 0; b < 4; ++b)
            pd->tx_buf[2 + 4 * n + b] = uint8_t(objects[n] >> (8 * b));
    }
    pd->tx_len = uint8_t(2 + 4 * count);
    pd->tx_ord_set = UCPD_RX_ORDSET_SOP;
    ucpd_transmit(pd, pd->tx_buf, pd->tx_len, pd->tx_ord_set);
}

void send_not_supported(PowerUsbPd* pd) {
    // NotSupported exists from revision 3.0 on; a source of an older revision is answered with
    // Reject.
    send_message(pd, pd->src_rev_id == RevisionPd30 ? CtrlNotSupported : CtrlReject, nullptr, 0);
}

// Interrupt context.
void send_good_crc(PowerUsbPd* pd, Header received) {
    // Sent even when a transmission holds the semaphore: the source waits
    // only briefly for its acknowledgement.
    (void)rova_semaphore_acquire(pd->tx_idle_sem, 0);
    // Repeats the ID of the received message, by which the source matches the acknowledgement. Our
    // own tx_msg_id is not involved, and the separate buffer leaves a message waiting in tx_buf
    // intact.
    const uint16_t header = sink_header(CtrlGoodCrc, 0, pd->src_rev_id, received.message_id());
    pd->goodcrc_buf[0] = uint8_t(header);
    pd->goodcrc_buf[1] = uint8_t(header >> 8);
    ucpd_transmit(pd, pd->goodcrc_buf, 2, UCPD_RX_ORDSET_SOP);
}

// Receiver and line handling.

void rx_dma_arm(PowerUsbPd* pd) {
    // Restarts reception at the beginning of the buffer. It is needed after every message, because
    // the handler stops the channel at each message end.
    rova_hal_ucpd_dma_suspend_reset(pd->rx_dma_ch);
    rova_hal_ucpd_dma_start(pd->rx_dma_ch, pd->rx_msg.rx_done.data, PD_MESSAGE_DATA_SIZE);
}

void set_passive_caps(PowerUsbPd* pd, uint32_t passive_current) {
    rova_check(rova_mutex_acquire(pd->cap_mutex, RovaWaitForever) == RovaStatusOk);
    pd->caps.cc_line = pd->cc_line;
    pd->caps.passive_mode_current = passive_current;
    // With no offers left, pd_send_request finds nothing to choose and sends nothing until the
    // source advertises again.
    pd->caps.cap_number = 0;
    pd->caps.cap_id_current = 0;
    rova_check(rova_mutex_release(pd->cap_mutex) == RovaStatusOk);
}

void receiver_off(PowerUsbPd* pd) {
    // The receiver is switched off first, so no more bytes come in for a DMA channel that has been
    // stopped.
    cr_modify(0, UCPD_CR_PHYRXEN);
    rova_hal_ucpd_dma_suspend_reset(pd->rx_dma_ch);
    imr_modify(0, ReceiveInterrupts);
}

// Prepares for the line in cc_line, or shuts the receiver down when that is 0. On a line it arms
// the DMA and unmasks the interrupts but leaves PHYRXEN to the caller, so that reception starts
// only when everything is ready. Either way earlier offers are dropped, and 5 V with the passive
// current is reported.
void pd_cc_line_change(PowerUsbPd* pd) {
    uint32_t passive_current = 500;
    if(pd->cc_line) {
        if(pd->cc_line == 1) {
            cr_modify(0, UCPD_CR_PHYCCSEL);
        } else {
            cr_modify(UCPD_CR_PHYCCSEL, 0);
        }
        // A new connection starts counting messages at 0 and assumes revision 3.0 until an
        // acknowledged message shows the source's own.
        pd->tx_msg_id = 0;
        pd->src_rev_id = RevisionPd30;
        rx_dma_arm(pd);
        imr_modify(ReceiveInterrupts, 0);
        passive_current = passive_current_of(pd->cc_line_level);
    } else {
        receiver_off(pd);
    }
    set_passive_caps(pd, passive_current);
    report_to_power(pd, SafeVoltageMv, passive_current);
}

// Gives up negotiating but keeps cc_line. As handle_cc_state ignores an unchanged line, the
// receiver stays off until the cable is unplugged or turned.
void fallback_to_passive(PowerUsbPd* pd) {
    receiver_off(pd);
    const uint32_t passive_current = passive_current_of(pd->cc_line_level);
    set_passive_caps(pd, passive_current);
    report_to_power(pd, SafeVoltageMv, passive_current);
    ROVA_LOG_W(TAG, "Fallback to passive mode");
}

void reset_request(PowerUsbPd* pd) {
    pd->req_voltage = SafeVoltageMv;
    // A current of 0 means as much as the chosen offer allows.
    pd->req_current = 0;
}

// Requests.

void keep_alive_start(PowerUsbPd* pd, uint32_t ms) {
    rova_check(rova_timer_start(pd->pps_keep_alive_timer, ms) == RovaStatusOk);
}

// Picks an offer and sends the request for it; returns false and sends nothing if none fits. A
// fixed offer at exactly this voltage wins over any PPS range, and among several that fit the last
// one is taken. With fixed 9 V at 2 A and PPS 3.3 to 11 V at 3 A, 9000 mV and 2000 mA take the
// fixed offer, but 2500 mA takes the PPS one.
bool pd_send_request(PowerUsbPd* pd, uint32_t voltage, uint32_t current) {
    rova_check(rova_mutex_acquire(pd->cap_mutex, RovaWaitForever) == RovaStatusOk);
    const PowerUsbPdCapabilityEntry* chosen = nullptr;
    for(size_t n = 0; n < pd->caps.cap_number; ++n) {
        const auto& cap = pd->caps.cap[n];
        if(cap.is_fixed && cap.voltage_max == voltage && cap.current_max >= current) chosen = &cap;
    }
    if(!chosen) {
        for(size_t n = 0; n < pd->caps.cap_number; ++n) {
            const auto& cap = pd->caps.cap[n];
            if(!cap.is_fixed && cap.voltage_min <= voltage && voltage <= cap.voltage_max && cap.current_max >= current)
                chosen = &cap;
        }
    }
    if(!chosen) {
        rova_check(rova_mutex_release(pd->cap_mutex) == RovaStatusOk);
        return false;
    }
    // Copied so that the lock can go before sending: send_message may wait for the transmitter,
    // and readers of the capabilities would wait with it.
    const PowerUsbPdCapabilityEntry entry = *chosen;
    rova_check(rova_mutex_release(pd->cap_mutex) == RovaStatusOk);

    // The actual figure is stored in place of 0, so that the later report to the power side names
    // a real current.
    if(current == 0) current = entry.current_max;
    pd->req_voltage = voltage;
    pd->req_current = current;
    pd->req_cap_id = entry.pdo_id;
    const uint32_t position = uint32_t(entry.pdo_id & 0xF) << 28 | 1u << 24 | 1u << 25;
    uint32_t rdo;
    if(entry.is_fixed) {
        ROVA_LOG_D(TAG, "Request fixed cap %u", unsigned(entry.pdo_id));
        // A fixed supply needs no repeated requests. Clearing the flag also makes sure that the
        // next PsRdy is reported as a real change.
        rova_check(rova_timer_stop(pd->pps_keep_alive_timer) == RovaStatusOk);
        pd->pps_keep_alive = false;
        const uint32_t units = (current / 10) & 0x3FF;
        // The current goes into both fields in units of 10 mA. Offer 2 at 2000 mA gives 200 units
        // and the object 0x230320C8.
        rdo = position | units << 10 | units;
        send_message(pd, DataRequest, &rdo, 1);
    } else {
        ROVA_LOG_D(TAG, "Request PPS cap %u", unsigned(entry.pdo_id));
        // Voltage counts in 20 mV and current in 50 mA steps, remainders dropped. Offer 3 at 9000
        // mV and 2500 mA gives 450 and 50, so the object is 0x33038432.
        rdo = position | ((voltage / 20) & 0xFFF) << 9 | ((current / 50) & 0x7F);
        send_message(pd, DataRequest, &rdo, 1);
        // The timer fires once, so each PPS request has to start it anew; the chain ends when a
        // fixed offer is requested or a hard reset comes.
        keep_alive_start(pd, PpsKeepAliveMs);
    }
    return true;
}

void post_request(PowerUsbPd* pd, uint32_t voltage, uint32_t current) {
    // This runs on the thread that serves the queue: waiting for room would
    // wait for itself, so a full queue gets the request at once.
    PdMessage msg{};
    msg.event = PdEventIdRequest;
    msg.request_power = {voltage, current};
    if(rova_message_queue_put(pd->message_queue, &msg, 0) != RovaStatusOk) pd_send_request(pd, voltage, current);
}

// Received messages.

void parse_source_capabilities(PowerUsbPd* pd, const uint8_t* data, uint8_t count) {
    rova_check(rova_mutex_acquire(pd->cap_mutex, RovaWaitForever) == RovaStatusOk);
    pd->caps.cap_number = uint8_t(power_usb_pd_parse_source_capabilities(data, count, pd->caps.cap));
    rova_check(rova_mutex_release(pd->cap_mutex) == RovaStatusOk);
}

void handle_control(PowerUsbPd* pd, Header h) {
    switch(h.type()) {
    case CtrlGoodCrc:
        // Our message has arrived, so the next one gets a new ID; the field has three bits, so 7
        // is followed by 0.
        pd->tx_msg_id = uint8_t((pd->tx_msg_id + 1) % 8);
        break;
    case CtrlAccept:
        rova_check(rova_mutex_acquire(pd->cap_mutex, RovaWaitForever) == RovaStatusOk);
        // The offer becomes the current one only when the source accepts it; until then req_cap_id
        // merely remembers what was asked.
        pd->caps.cap_id_current = pd->req_cap_id;
        rova_check(rova_mutex_release(pd->cap_mutex) == RovaStatusOk);
        break;
    case CtrlPsRdy:
        // This answers a keep-alive, which repeated the request already in force: nothing changed
        // for the power side, so the flag is used up and no report is made.
        if(pd->pps_keep_alive) {
            pd->pps_keep_alive = false;
        } else {
            report_to_power(pd, pd->req_voltage, pd->req_current);
        }
        break;
    case CtrlGetSinkCap:
        send_message(pd, DataSinkCapabilities, SinkCapabilities.data(), uint8_t(SinkCapabilities.size()));
        break;
    default:
        send_not_supported(pd);
        ROVA_LOG_W(TAG, "Unsupported control msg %u", unsigned(h.type()));
        break;
    }
}

void handle_rx_done(PowerUsbPd* pd, const PdMessage& msg) {
    // The message may have been queued before an unplug that has been handled since.
    if(!pd->cc_line) return;
    if(msg.rx_done.ord_set_type != UCPD_RX_ORDSET_SOP) {
        ROVA_LOG_W(TAG, "Unknown Ordered Set type %u", unsigned(msg.rx_done.ord_set_type));
        return;
    }
    const Header h = header_of(msg.rx_done.data);
    if(!from_source_dfp(h)) return;
    // Has to come before the object count is looked at: an extended message may carry a count too,
    // but its type numbers mean something else.
    if(h.extended()) {
        send_not_supported(pd);
        ROVA_LOG_W(TAG, "Unsupported ext msg %u", unsigned(h.type()));
    } else if(h.object_count() > 0) {
        if(h.type() == DataSourceCapabilities) {
            parse_source_capabilities(pd, msg.rx_done.data, h.object_count());
            // Each set of offers is answered with a request for 5 V at the highest current
            // offered. Any other voltage waits for power_usb_pd_request_power.
            post_request(pd, SafeVoltageMv, 0);
        } else {
            send_not_supported(pd);
            ROVA_LOG_W(TAG, "Unsupported data msg %u", unsigned(h.type()));
        }
    } else {
        handle_control(pd, h);
    }
}

void handle_cc_state(PowerUsbPd* pd, uint8_t cc1, uint8_t cc2) {
    uint8_t line, level;
    select_line(cc1, cc2, &line, &level);
    // Repeated events for the same line must not restart a negotiation that is under way.
    if(line == pd->cc_line) return;
    pd->cc_line = line;
    pd->cc_line_level = level;
    ROVA_LOG_D(TAG, "CC change line:%u level:%u", unsigned(line), unsigned(level));
    pd->pps_keep_alive = false;
    pd->hrst_count = 0;
    reset_request(pd);
    pd_cc_line_change(pd);
    // Comes last, once pd_cc_line_change has armed the DMA and unmasked the interrupts, so the
    // first message finds a place to go.
    if(line) cr_modify(UCPD_CR_PHYRXEN, 0);
}

void handle_hard_reset(PowerUsbPd* pd) {
    reset_request(pd);
    pd->pps_keep_alive = false;
    rova_check(rova_timer_stop(pd->pps_keep_alive_timer) == RovaStatusOk);
    rova_check(rova_mutex_acquire(pd->cap_mutex, RovaWaitForever) == RovaStatusOk);
    pd->caps.cap_id_current = 0;
    rova_check(rova_mutex_release(pd->cap_mutex) == RovaStatusOk);
    ROVA_LOG_W(TAG, "HRST");
    // The first two resets leave the source to negotiate again; the third falls back to passive
    // mode. The count starts over when the line changes.
    if(++pd->hrst_count > 2) {
        pd->hrst_count = 0;
        fallback_to_passive(pd);
    }
}

// Interrupt handler.

void ucpd_isr(void* context) {
    auto* pd = static_cast<PowerUsbPd*>(context);
    const uint32_t sr = rova_hal_ucpd_read(RovaHalUcpdRegSr);

    if(sr & (UCPD_SR_TYPECEVT1 | UCPD_SR_TYPECEVT2)) {
        // Cleared before the state is read again, so a change after that read raises a new event
        // instead of being wiped.
        rova_hal_ucpd_write(RovaHalUcpdRegIcr, UCPD_SR_TYPECEVT1 | UCPD_SR_TYPECEVT2);
        const uint32_t now = rova_hal_ucpd_read(RovaHalUcpdRegSr);
        const uint8_t cc1 = (now >> UCPD_SR_TYPEC_VSTATE_CC1_POS) & UCPD_SR_TYPEC_VSTATE_MASK;
        const uint8_t cc2 = (now >> UCPD_SR_TYPEC_VSTATE_CC2_POS) & UCPD_SR_TYPEC_VSTATE_MASK;
        // Turns the Type-C detectors off until the next poll turns them on again, so a bouncing
        // contact can't flood the queue.
        rova_hal_ucpd_set_bits(RovaHalUcpdRegCr, UCPD_CR_CC1TCDIS | UCPD_CR_CC2TCDIS);
        // CC1 sits in the low two bits and CC2 above them: levels 0 and 3 give 12. Comparing the
        // pair drops events that changed nothing.
        const uint8_t pair = uint8_t(cc1 | cc2 << 2);
        if(pair != pd->cc_irq_last) {
            pd->cc_irq_last = pair;
            PdMessage msg{};
            msg.event = PdEventIdCCState;
            msg.cc_state = {cc1, cc2};
            (void)rova_message_queue_put(pd->message_queue, &msg, 0);
        }
    }
    if(sr & UCPD_SR_TXMSGSENT) {
        rova_hal_ucpd_write(RovaHalUcpdRegIcr, UCPD_SR_TXMSGSENT);
        (void)rova_semaphore_release(pd->tx_idle_sem);
    }
    if(sr & UCPD_SR_RXORDDET) {
        rova_hal_ucpd_write(RovaHalUcpdRegIcr, UCPD_SR_RXORDDET);
        // The kind of message is known when it begins; it is kept here until the end of the
        // message is reported.
        pd->rx_irq_ord_set = rova_hal_ucpd_read(RovaHalUcpdRegRxOrdsetr) & UCPD_RX_ORDSET_MASK;
    }
    if(sr & UCPD_SR_RXMSGEND) {
        rova_hal_ucpd_write(RovaHalUcpdRegIcr, UCPD_SR_RXMSGEND);
        // The DMA must have stopped before the buffer is looked at.
        rova_hal_ucpd_dma_suspend_reset(pd->rx_dma_ch);
        const bool overrun = sr & UCPD_SR_RXOVR;
        if(overrun) rova_hal_ucpd_write(RovaHalUcpdRegIcr, UCPD_SR_RXOVR);
        // A message shorter than its header claims, or cut off, would leave
        // bytes of an earlier one in the buffer: refuse it unacknowledged,
        // as a bad CRC, so the source sends it again.
        const uint32_t size = rova_hal_ucpd_read(RovaHalUcpdRegRxPayszr);
        const Header h = header_of(pd->rx_msg.rx_done.data);
        // A header that claims four objects needs 2 + 16 = 18 bytes. Extended messages are exempt
        // from the object count, but still need a complete header and must fit the buffer.
        const bool whole = !overrun && size >= 2 && size <= PD_MESSAGE_DATA_SIZE &&
                           (h.extended() || size >= 2u + 4u * h.object_count());
        if((sr & UCPD_SR_RXERR) || !whole) {
            PdMessage msg{};
            msg.event = PdEventIdRxError;
            (void)rova_message_queue_put(pd->message_queue, &msg, 0);
        } else {
            pd->rx_msg.event = PdEventIdRxDone;
            pd->rx_msg.rx_done.ord_set_type = pd->rx_irq_ord_set;
            const PdMessage copy = pd->rx_msg;
            const bool queued = rova_message_queue_put(pd->message_queue, &copy, 0) == RovaStatusOk;
            // Acknowledged only once it is queued: if the queue is full, the source gets no
            // GoodCRC and sends the message again.
            if(queued && needs_good_crc(pd->rx_irq_ord_set, h)) {
                // Set first, because the GoodCRC header already carries this revision.
                pd->src_rev_id = h.revision();
                send_good_crc(pd, h);
            }
        }
        // Comes after the copy was queued and the header used, since the next message is written
        // into the same buffer.
        rx_dma_arm(pd);
    }
    if(sr & UCPD_SR_RXHRSTDET) {
        rova_hal_ucpd_write(RovaHalUcpdRegIcr, UCPD_SR_RXHRSTDET);
        PdMessage msg{};
        msg.event = PdEventIdHrst;
        (void)rova_message_queue_put(pd->message_queue, &msg, 0);
    }
    if(sr & UCPD_SR_TXMSGDISC) {
        // A discarded message ends its transmission as a sent one does: the
        // next message may go (nothing else would free the transmitter, and
        // the power thread's next send would wait for ever).
        rova_hal_ucpd_write(RovaHalUcpdRegIcr, UCPD_SR_TXMSGDISC);
        (void)rova_semaphore_release(pd->tx_idle_sem);
    }
}

// Set-up.

void dma_init(PowerUsbPd* pd) {
    // Channel 0 is treated as no channel, so getting it stops the program like a failed
    // allocation.
    rova_check(rova_hal_dma_allocate_gpdma_channel(&pd->rx_dma_ch) && pd->rx_dma_ch != 0);
    rova_check(rova_hal_dma_allocate_gpdma_channel(&pd->tx_dma_ch) && pd->tx_dma_ch != 0);
    rova_hal_ucpd_dma_configure(pd->rx_dma_ch, RovaHalUcpdDmaRx);
    rova_hal_ucpd_dma_configure(pd->tx_dma_ch, RovaHalUcpdDmaTx);
}

// Brings up the peripheral step by step. The growing settings are kept in cfgr1 and written whole
// each time, so each write keeps the earlier bits. The handler is installed last, after the first
// Type-C event has been cleared, so it never runs on a half-configured port.
void ucpd_init(PowerUsbPd* pd) {
    rova_hal_gpio_init(&gpio_ucpd_cc1, GpioModeAnalog, GpioPullNo, GpioSpeedLow);
    rova_hal_gpio_init(&gpio_ucpd_cc2, GpioModeAnalog, GpioPullNo, GpioSpeedLow);
    if(!rova_hal_bus_is_enabled(RovaHalBusUCPD1)) rova_hal_bus_enable(RovaHalBusUCPD1);
    if(!rova_hal_bus_is_enabled(RovaHalBusCRC)) rova_hal_bus_enable(RovaHalBusCRC);

    uint32_t cfgr1 = 1u << UCPD_CFGR1_PSC_UCPDCLK_POS | 9u << UCPD_CFGR1_TRANSWIN_POS | 14u << UCPD_CFGR1_IFRGAP_POS |
                     13u << UCPD_CFGR1_HBITCLKDIV_POS;
    rova_hal_ucpd_write(RovaHalUcpdRegCfgr1, cfgr1);
    rova_hal_ucpd_clear_bits(RovaHalUcpdRegCr, UCPD_CR_FRSRXEN);

    dma_init(pd);
    rova_hal_ucpd_write(RovaHalUcpdRegImr, UCPD_SR_TYPECEVT1 | UCPD_SR_TYPECEVT2 | UCPD_SR_RXHRSTDET);
    cfgr1 |= UCPD_CFGR1_RXORDSETEN_SOP | UCPD_CFGR1_RXORDSETEN_HRST;
    rova_hal_ucpd_write(RovaHalUcpdRegCfgr1, cfgr1);

    rova_hal_ucpd_set_dead_battery_disabled(true);
    cfgr1 |= UCPD_CFGR1_UCPDEN;
    rova_hal_ucpd_write(RovaHalUcpdRegCfgr1, cfgr1);

    // Both CC lines are enabled, as the way the plug is turned is not yet known.
    rova_hal_ucpd_write(RovaHalUcpdRegCr,
                        UCPD_CR_CCENABLE_CC1 | UCPD_CR_CCENABLE_CC2 | 1u << UCPD_CR_ANASUBMODE_POS | UCPD_CR_ANAMODE);
    cfgr1 |= UCPD_CFGR1_RXDMAEN | UCPD_CFGR1_TXDMAEN;
    rova_hal_ucpd_write(RovaHalUcpdRegCfgr1, cfgr1);

    // handle_start reads the line states right after this function, so it waits until the
    // detectors have reported for the first time.
    while(!(rova_hal_ucpd_read(RovaHalUcpdRegSr) & (UCPD_SR_TYPECEVT1 | UCPD_SR_TYPECEVT2))) {
    }
    rova_hal_ucpd_write(RovaHalUcpdRegIcr, UCPD_SR_TYPECEVT1 | UCPD_SR_TYPECEVT2);
    rova_hal_interrupt_set_isr_ex(RovaHalInterruptIdUCPD1, RovaHalInterruptPriorityHighest, ucpd_isr, pd);
}

void handle_start(PowerUsbPd* pd) {
    // Starting twice would allocate the DMA channels again, so it stops the program.
    rova_check(!pd->started);
    ucpd_init(pd);
    const uint32_t sr = rova_hal_ucpd_read(RovaHalUcpdRegSr);
    const uint8_t cc1 = (sr >> UCPD_SR_TYPEC_VSTATE_CC1_POS) & UCPD_SR_TYPEC_VSTATE_MASK;
    const uint8_t cc2 = (sr >> UCPD_SR_TYPEC_VSTATE_CC2_POS) & UCPD_SR_TYPEC_VSTATE_MASK;
    // The handler posts only changes: it must compare with what we start
    // from, or an unplug before the first poll would never be seen.
    __RovaCriticalInfo critical = __rova_critical_enter();
    pd->cc_irq_last = uint8_t(cc1 | cc2 << 2);
    __rova_critical_exit(critical);
    select_line(cc1, cc2, &pd->cc_line, &pd->cc_line_level);
    // Must run before the receiver is enabled below, because it arms the DMA.
    pd_cc_line_change(pd);
    if(pd->cc_line) {
        // Ask the source to start its negotiation again, now that we listen.
        cr_modify(UCPD_CR_TXHRST, 0);
        cr_modify(UCPD_CR_PHYRXEN, 0);
    }
    // Leaves the detectors off until the first poll, in the same rhythm as after each Type-C
    // event.
    cr_modify(UCPD_CR_CC1TCDIS | UCPD_CR_CC2TCDIS, 0);
    rova_check(rova_timer_start(pd->cc_poll_timer, CcPollPeriodMs) == RovaStatusOk);
    reset_request(pd);
    pd->started = true;
}

// Kernel timer callbacks: they only post.

void cc_poll_callback(void* context) {
    auto* pd = static_cast<PowerUsbPd*>(context);
    PdMessage msg{};
    msg.event = PdEventIdCCPoll;
    // A full queue skips one poll; the next comes in 500 ms.
    (void)rova_message_queue_put(pd->message_queue, &msg, 0);
}

void pps_keep_alive_callback(void* context) {
    auto* pd = static_cast<PowerUsbPd*>(context);
    PdMessage msg{};
    msg.event = PdEventIdPpsKeepAlive;
    if(rova_message_queue_put(pd->message_queue, &msg, 0) != RovaStatusOk) {
        (void)rova_timer_start(pd->pps_keep_alive_timer, PpsKeepAliveRetryMs);
    }
}

} // namespace

// Must be called on the thread that will serve the queue, as that thread is remembered and treated
// differently by later calls. The caller gets the queue to attach power_usb_pd_msg_handler to; the
// hardware stays untouched until power_usb_pd_start.
PowerUsbPd* power_usb_pd_alloc(RovaMessageQueue** pd_queue, PowerUsbPdUpdateCallback update, void* context) {
    rova_check(pd_queue);
    rova_check(update);
    auto* pd = new PowerUsbPd{};
    pd->update = update;
    pd->update_context = context;
    pd->message_queue = rova_message_queue_alloc(QueueLength, sizeof(PdMessage));
    pd->cc_poll_timer = rova_timer_alloc(cc_poll_callback, RovaTimerTypePeriodic, pd);
    pd->pps_keep_alive_timer = rova_timer_alloc(pps_keep_alive_callback, RovaTimerTypeOnce, pd);
    // Starts out available, so the first message needn't wait for a transmission to end.
    pd->tx_idle_sem = rova_semaphore_alloc(1, 1);
    pd->cap_mutex = rova_mutex_alloc(RovaMutexTypeNormal);
    pd->src_rev_id = RevisionPd30;
    pd->started = false;
    pd->loop_thread = rova_thread_get_current_id();
    *pd_queue = pd->message_queue;
    return pd;
}

void power_usb_pd_start(PowerUsbPd* pd) {
    rova_check(pd);
    PdMessage msg{};
    msg.event = PdEventIdStart;
    if(rova_thread_get_current_id() != pd->loop_thread) {
        rova_check(rova_message_queue_put(pd->message_queue, &msg, RovaWaitForever) == RovaStatusOk);
        return;
    }
    // The queue's own thread cannot wait for room it alone makes.
    if(rova_message_queue_put(pd->message_queue, &msg, 0) != RovaStatusOk) handle_start(pd);
}

// Only asks: the outcome comes through the update callback once the source reports PsRdy. If no
// offer fits, nothing is sent and the callback isn't run. A current of 0 asks for the chosen
// offer's maximum.
void power_usb_pd_request_power(PowerUsbPd* pd, uint32_t voltage_mv, uint32_t current_ma) {
    rova_check(pd);
    PdMessage msg{};
    msg.event = PdEventIdRequest;
    msg.request_power = {voltage_mv, current_ma};
    if(rova_thread_get_current_id() != pd->loop_thread) {
        rova_check(rova_message_queue_put(pd->message_queue, &msg, RovaWaitForever) == RovaStatusOk);
        return;
    }
    if(rova_message_queue_put(pd->message_queue, &msg, 0) != RovaStatusOk) pd_send_request(pd, voltage_mv, current_ma);
}

void power_usb_pd_get_capabilities(PowerUsbPd* pd, PowerUsbPdCapability* caps) {
    rova_check(pd);
    rova_check(caps);
    // The copy is made under the lock, so a caller on another thread can't see offers that are
    // half replaced.
    rova_check(rova_mutex_acquire(pd->cap_mutex, RovaWaitForever) == RovaStatusOk);
    *caps = pd->caps;
    rova_check(rova_mutex_release(pd->cap_mutex) == RovaStatusOk);
}

// Handles one message per call and returns at once when the queue is empty. All protocol decisions
// pass through here, which is why most of the state needs no lock; the capabilities have one
// because other threads read them.
void power_usb_pd_msg_handler(RovaEventLoopObject object, void* context) {
    auto* pd = static_cast<PowerUsbPd*>(context);
    rova_check(pd && object == pd->message_queue);
    PdMessage msg;
    if(rova_message_queue_get(pd->message_queue, &msg, 0) != RovaStatusOk) return;
    switch(msg.event) {
    case PdEventIdCCState:
        handle_cc_state(pd, msg.cc_state.cc1, msg.cc_state.cc2);
        break;
    case PdEventIdRxDone:
        handle_rx_done(pd, msg);
        break;
    case PdEventIdRxError:
        ROVA_LOG_W(TAG, "Rx error");
        break;
    case PdEventIdHrst:
        handle_hard_reset(pd);
        break;
    case PdEventIdCCPoll:
        // Turns the detectors back on after the interrupt handler or handle_start turned them off,
        // so a change since then raises an event.
        cr_modify(0, UCPD_CR_CC1TCDIS | UCPD_CR_CC2TCDIS);
        break;
    case PdEventIdStart:
        handle_start(pd);
        break;
    case PdEventIdRequest:
        pd_send_request(pd, msg.request_power.voltage_mv, msg.request_power.current_ma);
        break;
    case PdEventIdPpsKeepAlive:
        // Set before sending, so that the PsRdy answering this request is recognised as a mere
        // repeat.
        pd->pps_keep_alive = true;
        pd_send_request(pd, pd->req_voltage, pd->req_current);
        break;
    default:
        rova_crash("Unknown PD event");
    }
}

// Writes the usable offers to out and returns how many there are, at most POWER_USB_PD_CAP_MAX.
// data starts at the message header and must hold 2 + 4 * count bytes.
size_t power_usb_pd_parse_source_capabilities(const uint8_t* data, uint8_t count,
                                              PowerUsbPdCapabilityEntry (&out)[POWER_USB_PD_CAP_MAX]) {
    size_t made = 0;
    for(uint8_t n = 0; n < count && made < POWER_USB_PD_CAP_MAX; ++n) {
        const uint8_t* o = data + 2 + 4 * n;
        const uint32_t pdo = uint32_t(o[0]) | uint32_t(o[1]) << 8 | uint32_t(o[2]) << 16 | uint32_t(o[3]) << 24;
        PowerUsbPdCapabilityEntry entry{};
        // The position in the source's own list, counted from 1, since a request must name it.
        // Skipped offers still count: fixed, variable and PPS give the IDs 1 and 3.
        entry.pdo_id = uint8_t(n + 1);
        const uint32_t kind = pdo >> 30;
        // Kind 0 is a fixed supply, and kind 3 with subtype 0 is PPS. Battery, variable and other
        // augmented supplies are skipped.
        if(kind == 0) {
            entry.is_fixed = true;
            // 0x0002D0C8 holds 180 and 200, which makes 9000 mV and 2000 mA. An offer of 5000 mA
            // would be stored as 3000.
            entry.voltage_min = entry.voltage_max = ((pdo >> 10) & 0x3FF) * 50;
            entry.current_max = std::min<uint32_t>((pdo & 0x3FF) * 10, CurrentLimitMa);
        } else if(kind == 3 && ((pdo >> 28) & 3) == 0) {
            entry.is_fixed = false;
            // 0xC0DC213C holds 33, 110 and 60, which makes 3300 to 11000 mV at 3000 mA.
            entry.voltage_min = ((pdo >> 8) & 0xFF) * 100;
            entry.voltage_max = ((pdo >> 17) & 0xFF) * 100;
            entry.current_max = std::min<uint32_t>((pdo & 0x7F) * 50, CurrentLimitMa);
        } else {
            continue;
        }
        out[made++] = entry;
    }
    return made;
}
