// The six mirrored GATT services: their characteristics by intercom index,
// and the values the device fills in (name and appearance, device
// information, battery).
#include "ble_internal.h"

#include "device_name/device_name.h"
#include "power_api/power_api.h"
#include "rova_hal/rova_hal_info.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr const char* Tag = "BleServiceU5";

// GATT's "Generic Computer" appearance.
constexpr uint16_t Appearance = 192;
// One byte more than DeviceNameMax, so the value always ends in a zero.
constexpr size_t DeviceNameValueSize = 21;
constexpr size_t DeviceNameMax = 20;

constexpr uint32_t QueuePutMs = 100;

// Each row is intercom index, initial size and name. The index must equal the row's position,
// because decode_entries uses the received index directly as the place in the array. Size 0 lets
// the first write set the limit.
constexpr BleCharacteristicDescriptor generic_access_characteristics[] = {
    {0, 0, "Device Name"},
    {1, 0, "Appearance"},
};
// No hook writes this value, so Init sends its four zeros.
constexpr BleCharacteristicDescriptor generic_attribute_characteristics[] = {
    {0, 4, "Service Changed"},
};
constexpr BleCharacteristicDescriptor device_info_characteristics[] = {
    {0, 0, "Serial Number"},
    {1, 0, "Hardware Revision"},
    {2, 0, "Software Revision"},
};
constexpr BleCharacteristicDescriptor battery_characteristics[] = {
    {0, 1, "Battery Level"},
    {1, 3, "Battery Status"},
};
// Init sends these values in full although they are still zeros: 237 + 237 + 4 = 478 bytes besides
// the count and the entries. 237 is also the most a single write can hold.
constexpr BleCharacteristicDescriptor nordic_uart_characteristics[] = {
    {0, 237, "Uart Rx"},
    {1, 237, "Uart Tx"},
    {2, 4, "Uart Cnt"},
};
constexpr BleCharacteristicDescriptor hm10_uart_characteristics[] = {
    {0, 237, "HM10 Rx"},
    {1, 237, "HM10 Tx"},
};

// Asks for a Run on "BleSrv" from a callback's thread without touching the characteristics. If the
// queue stays full for 100 ms the request is only logged, and the change waits for the next Run.
void queue_run(BleServiceObject* service) {
    if(rova_message_queue_put(service->queue, &service, QueuePutMs) != RovaStatusOk)
        ROVA_LOG_W(Tag, "%s - unable to enqueue for processing", service->descriptor->name);
}

// ---- Generic Access

// The name as the device name service last announced it; written on its
// thread, read on "BleSrv".
struct GenericAccessContext {
    DeviceName* device_name = nullptr;
    RovaPubSubSubscription* subscription = nullptr;
    // Guards only name. It is held just for a copy, so the announcing thread does not have to wait
    // for the service lock.
    RovaMutex* lock = nullptr;
    char name[DEVICE_NAME_SIZE] = {};
};

// Cuts the name to DEVICE_NAME_SIZE - 1 characters and always terminates it.
void keep_name(GenericAccessContext* context, const char* name) {
    rova_check(rova_mutex_acquire(context->lock, RovaWaitForever) == RovaStatusOk);
    snprintf(context->name, sizeof(context->name), "%s", name);
    rova_mutex_release(context->lock);
}

// Only keeps the name and queues a Run; generic_access_run then compares and writes it on
// "BleSrv". Writing here would need the service lock.
void on_device_name(const void* message, void* context) {
    auto* service = static_cast<BleServiceObject*>(context);
    const auto* event = static_cast<const DeviceNameEvent*>(message);
    if(event->type != DeviceNameEventTypeNameChanged) return;
    keep_name(static_cast<GenericAccessContext*>(service->context), event->name_changed.name);
    queue_run(service);
}

