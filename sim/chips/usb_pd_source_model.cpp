// The charger at the other end of the USB-C cable.
#include "chips/usb_pd_source_model.h"

#include <algorithm>
#include <utility>

namespace {

// Plays the source side of USB Power Delivery towards the sink's UCPD port. Plugging in starts
// repeated capabilities messages, which stop at the sink's matching GoodCRC; an acceptable Request
// is answered with Accept, and a delayed step then records the contract, reports the new voltage
// and sends PS_RDY. Delayed steps carry the generation they were scheduled in and do nothing once
// plugging, unplugging or a hard reset has moved it on. The message counters, contract and
// generation are shared under mutex_, which the header, send_message and answer_request helpers
// expect their caller to hold.
constexpr uint8_t CtrlGoodCrc = 1;
constexpr uint8_t CtrlAccept = 3;
constexpr uint8_t CtrlReject = 4;
constexpr uint8_t CtrlPsRdy = 6;
constexpr uint8_t CtrlGetSourceCap = 7;
constexpr uint8_t CtrlNotSupported = 16;
// Data and control messages number their types separately and the object count tells them apart:
// type 1 without objects is GoodCRC, with objects it is Source_Capabilities.
constexpr uint8_t DataSourceCapabilities = 1;
constexpr uint8_t DataRequest = 2;

// Shortened from the standard's timings: the sink does not time them.
constexpr uint32_t FirstCapabilitiesDelayMs = 20;
constexpr uint32_t CapabilitiesRetryMs = 150;
// Attempts run from 0 to 49, so without an answer the last one is due about 20 + 49 * 150 = 7370
// ms after plugging in.
constexpr uint32_t CapabilitiesAttempts = 50;
constexpr uint32_t SupplyTransitionMs = 5;
constexpr uint32_t SafeVoltageMv = 5000;

// Objects are little-endian and follow the 2-byte header, so object 1 starts at byte 2 + 4 * 1 =
// 6. The caller checks the length first.
uint32_t read_object(std::span<const uint8_t> bytes, size_t n) {
    const size_t at = 2 + 4 * n;
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
           uint32_t(bytes[at + 3]) << 24;
}

} // namespace

// Voltage counts in 50 mV and current in 10 mA steps, rounded down; the top two bits stay 0 for a
// fixed supply. 9000 mV at 3000 mA gives 180 << 10 | 300 = 0x2D12C.
uint32_t UsbPdSourceModel::fixed_pdo(uint32_t voltage_mv, uint32_t current_ma) {
    return ((voltage_mv / 50) & 0x3FF) << 10 | ((current_ma / 10) & 0x3FF);
}

// Type 3 in the top bits with bits 28 and 29 left 0 marks PPS, which answer_request tests for.
// Voltages count in 100 mV and current in 50 mA steps: 3300 to 11000 mV at 3000 mA gives fields
// 33, 110 and 60.
uint32_t UsbPdSourceModel::pps_pdo(uint32_t min_mv, uint32_t max_mv, uint32_t current_ma) {
    return 3u << 30 | ((max_mv / 100) & 0xFF) << 17 | ((min_mv / 100) & 0xFF) << 8 | ((current_ma / 50) & 0x7F);
}

uint32_t UsbPdSourceModel::variable_pdo(uint32_t min_mv, uint32_t max_mv, uint32_t current_ma) {
    return 2u << 30 | ((max_mv / 50) & 0x3FF) << 20 | ((min_mv / 50) & 0x3FF) << 10 | ((current_ma / 10) & 0x3FF);
}

// Same layout as the variable supply, but the low field is power in 250 mW steps: 45000 mW becomes
// 180.
uint32_t UsbPdSourceModel::battery_pdo(uint32_t min_mv, uint32_t max_mv, uint32_t power_mw) {
    return 1u << 30 | ((max_mv / 50) & 0x3FF) << 20 | ((min_mv / 50) & 0x3FF) << 10 | ((power_mw / 250) & 0x3FF);
}

void UsbPdSourceModel::plug(const UsbPdSourceConfig& config) {
    std::lock_guard lock(mutex_);
    config_ = config;
    plugged_ = true;
    // Anything still queued from an earlier plug sees a different generation and drops out.
    const uint32_t generation = ++generation_;
    tx_message_id_ = 0;
    // Message IDs run from 0 to 7, so -1 matches none and the first message is never taken for a
    // repeat.
    last_rx_message_id_ = -1;
    contract_ = {};
    const uint8_t state = uint8_t(config.advertised);
    // The advertised state goes on the one CC line the plug's orientation selects; the other reads
    // 0. The log of received messages and the counters carry on across plugs.
    host_ucpd_attach(this, config.cc_line == 1 ? state : 0, config.cc_line == 2 ? state : 0);
    if(config.speaks_pd) {
        caps_pending_ = true;
        host_ucpd_run_later(FirstCapabilitiesDelayMs, [this, generation] { send_capabilities(generation, 0); });
    }
}

