// The BLE service's followers: the repeater and the stream.
#include "ble_remote/ble_remote.h"

#include "ble_remote_internal.h"

#include "ble/ble_followers.h"

namespace {

// Passes the BLE service's follower calls on to the repeater and the stream, without using their
// context pointers.
void repeater_start(Ble* ble, void*) {
    ble_http_repeater_start(ble);
}

void repeater_stop(Ble*, void*) {
    ble_http_repeater_stop();
}

void stream_update(Ble* ble, BleServiceStatus status, void*) {
    ble_streaming_update(ble, status);
}

// Has static storage, so the pointer given at registration stays valid.
constexpr BleFollowers followers = {repeater_start, repeater_stop, stream_update, nullptr};

} // namespace

extern "C" void ble_remote_register(void) {
    ble_register_followers(&followers);
}
