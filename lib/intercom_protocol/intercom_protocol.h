// The intercom protocol: the wire formats between the MCU and the radio
// co-processor, one header a channel, shared by the device's services and by
// the simulated co-processor (sim/coprocessor), which both link this
// library. Nothing here does I/O or depends on a service: the headers only
// lay out bytes, so either end can include them without the other.
//
// - intercom_channels.h    the channel numbers
// - intercom_frame.h       the 1024-byte frame, its CRC-16 and the meta channel
// - input_frame.h          the Input channel's key, switch and encoder message
// - wifi_protocol.h        WifiControl requests and responses, WifiData sizes
// - status_lights_frame.h  the StatusLights channel's record
// - ble_frame.h            the Ble channel's messages and characteristics
// - crypto_backup_frame.h  the CryptoBackup channel's record
// - tls_crypto_frame.h     the TlsCrypto channel's requests and responses
// - matter_frame.h         the Matter channel's frames
// - sl_info_frame.h        one co-processor fact on the SlInfo channel
//
// Every layout is fixed (peers and stored files rely on it): each header
// pins its sizes and offsets with static_asserts, so a change of one byte
// stops the build rather than the link.
#pragma once

#include "intercom_protocol/intercom_channels.h"
#include "intercom_protocol/intercom_frame.h"

#include "intercom_protocol/ble_frame.h"
#include "intercom_protocol/crypto_backup_frame.h"
#include "intercom_protocol/input_frame.h"
#include "intercom_protocol/matter_frame.h"
#include "intercom_protocol/sl_info_frame.h"
#include "intercom_protocol/status_lights_frame.h"
#include "intercom_protocol/tls_crypto_frame.h"
#include "intercom_protocol/wifi_protocol.h"
