/*
 * Answers the frames a device sends on the Matter channel and plays the controller that the text
 * command drives. Both sides work on one process-wide record behind a mutex, and they release it
 * before sending. The steps build on each other: an accepted initialization brings the back end
 * up, a commission frame then opens the window, commission() uses that window up to add a fabric,
 * and only with a fabric does switch_to() work. A reset frame takes the fabrics and the window
 * away again.
 */
#include "coprocessor_matter.h"
#include "intercom_protocol/intercom_channels.h"

#include "peer_api/control_commands.h"
#include "intercom_protocol/matter_frame.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

constexpr uint8_t MatterChannel = IntercomChannelIdMatter;
// The node's onboarding payload; a test device's, not a secret.
constexpr const char* QrCode = "MT:Y.K9042C00KA0648G00";
constexpr const char* ManualCode = "34970112332";

// Indexed by switch_state, which the handler keeps at 2 or below.
constexpr std::array<const char*, 3> switch_names = {"UNKNOWN", "OFF", "ON"};
// Indexed by startup_mode. The handler takes its upper bound from this array's size, so a name
// added here also widens what it accepts.
constexpr std::array<const char*, 4> startup_names = {"OFF", "ON", "TOGGLE", "LAST"};

// Every field is read and written with the mutex held.
struct Node {
    std::mutex mutex;
    bool backend_up = false;
    uint8_t hardware_number = 0;
    std::string hardware_text;
    // The length as the device gave it, kept even when it is out of range and the back end stays
    // down.
    size_t declaration_size = 0;
    uint8_t switch_state = 0;
    uint8_t startup_mode = 3;
    bool window_open = false;
    bool provisioned = true;
    uint8_t fabrics = 0;
    uint32_t switch_frames = 0; // SwitchState frames the device sent
    uint32_t resets = 0;
};

Node& node() {
    static Node instance;
    return instance;
}

// The rest of the frame is zero, so a payload the caller doesn't fill in goes out as zeros.
MatterIntercomFrame frame_of(uint8_t type, uint8_t value = 0) {
    MatterIntercomFrame frame{};
    frame.type = type;
    frame.bytes[0] = value;
    return frame;
}

// The struct's own bytes are the record, at full size even for a one-byte payload, so its layout
// has to match the device's.
bool send(Coprocessor& coprocessor, const MatterIntercomFrame& frame) {
    return coprocessor.send(MatterChannel, {reinterpret_cast<const uint8_t*>(&frame), sizeof(frame)});
}

// The context is the co-processor that coprocessor_matter_commands_add registered. Words must
// match exactly in number and spelling, or the usage text comes back as an error.
std::string matter_command(std::span<const std::string_view> args, void* context) {
    using board::control_reply_error;
    using board::control_reply_ok;
    auto& coprocessor = *static_cast<Coprocessor*>(context);
    CoprocessorMatter& matter = CoprocessorMatter::instance();
    constexpr const char* Usage = "usage: matter status|commission|on|off|provisioned yes|no";
    auto reply = [](const std::string& reason) {
        return reason.empty() ? control_reply_ok() : control_reply_error(reason);
    };
    if(args.size() == 1 && args[0] == "status") return control_reply_ok(matter.status_text());
    if(args.size() == 1 && args[0] == "commission") return reply(matter.commission(coprocessor));
    if(args.size() == 1 && (args[0] == "on" || args[0] == "off"))
        return reply(matter.switch_to(coprocessor, args[0] == "on"));
    if(args.size() == 2 && args[0] == "provisioned" && (args[1] == "yes" || args[1] == "no")) {
        matter.set_provisioned(args[1] == "yes");
        return control_reply_ok();
    }
    return control_reply_error(Usage);
}

} // namespace

CoprocessorMatter& CoprocessorMatter::instance() {
    static CoprocessorMatter matter;
    return matter;
}

