// The Matter service's object and its parts, for its own files and tests.
#pragma once

#include "matter/matter.h"
#include "intercom_protocol/matter_frame.h"

#include "intercom/intercom.h"
#include "storage_api/storage_api.h"

#include <atomic>
#include <cstdint>

typedef uint8_t MatterApiMessageType;
enum : uint8_t {
    MatterApiMessageTypeInitBackend = 0,
    MatterApiMessageTypeSetSwitchState = 1,
    MatterApiMessageTypeSetSwitchStartupMode = 2,
    MatterApiMessageTypeStartCommissioning = 3,
    MatterApiMessageTypeGetFabrics = 4,
    MatterApiMessageTypeFactoryReset = 5,
};

// What a synchronous caller waits on. Shared by the caller and the service
// thread, each holding one reference, so that a caller that stopped waiting
// leaves nothing dangling; the answer is written here and copied out by the
// caller.
struct MatterCall {
    std::atomic<int> references{2};
    RovaEventFlag* lock = nullptr;
    MatterStatus status = MatterStatusMax;
    MatterCommissioningInfo info{};
    MatterCommissionedFabrics fabrics{};
};

struct MatterApiMessage {
    MatterApiMessageType type;
    union {
        MatterSwitchState state;
        MatterSwitchStartupMode mode;
        MatterReboot reboot;
    };
    MatterCall* call; // none for asynchronous requests
};

struct Matter {
    RovaEventLoop* event_loop = nullptr;
    RovaMessageQueue* api_queue = nullptr;     // MatterApiMessage
    RovaMessageQueue* receive_queue = nullptr; // MatterIntercomFrame
    RovaPubSub* event_pubsub = nullptr;
    RovaState* switch_state = nullptr;
    Intercom* intercom = nullptr;
    std::atomic<IntercomChannel*> channel{nullptr};
    Storage* storage = nullptr;
    MatterCommissionedFabrics fabrics{};
    MatterCertificationConfig certification{MatterCertificationTypeMax, MatterCertificationTypeMax};
    RovaTimer* reboot_timer = nullptr;
    // The message being served; none while the service drains unasked frames.
    const MatterApiMessage* serving = nullptr;
    // The frame the response table runs on (service thread only).
    MatterIntercomFrame frame{};
    uint32_t response_timeout_ms = 5000;
};

enum MatterEventBit : uint32_t {
    MatterEventLinkUp = 1,
};

// "IntercomRxSrv": one frame on channel Matter.
void matter_receive(const uint8_t* data, size_t size, void* context);

// "MatterSrv": runs one received frame through the response table, for the
// request being served (or none); MatterStatusMax when it is no answer yet.
MatterStatus matter_run_response(Matter* matter, const MatterIntercomFrame& frame, const MatterApiMessage* message);

// Certification declaration files.
void matter_certification_load(Storage* storage, MatterCertificationConfig* config);
// Fills at most MATTER_CD_MAX_SIZE bytes; FsError for a missing, empty or
// oversized file.
MatterStatus matter_certification_read(Storage* storage, MatterCertificationType type, uint8_t* data, uint16_t* length);
MatterStatus matter_certification_write(Storage* storage, MatterCertificationType type);

// Tests: how long a request waits for the co-processor's answer.
void matter_set_response_timeout(Matter* matter, uint32_t timeout_ms);
