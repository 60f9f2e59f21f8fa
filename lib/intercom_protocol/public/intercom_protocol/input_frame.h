// The message of intercom channel Input, co-processor to device: always 4
// bytes, little-endian. The device, a padding byte, then by device the
// button and its action, the switch position, or the encoder's signed
// 16-bit delta.
#pragma once

#include <stddef.h>
#include <stdint.h>

constexpr size_t InputCommonEventSize = 4;

typedef enum : uint8_t {
    InputDeviceButton = 0,
    InputDeviceSwitch = 1,
    InputDeviceEncoder = 2,
} InputDevice;

typedef enum : uint8_t {
    InputButtonOk = 0,
    InputButtonBack = 1,
    InputButtonStart = 2,
    InputButtonMAX = 3,
} InputButton;

typedef enum : uint8_t {
    InputActionPress = 0,
    InputActionRelease = 1,
} InputAction;

/* Position n is key 7 + n; MAX stands for a position not known yet. */
typedef enum : uint8_t {
    InputSwitchPositionVexa = 0,
    InputSwitchPositionStatus = 1,
    InputSwitchPositionOff = 2,
    InputSwitchPositionApps = 3,
    InputSwitchPositionSettings = 4,
    InputSwitchPositionMAX = 5,
} InputSwitchPosition;
