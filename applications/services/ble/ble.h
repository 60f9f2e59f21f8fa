/* The BLE service's calls that the factory reset makes; the service itself
 * comes with the connectivity work. */
#pragma once

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Exists only while the service runs: check rova_record_exists first. */
#define RECORD_BLE "ble"

typedef struct Ble Ble;

/* Forgets the pairing when a peer is connectable or connected; blocks for
 * the co-processor's answer. */
bool ble_forget(Ble* ble);

#ifdef __cplusplus
}
#endif
