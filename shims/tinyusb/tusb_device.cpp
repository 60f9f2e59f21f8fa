// Our TinyUSB stand-in's device stack: enumeration over the port's setup
// packets, the bus events, and the NCM data path. Not TinyUSB's code.
#include "tusb.h"
#include "tusb_osal.h"
#include "tinyusb/tusb_port.h"

#include <array>
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

// The stack's own check: a broken promise of its caller stops the system.
#define TU_ASSERT(condition)                                                                                           \
    do {                                                                                                               \
        if(!(condition)) osal_assert_failed();                                                                         \
    } while(0)

namespace {

using Packet = std::vector<uint8_t>;

constexpr size_t SetupSize = 8;
// Frames held while the application has not renewed its receiver; more
// than this and the host's retries take over, as on a full endpoint.
constexpr size_t HeldFrameLimit = 64;

struct PortState {
    std::mutex lock;
    std::deque<Packet> pending; // delivered, for the task
    TusbPortTransmit transmit = nullptr;
    void* transmit_context = nullptr;
};

PortState& port() {
    static PortState state;
    return state;
}

// Set once by tusb_init on the USB task while the bus interrupt may already
// fire on its own thread, so the interrupt reads it as an atomic.
std::atomic<osal_semaphore_t> task_wakeup{nullptr};
std::atomic<bool> initialised{false};
std::atomic<bool> mounted{false};
std::atomic<bool> suspended{false};
std::atomic<bool> receiver_armed{true};
std::deque<Packet> held_frames; // device task only

// The reply being built for the current setup packet (device task only).
struct ControlReply {
    const tusb_control_request_t* request = nullptr;
    std::optional<std::vector<uint8_t>> data;
};
ControlReply control_reply;

bool transmit(std::span<const uint8_t> packet) {
    TusbPortTransmit send;
    void* context;
    {
        std::lock_guard guard(port().lock);
        send = port().transmit;
        context = port().transmit_context;
    }
    return send && send(packet, context);
}

void send_reply(uint8_t status, std::span<const uint8_t> data) {
    std::vector<uint8_t> packet;
    packet.reserve(2 + data.size());
    packet.push_back(uint8_t(TusbPortPacket::Reply));
    packet.push_back(status);
    packet.insert(packet.end(), data.begin(), data.end());
    transmit(packet);
}

uint16_t read_le16(const uint8_t* bytes) {
    return uint16_t(bytes[0] | (bytes[1] << 8));
}

// How long a descriptor is, from its own header.
std::optional<std::span<const uint8_t>> descriptor_bytes(uint8_t type, uint8_t index) {
    const uint8_t* bytes = nullptr;
    size_t size = 0;
    switch(type) {
    case TUSB_DESC_DEVICE:
        bytes = tud_descriptor_device_cb();
        if(bytes) size = bytes[0];
        break;
    case TUSB_DESC_DEVICE_QUALIFIER:
        bytes = tud_descriptor_device_qualifier_cb();
        if(bytes) size = bytes[0];
        break;
    case TUSB_DESC_CONFIGURATION:
        bytes = tud_descriptor_configuration_cb(index);
        if(bytes) size = read_le16(bytes + 2);
        break;
    case TUSB_DESC_OTHER_SPEED_CONFIG:
        bytes = tud_descriptor_other_speed_configuration_cb(index);
        if(bytes) size = read_le16(bytes + 2);
        break;
    case TUSB_DESC_BOS:
        bytes = tud_descriptor_bos_cb();
        if(bytes) size = read_le16(bytes + 2);
        break;
    case TUSB_DESC_STRING: {
        // The language of the request is not looked at: one language only.
        const uint16_t* text = tud_descriptor_string_cb(index, 0x0409);
        bytes = reinterpret_cast<const uint8_t*>(text);
        if(bytes) size = bytes[0];
        break;
    }
    default:
        break;
    }
    if(!bytes) return std::nullopt;
    return std::span<const uint8_t>(bytes, size);
}

void set_mounted(bool now) {
    if(mounted.exchange(now) == now) return;
    suspended = false;
    if(now)
        tud_mount_cb();
    else
        tud_umount_cb();
}

// A standard request; false stalls it.
bool handle_standard(const tusb_control_request_t& request) {
    switch(request.bRequest) {
    case TUSB_REQ_GET_DESCRIPTOR: {
        auto bytes = descriptor_bytes(uint8_t(request.wValue >> 8), uint8_t(request.wValue & 0xFF));
        if(!bytes) return false;
        return tud_control_xfer(0, &request, const_cast<uint8_t*>(bytes->data()), uint16_t(bytes->size()));
    }
    case TUSB_REQ_SET_CONFIGURATION:
        if(request.wValue > 1) return false;
        set_mounted(request.wValue == 1);
        return true;
    case TUSB_REQ_GET_CONFIGURATION: {
        uint8_t value = mounted ? 1 : 0;
        return tud_control_xfer(0, &request, &value, 1);
    }
    case TUSB_REQ_SET_ADDRESS:
    case TUSB_REQ_SET_INTERFACE:
        return true;
    default:
        return false;
    }
}

bool handle_vendor(const tusb_control_request_t& request) {
    if(!tud_vendor_control_xfer_cb(0, CONTROL_STAGE_SETUP, &request)) return false;
    // Data and status stages follow at once: the whole transfer is one packet.
    tud_vendor_control_xfer_cb(0, CONTROL_STAGE_DATA, &request);
    tud_vendor_control_xfer_cb(0, CONTROL_STAGE_ACK, &request);
    return true;
}

void handle_setup(std::span<const uint8_t> payload) {
    if(payload.size() < SetupSize) return;
    tusb_control_request_t request;
    memcpy(&request, payload.data(), SetupSize);
    control_reply = {&request, std::nullopt};
    bool accepted = false;
    switch(request.bmRequestType_bit.type) {
    case TUSB_REQ_TYPE_STANDARD:
        accepted = handle_standard(request);
        break;
    case TUSB_REQ_TYPE_VENDOR:
        accepted = handle_vendor(request);
        break;
    case TUSB_REQ_TYPE_CLASS:
        // The NCM class requests (transfer block parameters and the like)
        // have no meaning on a link that carries plain frames.
        accepted = true;
        break;
    default:
        break;
    }
    std::vector<uint8_t> data = control_reply.data.value_or(std::vector<uint8_t>{});
    control_reply = {};
    send_reply(accepted ? TusbPortReplyOk : TusbPortReplyStall, accepted ? data : std::vector<uint8_t>{});
}

void deliver_held_frames() {
    while(!held_frames.empty() && receiver_armed.exchange(false)) {
        Packet frame = std::move(held_frames.front());
        held_frames.pop_front();
        if(!mounted || suspended) continue;
        tud_network_recv_cb(frame.data(), uint16_t(frame.size()));
    }
}

void handle_frame(Packet&& packet) {
    if(!mounted || suspended) return;
    if(held_frames.size() >= HeldFrameLimit) return;
    packet.erase(packet.begin());
    held_frames.push_back(std::move(packet));
}

void handle_event(Packet&& packet) {
    auto kind = TusbPortPacket(packet[0]);
    std::span<const uint8_t> payload(packet.data() + 1, packet.size() - 1);
    switch(kind) {
    case TusbPortPacket::Frame:
        handle_frame(std::move(packet));
        break;
    case TusbPortPacket::Attach:
    case TusbPortPacket::Detach:
        // A bus reset or an unplug ends any configuration.
        held_frames.clear();
        set_mounted(false);
        break;
    case TusbPortPacket::Suspend:
        if(mounted && !suspended.exchange(true)) tud_suspend_cb(false);
        break;
    case TusbPortPacket::Resume:
        if(mounted && suspended.exchange(false)) tud_resume_cb();
        break;
    case TusbPortPacket::Setup:
        handle_setup(payload);
        break;
    default:
        break;
    }
    deliver_held_frames();
}

bool well_formed(std::span<const uint8_t> packet) {
    if(packet.empty()) return false;
    switch(TusbPortPacket(packet[0])) {
    case TusbPortPacket::Frame:
        return packet.size() - 1 <= TusbPortMaxFrame;
    case TusbPortPacket::Attach:
    case TusbPortPacket::Detach:
    case TusbPortPacket::Suspend:
    case TusbPortPacket::Resume:
        return true;
    case TusbPortPacket::Setup:
        return packet.size() >= 1 + SetupSize;
    default:
        return false;
    }
}

} // namespace

