/*
 * What a connected phone gets over Bluetooth LE besides the GATT values:
 * the local HTTP API relayed between the Nordic UART service and the web
 * server on 127.0.0.1:80 (the repeater, thread "BleHttp", while BLE is
 * enabled), and the state stream of the state publisher on the HM10 UART
 * service (thread "BleStream", while a phone is connected).
 */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* The firmware's start-up, before the services start: the BLE service
 * starts and stops both as its status changes. */
void ble_remote_register(void);

#ifdef __cplusplus
}
#endif