void UsbPdSourceModel::unplug() {
    std::lock_guard lock(mutex_);
    const bool was_plugged = plugged_;
    plugged_ = false;
    ++generation_;
    caps_pending_ = false;
    contract_ = {};
    // A charger that is not in the port leaves whatever is.
    if(was_plugged) host_ucpd_attach(nullptr, 0, 0);
}

// The type sits in the low bits, the revision in bits 6 and 7, the MessageID in bits 9 to 11 and
// the object count in bits 12 to 14. Type 1 with one object, revision 2 and ID 0 gives 0x11A1.
uint16_t UsbPdSourceModel::header(uint8_t type, uint8_t objects) {
    // Port power role Source (bit 8) and data role DFP (bit 5).
    return uint16_t(type | 1u << 5 | (config_.revision & 3) << 6 | 1u << 8 | (tx_message_id_ & 7) << 9 |
                    (objects & 7) << 12);
}

void UsbPdSourceModel::send_message(uint8_t type, std::span<const uint32_t> objects) {
    const uint16_t h = header(type, uint8_t(objects.size()));
    std::vector<uint8_t> bytes = {uint8_t(h), uint8_t(h >> 8)};
    for(uint32_t object : objects) {
        for(int b = 0; b < 4; ++b)
            bytes.push_back(uint8_t(object >> (8 * b)));
    }
    // The ID is used up by building the header, so the counter steps only now and wraps from 7 to
    // 0.
    tx_message_id_ = uint8_t((tx_message_id_ + 1) & 7);
    host_ucpd_send_to_sink(UCPD_RX_ORDSET_SOP, std::move(bytes));
}

// Takes mutex_ itself, so code already holding the lock schedules it instead of calling it.
void UsbPdSourceModel::send_capabilities(uint32_t generation, uint32_t attempt) {
    std::lock_guard lock(mutex_);
    if(generation != generation_ || !plugged_ || !caps_pending_) return;
    // Must be noted before send_message steps the counter: the sink's GoodCRC is compared with it.
    // Each retry has a new ID, so only an answer to the latest one counts.
    caps_message_id_ = tx_message_id_;
    // The header's count field has three bits, so at most 7 objects fit in a message.
    const size_t count = std::min<size_t>(config_.pdos.size(), 7);
    send_message(DataSourceCapabilities, std::span(config_.pdos.data(), count));
    if(attempt + 1 < CapabilitiesAttempts) {
        host_ucpd_run_later(CapabilitiesRetryMs,
                            [this, generation, attempt] { send_capabilities(generation, attempt + 1); });
    }
}

void UsbPdSourceModel::send_control(uint8_t type) {
    std::lock_guard lock(mutex_);
    send_message(type, {});
}

// Sends the bytes as given, without a header of its own and without stepping the MessageID
// counter.
void UsbPdSourceModel::send_raw(std::vector<uint8_t> bytes, bool crc_error) {
    host_ucpd_send_to_sink(UCPD_RX_ORDSET_SOP, std::move(bytes), crc_error);
}

void UsbPdSourceModel::send_hard_reset() {
    std::lock_guard lock(mutex_);
    const uint32_t generation = ++generation_;
    tx_message_id_ = 0;
    last_rx_message_id_ = -1;
    // Read before the contract is cleared, since the voltage falls back to 5 V only if one was in
    // force.
    const bool had_contract = contract_.valid;
    contract_ = {};
    if(had_contract && plugged_ && vbus_handler_) vbus_handler_(SafeVoltageMv);
    host_ucpd_send_hard_reset_to_sink();
    if(plugged_ && config_.speaks_pd) {
        caps_pending_ = true;
        host_ucpd_run_later(FirstCapabilitiesDelayMs, [this, generation] { send_capabilities(generation, 0); });
    }
}

void UsbPdSourceModel::answer_request(uint32_t rdo) {
    // The object position is in bits 28 to 31 and counts from 1, so 0 is rejected, as is a
    // position beyond the supplies advertised.
    const size_t position = rdo >> 28;
    bool ok = !config_.reject_requests && position >= 1 && position <= std::min<size_t>(config_.pdos.size(), 7);
    UsbPdContract offer{true, uint8_t(position), 0, 0, rdo};
    if(ok) {
        const uint32_t pdo = config_.pdos[position - 1];
        if(pdo >> 30 == 0) {
            // For a fixed supply the voltage comes from the advertised object and only the current
            // from the request: 300 in bits 10 to 19 asks for 3000 mA and passes if the object
            // offers at least that.
            offer.voltage_mv = ((pdo >> 10) & 0x3FF) * 50;
            offer.current_ma = ((rdo >> 10) & 0x3FF) * 10;
            ok = offer.current_ma <= (pdo & 0x3FF) * 10;
        } else if(pdo >> 30 == 3 && ((pdo >> 28) & 3) == 0) {
            // For PPS the sink picks the voltage too, in 20 mV steps: 450 asks for 9000 mV, which
            // lies within a 3300 to 11000 mV supply.
            offer.voltage_mv = ((rdo >> 9) & 0xFFF) * 20;
            offer.current_ma = (rdo & 0x7F) * 50;
            ok = offer.voltage_mv >= ((pdo >> 8) & 0xFF) * 100 && offer.voltage_mv <= ((pdo >> 17) & 0xFF) * 100 &&
                 offer.current_ma <= (pdo & 0x7F) * 50;
        } else {
            ok = false; // this charger takes requests for fixed and PPS supplies only
        }
    }
    if(!ok) {
        send_message(CtrlReject, {});
        return;
    }
    send_message(CtrlAccept, {});
    const uint32_t generation = generation_;
    host_ucpd_run_later(SupplyTransitionMs, [this, generation, offer] {
        std::lock_guard lock(mutex_);
        if(generation != generation_ || !plugged_) return;
        // Contract and voltage change before PS_RDY, so the sink hears "ready" only when they
        // hold. The handler runs with mutex_ held.
        contract_ = offer;
        if(vbus_handler_) vbus_handler_(offer.voltage_mv);
        send_message(CtrlPsRdy, {});
    });
}

