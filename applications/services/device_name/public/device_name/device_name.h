/*
 * The device name service ("DeviceNameSrv", record "device_name"): keeps the
 * user-given name of the device, validates and stores it, and announces
 * every change on its pubsub.
 *
 * The blocking calls may be made from any thread but "DeviceNameSrv" itself
 * (not from an interrupt); they wait without limit for the service. NULL
 * arguments stop the system.
 */
#pragma once

#include "rova/rova.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_DEVICE_NAME "device_name"

/* At most 20 characters and the terminator. */
#define DEVICE_NAME_SIZE 21
#define DEVICE_NAME_DEFAULT "Ovrelta"

typedef struct DeviceName DeviceName;

typedef struct {
    char name[DEVICE_NAME_SIZE];
} DeviceNameSettingsV1;
typedef DeviceNameSettingsV1 DeviceNameSettings;

typedef uint8_t DeviceNameError;
enum {
    DeviceNameErrorNone = 0,
    DeviceNameErrorEmpty = 1,
    DeviceNameErrorTooLong = 2,
    DeviceNameErrorIllegalChar = 3,
    DeviceNameErrorOnlySpaces = 4,
    DeviceNameErrorSaveFailed = 5,
};

typedef uint8_t DeviceNameEventType;
enum {
    DeviceNameEventTypeNameChanged = 0,
};

typedef struct {
    const char* name; /* the service's text: valid during the callback only */
} DeviceNameEventNameChanged;

typedef struct {
    DeviceNameEventType type;
    DeviceNameEventNameChanged name_changed;
} DeviceNameEvent;

/* Copies the current name into `name`. Blocking. */
void device_name_get(DeviceName* instance, RovaString* name);

/* Validates, stores, saves and announces `name`. A name the rules refuse is
 * returned as its error and changes nothing; SaveFailed keeps the new name
 * in memory, unannounced. Blocking (the save waits for storage). */
DeviceNameError device_name_set(DeviceName* instance, const RovaString* name);

/* The pubsub of DeviceNameEvent; its callbacks run on "DeviceNameSrv" and
 * must copy the name. Any thread, no wait. */
RovaPubSub* device_name_get_pubsub(DeviceName* instance);

/* The rules of a name: Empty, IllegalChar, OnlySpaces, TooLong, in that
 * order, else None. Pure; any thread. */
DeviceNameError device_name_validate(const char* name);

/* The cloud session the name is reported to ({"name": ...} on its "state"
 * topic). The session's service registers it once at its start; until then
 * the name stays local. `publish` runs on "DeviceNameSrv" and may wait on
 * the session's thread, which never waits on this one. */
typedef struct {
    void (*publish)(const char* state_json, size_t size, void* context);
} DeviceNameCloudLink;
void device_name_set_cloud_link(const DeviceNameCloudLink* link, void* context);
/* Any thread, never waits: the cloud session has become connected and
 * linked, so the running service reports the name to it. A busy service
 * reports it after its current request. */
void device_name_cloud_session_linked(void);

/* Service body (service table row "DeviceNameSrv"); never returns. */
int32_t device_name_srv(void* context);

#ifdef __cplusplus
}
#endif
