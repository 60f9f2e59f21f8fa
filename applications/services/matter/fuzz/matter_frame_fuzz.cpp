// Fuzzes the Matter service's receive path: the check of each frame from the
// co-processor, then the response table, between requests and while a
// commissioning request waits. Whatever the bytes, the switch state stays one
// of its three values and the pairing codes handed out are terminated texts
// that fit the caller's fields.
#include "../matter_internal.h"

#include <cstdlib>
#include <cstring>

namespace {

Matter* fuzz_matter() {
    static Matter matter;
    static bool made = false;
    if(!made) {
        made = true;
        matter.receive_queue = rova_message_queue_alloc(4, sizeof(MatterIntercomFrame));
        matter.event_pubsub = rova_pubsub_alloc();
        matter.switch_state = rova_state_alloc(sizeof(MatterSwitchState));
    }
    return &matter;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Matter* matter = fuzz_matter();
    matter_receive(data, size, matter);
    MatterCall call;
    MatterApiMessage commissioning{};
    commissioning.type = MatterApiMessageTypeStartCommissioning;
    commissioning.call = &call;
    while(rova_message_queue_get(matter->receive_queue, &matter->frame, 0) == RovaStatusOk) {
        matter_run_response(matter, matter->frame, nullptr);
        memset(&call.info, 0x55, sizeof(call.info));
        if(matter_run_response(matter, matter->frame, &commissioning) == MatterStatusOk) {
            if(!memchr(call.info.qr_code, 0, sizeof(call.info.qr_code))) abort();
            if(!memchr(call.info.manual_code, 0, sizeof(call.info.manual_code))) abort();
        }
    }
    MatterSwitchState state = MatterSwitchStateUnknown;
    rova_state_get(matter->switch_state, &state);
    if(state > MatterSwitchStateOn) abort();
    return 0;
}