void CoprocessorMatter::handler(Coprocessor& coprocessor, std::span<const uint8_t> record, void*) {
    MatterIntercomFrame frame;
    // A record of another length is dropped without an answer.
    if(record.size() != sizeof(frame)) return;
    memcpy(&frame, record.data(), sizeof(frame));
    Node& n = node();
    // A unique_lock, because the branches that answer must let go before send(); a slow link then
    // doesn't hold up the commands.
    std::unique_lock lock(n.mutex);
    switch(frame.type) {
    case MatterIntercomFrameTypeInitialization: {
        const MatterInitializationPayload& init = frame.initialization;
        n.hardware_number = init.hardware_version_num;
        // The text may fill all 20 bytes without a terminator, so its length is bounded here.
        n.hardware_text.assign(init.hardware_version_str, strnlen(init.hardware_version_str, 20));
        n.declaration_size = init.cd_length;
        // A set-up without a declaration leaves the back end down.
        n.backend_up = init.cd_length > 0 && init.cd_length <= MATTER_CD_MAX_SIZE;
        if(!n.backend_up) return;
        lock.unlock();
        send(coprocessor, frame_of(MatterIntercomFrameTypeBackendReady));
        // The switch as the node keeps it across its own restarts.
        lock.lock();
        // Read afresh under the lock, since a command may have switched the node while
        // BackendReady was being sent. State 0 is unknown and isn't reported.
        uint8_t state = n.switch_state;
        lock.unlock();
        if(state) send(coprocessor, frame_of(MatterIntercomFrameTypeSwitchState, state));
        return;
    }
    case MatterIntercomFrameTypeSwitchState:
        if(frame.switch_state > 2) return;
        n.switch_frames++;
        n.switch_state = frame.switch_state;
        lock.unlock();
        // The cluster's attribute changed: reported back as every change is.
        send(coprocessor, frame_of(MatterIntercomFrameTypeSwitchState, frame.switch_state));
        return;
    case MatterIntercomFrameTypeSwitchStartupMode:
        if(frame.startup_mode < startup_names.size()) n.startup_mode = frame.startup_mode;
        return;
    case MatterIntercomFrameTypeReset:
        // Only the fabrics and the window are cleared; the back end, switch state and startup mode
        // survive. The zero count is sent even if there were no fabrics.
        n.resets++;
        n.fabrics = 0;
        n.window_open = false;
        lock.unlock();
        send(coprocessor, frame_of(MatterIntercomFrameTypeFabricCountUpdate, 0));
        return;
    case MatterIntercomFrameTypeCommission: {
        // As a real stack: no window without a back end set up with a
        // certification declaration.
        const bool ready = n.backend_up && n.declaration_size > 0;
        // Starts zeroed, so a refusal carries success as false and empty codes. A refusal doesn't
        // close a window that is already open.
        MatterIntercomFrame codes = frame_of(MatterIntercomFrameTypePairingCodes);
        codes.pairing_codes.success = n.provisioned && ready;
        if(codes.pairing_codes.success) {
            n.window_open = true;
            snprintf(codes.pairing_codes.qr_code, sizeof(codes.pairing_codes.qr_code), "%s", QrCode);
            snprintf(codes.pairing_codes.manual_code, sizeof(codes.pairing_codes.manual_code), "%s", ManualCode);
        }
        lock.unlock();
        send(coprocessor, codes);
        return;
    }
    default:
        return;
    }
}

// The window is closed and the fabric counted under one lock, so of two simultaneous calls only
// one succeeds. A failed send doesn't undo either: after "link down" the fabric still counts and a
// new window is needed.
std::string CoprocessorMatter::commission(Coprocessor& coprocessor) {
    Node& n = node();
    uint8_t fabrics;
    {
        std::lock_guard lock(n.mutex);
        if(!n.window_open) return "commissioning window closed";
        n.window_open = false;
        fabrics = ++n.fabrics;
    }
    // The && chain keeps the order and stops at the first failure, so the fabric count never goes
    // out without both status frames before it.
    bool sent = send(coprocessor, frame_of(MatterIntercomFrameTypeCommissionStatus, 1)) &&
                send(coprocessor, frame_of(MatterIntercomFrameTypeCommissionStatus, 2)) &&
                send(coprocessor, frame_of(MatterIntercomFrameTypeFabricCountUpdate, fabrics));
    return sent ? "" : "link down";
}

// The state is stored before sending and stays stored if the link is down; the next accepted
// initialization then reports it. switch_frames is left alone, as it counts the device's frames
// only.
std::string CoprocessorMatter::switch_to(Coprocessor& coprocessor, bool on) {
    Node& n = node();
    uint8_t state = on ? 2 : 1;
    {
        std::lock_guard lock(n.mutex);
        if(n.fabrics == 0) return "not commissioned";
        n.switch_state = state;
    }
    return send(coprocessor, frame_of(MatterIntercomFrameTypeSwitchState, state)) ? "" : "link down";
}

std::string CoprocessorMatter::status_text() {
    Node& n = node();
    std::lock_guard lock(n.mutex);
    char text[200];
    // A fresh node gives "backend=down switch=UNKNOWN startup=LAST fabrics=0 window=closed hw=0:-
    // cd=0 switch_frames=0 resets=0". Longer text is cut to fit the buffer.
    snprintf(text, sizeof(text),
             "backend=%s switch=%s startup=%s fabrics=%u window=%s hw=%u:%s cd=%zu switch_frames=%u resets=%u",
             n.backend_up ? "up" : "down", switch_names[n.switch_state], startup_names[n.startup_mode],
             unsigned(n.fabrics), n.window_open ? "open" : "closed", unsigned(n.hardware_number),
             n.hardware_text.empty() ? "-" : n.hardware_text.c_str(), n.declaration_size, unsigned(n.switch_frames),
             unsigned(n.resets));
    return text;
}

// Takes effect at the next commission frame; an open window stays open and can still be used.
void CoprocessorMatter::set_provisioned(bool provisioned) {
    Node& n = node();
    std::lock_guard lock(n.mutex);
    n.provisioned = provisioned;
}

// The co-processor's address comes back as matter_command's context, so it must live as long as
// the command can be called.
void coprocessor_matter_commands_add(board::ControlCommandTable& control, Coprocessor& coprocessor) {
    static constexpr board::ControlCommand rows[] = {{"matter", matter_command}};
    control.add(rows, &coprocessor);
}