void tusb_port_set_transmit(TusbPortTransmit send, void* context) {
    std::lock_guard guard(port().lock);
    port().transmit = send;
    port().transmit_context = context;
}

void tusb_port_deliver(std::span<const uint8_t> packet) {
    if(!well_formed(packet)) return;
    std::lock_guard guard(port().lock);
    port().pending.emplace_back(packet.begin(), packet.end());
}

bool tusb_port_pending() {
    std::lock_guard guard(port().lock);
    return !port().pending.empty();
}

bool tusb_init(uint8_t rhport, const tusb_rhport_init_t* init) {
    TU_ASSERT(rhport == 0);
    TU_ASSERT(init && init->role == TUSB_ROLE_DEVICE);
    TU_ASSERT(!initialised.exchange(true));
    osal_semaphore_t wakeup = osal_semaphore_create();
    task_wakeup.store(wakeup);
    // Packets that came before the interrupt was installed are taken as if
    // it had fired once.
    osal_semaphore_post(wakeup, false);
    return true;
}

void tud_int_handler(uint8_t rhport) {
    TU_ASSERT(rhport == 0);
    // Nothing is allocated or copied here: the packets wait in the port's
    // queue and the task takes them.
    if(osal_semaphore_t wakeup = task_wakeup.load()) osal_semaphore_post(wakeup, true);
}