// The name's text, cut to 20 characters, then zeros to 21 bytes.
void device_name_value(BleServiceObject* service, uint8_t (&value)[DeviceNameValueSize]) {
    auto* context = static_cast<GenericAccessContext*>(service->context);
    memset(value, 0, sizeof(value));
    rova_check(rova_mutex_acquire(context->lock, RovaWaitForever) == RovaStatusOk);
    memcpy(value, context->name, strnlen(context->name, DeviceNameMax));
    rova_mutex_release(context->lock);
}

// Always writes all 21 bytes. The first write fixes the size limit, so sending just the text would
// let a short first name, say 4 characters, shut out every longer one later.
bool set_device_name(BleServiceObject* service) {
    uint8_t value[DeviceNameValueSize];
    device_name_value(service, value);
    return ble_characteristic_set_data(&service->characteristics[0], value, sizeof(value));
}

// Runs on every Init, also after a restart of the link, but builds the context only the first
// time. Both values are left as local changes, which the Init frame then carries.
bool generic_access_init(BleServiceObject* service) {
    if(!service->context) {
        // One subscription for the uptime: the services live as long.
        auto* context = new GenericAccessContext;
        context->lock = rova_mutex_alloc(RovaMutexTypeNormal);
        context->device_name = static_cast<DeviceName*>(rova_record_open(RECORD_DEVICE_NAME));
        // Set before subscribing, because on_device_name reads the context and may run as soon as
        // the subscription exists.
        service->context = context;
        context->subscription =
            rova_pubsub_subscribe(device_name_get_pubsub(context->device_name), on_device_name, service);
        RovaString* name = rova_string_alloc();
        device_name_get(context->device_name, name);
        keep_name(context, rova_string_get_cstr(name));
        rova_string_free(name);
    }
    if(!set_device_name(service)) return false;
    // Low byte first: 192 is 0x00C0 and goes out as C0 00.
    const uint8_t appearance[] = {uint8_t(Appearance & 0xFF), uint8_t(Appearance >> 8)};
    return ble_characteristic_set_data(&service->characteristics[1], appearance, sizeof(appearance));
}

bool generic_access_run(BleServiceObject* service) {
    // A name that has not changed is not sent again.
    BleCharacteristicObject& name = service->characteristics[0];
    uint8_t value[DeviceNameValueSize];
    device_name_value(service, value);
    // The size is compared first, since the value is empty until its first write. True without a
    // change still lets execute send whatever else is modified.
    if(name.data.size() == sizeof(value) && memcmp(name.data.data(), value, sizeof(value)) == 0) return true;
    return set_device_name(service);
}

// ---- Device Information

struct DeviceFacts {
    std::string serial_number;
    std::string hardware_revision;
    std::string software_revision;
};

// Called with one key and value at a time; keys other than these three are passed over. The keys
// are spelled with the '_' separator that device_info_init asks for.
void keep_fact(const char* key, const char* value, bool, void* context) {
    auto* facts = static_cast<DeviceFacts*>(context);
    if(strcmp(key, "u5_hardware_uid") == 0) facts->serial_number = value;
    if(strcmp(key, "u5_firmware_target") == 0) facts->hardware_revision = value;
    if(strcmp(key, "u5_firmware_commit") == 0) facts->software_revision = value;
}

