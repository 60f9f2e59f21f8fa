// Fuzzes the BLE service's receive path: the check of every message from the
// co-processor, and for the Service frames it lets through, their decoding
// against the characteristics of a mirrored service (one of those with
// nothing of the device's to fill in). Whatever the bytes, nothing reads
// past the message and each characteristic keeps a value that fits it.
#include "../ble_internal.h"

#include <cstdlib>
#include <cstring>

namespace {

struct Mirror {
    RovaMessageQueue* queue = rova_message_queue_alloc(6, sizeof(BleServiceObject*));
    // Generic Attribute, Nordic UART, HM10 UART.
    std::unique_ptr<BleServiceObject> services[3] = {
        ble_service_alloc(&ble_service_descriptors[BleServiceIndexGenericAttribute], queue),
        ble_service_alloc(&ble_service_descriptors[BleServiceIndexNordicUart], queue),
        ble_service_alloc(&ble_service_descriptors[BleServiceIndexHm10Uart], queue),
    };
};

void drain(RovaMessageQueue* queue) {
    BleServiceObject* service;
    while(rova_message_queue_get(queue, &service, 0) == RovaStatusOk) {
    }
}

Mirror* mirror_of_run = nullptr;

} // namespace

// Made before the first input, so that the leak check of each input does
// not count the mirror that lives for the run.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    mirror_of_run = new Mirror;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Mirror& mirror = *mirror_of_run;
    BleIntercomFrameHeader header;
    if(!ble_message_is_valid({data, size}, &header)) return 0;
    if(header.source != BleIntercomFrameSourceService) return 0;
    BleServiceObject* service = mirror.services[header.service_index % 3].get();
    ble_service_deinit(service);
    // The exchange starts in step, as after the Init exchange.
    for(BleCharacteristicObject& characteristic : service->characteristics)
        characteristic.state = BleCharacteristicStateIdle;
    ble_service_process_mailbox(service, {data, size});
    ble_service_process(service);
    drain(mirror.queue);
    for(const BleCharacteristicObject& characteristic : service->characteristics)
        if(characteristic.data.size() > characteristic.max_data_size) abort();
    return 0;
}