void tud_task_ext(uint32_t timeout_ms, bool in_isr) {
    TU_ASSERT(!in_isr);
    osal_semaphore_t wakeup = task_wakeup.load();
    TU_ASSERT(wakeup);
    if(!osal_semaphore_wait(wakeup, timeout_ms)) return;
    for(;;) {
        Packet packet;
        {
            std::lock_guard guard(port().lock);
            if(port().pending.empty()) break;
            packet = std::move(port().pending.front());
            port().pending.pop_front();
        }
        handle_event(std::move(packet));
    }
}

bool tud_mounted(void) {
    return mounted && !suspended;
}

bool tud_suspended(void) {
    return suspended;
}

tusb_speed_t tud_speed_get(void) {
    // The controller runs at high speed with its internal PHY.
    return TUSB_SPEED_HIGH;
}

bool tud_control_xfer(uint8_t rhport, const tusb_control_request_t* request, void* buffer, uint16_t len) {
    TU_ASSERT(rhport == 0);
    if(!request || control_reply.request != request) return false;
    uint16_t size = len < request->wLength ? len : request->wLength;
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    control_reply.data = std::vector<uint8_t>(bytes, bytes + size);
    return true;
}

bool tud_network_can_xmit(uint16_t size) {
    if(!tud_mounted() || size > TusbPortMaxFrame) return false;
    std::lock_guard guard(port().lock);
    return port().transmit != nullptr;
}

void tud_network_xmit(void* ref, uint16_t arg) {
    std::array<uint8_t, 1 + TusbPortMaxFrame> packet;
    packet[0] = uint8_t(TusbPortPacket::Frame);
    uint16_t size = tud_network_xmit_cb(packet.data() + 1, ref, arg);
    TU_ASSERT(size <= TusbPortMaxFrame);
    transmit(std::span<const uint8_t>(packet.data(), 1 + size));
}

void tud_network_recv_renew(void) {
    receiver_armed = true;
}