void UsbPdSourceModel::on_sink_message(uint8_t ord_set, std::span<const uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    if(!plugged_ || !config_.speaks_pd || ord_set != UCPD_RX_ORDSET_SOP || bytes.size() < 2) return;
    UsbPdSinkMessage msg;
    msg.header = uint16_t(bytes[0] | bytes[1] << 8);
    // One object makes a 6-byte frame. Bit 8 is the power role, and a frame that claims to come
    // from a source is dropped as well.
    const size_t count = (msg.header >> 12) & 7;
    // A frame that does not hold what its header says fails its CRC here.
    if(bytes.size() != 2 + 4 * count || (msg.header & (1u << 8))) return;
    for(size_t n = 0; n < count; ++n)
        msg.objects.push_back(read_object(bytes, n));

    // GoodCRC is itself never acknowledged. Only the one matching the latest capabilities stops
    // the retries.
    if(!msg.is_data() && msg.type() == CtrlGoodCrc) {
        if(caps_pending_ && msg.message_id() == caps_message_id_) {
            caps_pending_ = false;
            ++caps_acknowledged_;
        }
        return;
    }
    // Acknowledge with the sink's MessageID, before anything else is sent.
    const uint16_t ack =
        uint16_t(CtrlGoodCrc | 1u << 5 | (config_.revision & 3) << 6 | 1u << 8 | msg.message_id() << 9);
    // Goes out directly, not through send_message: it carries the sink's ID and must not use up
    // one of ours.
    host_ucpd_send_to_sink(UCPD_RX_ORDSET_SOP, {uint8_t(ack), uint8_t(ack >> 8)});
    // A repeat of the last message (our GoodCRC was lost) is not handled twice.
    if(msg.message_id() == last_rx_message_id_) return;
    last_rx_message_id_ = msg.message_id();
    received_.push_back(msg);

    if(msg.is_data()) {
        if(msg.type() == DataRequest && count == 1) {
            answer_request(msg.objects[0]);
        } else if(msg.type() != 4) { // Sink_Capabilities is only recorded
            send_message(config_.revision == 2 ? CtrlNotSupported : CtrlReject, {});
        }
        return;
    }
    switch(msg.type()) {
    case CtrlGetSourceCap:
        caps_pending_ = true;
        // Starting at the last attempt number sends the capabilities once, without retries. It is
        // deferred because send_capabilities takes the lock held here.
        host_ucpd_run_later(
            0, [this, generation = generation_] { send_capabilities(generation, CapabilitiesAttempts - 1); });
        break;
    case CtrlReject:
    case CtrlNotSupported:
    case CtrlAccept:
    case CtrlPsRdy:
        break;
    default:
        send_message(config_.revision == 2 ? CtrlNotSupported : CtrlReject, {});
        break;
    }
}

void UsbPdSourceModel::on_sink_hard_reset() {
    std::lock_guard lock(mutex_);
    // Counted even when unplugged or when the charger does not speak PD.
    ++sink_hard_resets_;
    if(!plugged_ || !config_.speaks_pd) return;
    const uint32_t generation = ++generation_;
    tx_message_id_ = 0;
    last_rx_message_id_ = -1;
    if(contract_.valid && vbus_handler_) vbus_handler_(SafeVoltageMv);
    contract_ = {};
    caps_pending_ = true;
    host_ucpd_run_later(FirstCapabilitiesDelayMs, [this, generation] { send_capabilities(generation, 0); });
}

void UsbPdSourceModel::set_vbus_handler(std::function<void(uint32_t voltage_mv)> handler) {
    std::lock_guard lock(mutex_);
    vbus_handler_ = std::move(handler);
}

UsbPdContract UsbPdSourceModel::contract() {
    std::lock_guard lock(mutex_);
    return contract_;
}

// Returns a copy, so the caller can walk it while further messages arrive.
std::vector<UsbPdSinkMessage> UsbPdSourceModel::received() {
    std::lock_guard lock(mutex_);
    return received_;
}

uint32_t UsbPdSourceModel::sink_hard_resets() {
    std::lock_guard lock(mutex_);
    return sink_hard_resets_;
}

uint32_t UsbPdSourceModel::capabilities_acknowledged() {
    std::lock_guard lock(mutex_);
    return caps_acknowledged_;
}