// True for an empty text keeps the chain in device_info_init going; the characteristic then goes
// out with the value it already has.
bool set_text(BleCharacteristicObject* characteristic, const std::string& text) {
    if(text.empty()) return true; // a fact this build does not have stays empty
    return ble_characteristic_set_data(characteristic, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// The facts are gathered on the stack and copied into the characteristics. A write that fails ends
// the chain and makes Init fail, so no frame is sent.
bool device_info_init(BleServiceObject* service) {
    DeviceFacts facts;
    rova_hal_info_get(keep_fact, '_', &facts);
    return set_text(&service->characteristics[0], facts.serial_number) &&
           set_text(&service->characteristics[1], facts.hardware_revision) &&
           set_text(&service->characteristics[2], facts.software_revision);
}

// ---- Battery Service

struct BatteryContext {
    Power* power;
    RovaPubSubSubscription* subscription;
    // The last values accepted by the characteristics, not necessarily acknowledged yet. Used only
    // by the init and run hooks, which run under the service lock.
    uint8_t last_charge;
    uint8_t last_status[3];
};

// The event's content is not looked at: battery_update asks for the current state itself, so
// several events in a row do no harm.
void on_power_event(const void*, void* context) {
    queue_run(static_cast<BleServiceObject*>(context));
}

// Battery present, charge level good, charged by cable, no fault.
void battery_status(bool charging, uint8_t out[3]) {
    // Charging gives 1 + 2 + 32 + 128 + 1024 = 0x04A3, sent as 00 A3 04. On battery it is 1 + 64 +
    // 128 + 1024 = 0x04C1, sent as 00 C1 04.
    uint16_t state = 1u;                        // battery present
    state |= uint16_t(charging ? 1u : 0u) << 1; // wired external source
    state |= uint16_t(charging ? 1u : 2u) << 5; // charging / discharging
    state |= uint16_t(1u) << 7;                 // charge level good
    state |= uint16_t(2u) << 9;                 // charging type: constant current
    out[0] = 0;                                 // flags
    out[1] = uint8_t(state & 0xFF);
    out[2] = uint8_t(state >> 8);
}

// Serves both as the run hook and as the last step of init. Only a value that differs is written,
// since power events may come without a change in either.
bool battery_update(BleServiceObject* service) {
    auto* battery = static_cast<BatteryContext*>(service->context);
    PowerInfo info{};
    power_get_info(battery->power, &info);
    if(info.charge != battery->last_charge) {
        if(!ble_characteristic_set_data(&service->characteristics[0], &info.charge, 1)) return false;
        // Remembered only after the write was accepted. If the characteristic is still locked by
        // an earlier exchange, the difference remains and the next Run tries again.
        battery->last_charge = info.charge;
    }
    uint8_t status[3];
    battery_status(info.is_charging, status);
    if(memcmp(status, battery->last_status, sizeof(status)) != 0) {
        if(!ble_characteristic_set_data(&service->characteristics[1], status, sizeof(status))) return false;
        memcpy(battery->last_status, status, sizeof(status));
    }
    return true;
}

bool battery_init(BleServiceObject* service) {
    if(!service->context) {
        // One subscription for the uptime: the services live as long.
        auto* battery = new BatteryContext{};
        battery->power = static_cast<Power*>(rova_record_open(RECORD_POWER));
        // Set before subscribing, as the Run that an event queues needs the context.
        service->context = battery;
        battery->subscription = rova_pubsub_subscribe(power_get_pubsub(battery->power), on_power_event, service);
    }
    auto* battery = static_cast<BatteryContext*>(service->context);
    // Forgets what was sent before the restart. A status always has bit 0 of its second byte set,
    // so it differs from these zeros and is written at every Init.
    battery->last_charge = 0;
    memset(battery->last_status, 0, sizeof(battery->last_status));
    return battery_update(service);
}

} // namespace

// Each row is index, characteristics, name, init hook and run hook. A null hook is skipped: such a
// service still sends its characteristics at Init and later only what is written to it. The table
// has to outlive the services, which keep pointers into it.
const std::array<BleServiceDescriptor, BleServiceIndexCount> ble_service_descriptors = {{
    {BleServiceIndexGenericAccess, generic_access_characteristics, "Generic Access", generic_access_init,
     generic_access_run},
    {BleServiceIndexGenericAttribute, generic_attribute_characteristics, "Generic Attribute", nullptr, nullptr},
    {BleServiceIndexDeviceInfo, device_info_characteristics, "Device Information", device_info_init, nullptr},
    {BleServiceIndexBattery, battery_characteristics, "Battery Service", battery_init, battery_update},
    {BleServiceIndexNordicUart, nordic_uart_characteristics, "Nordic UART", nullptr, nullptr},
    {BleServiceIndexHm10Uart, hm10_uart_characteristics, "HM10 UART", nullptr, nullptr},
}};
