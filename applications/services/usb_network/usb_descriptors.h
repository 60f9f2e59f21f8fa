/*
 * The adapter's USB descriptors: one CDC-NCM function (interfaces 0 and 1),
 * a WebUSB landing page and Microsoft OS 2.0 descriptors so that hosts bind
 * their NCM driver without an installation. Constant; the TinyUSB
 * descriptor callbacks answer with them on "USBSrv".
 */
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint16_t UsbVendorId = 0x3A1F;  // Quorrel's own assignment
constexpr uint16_t UsbProductId = 0x0201; // the Ovrelta's NCM adapter
constexpr const char* UsbLandingPageHost = "10.0.4.20";

constexpr size_t UsbConfigurationSize = 94;
constexpr size_t UsbBosSize = 64;
constexpr size_t UsbMsOs20SetSize = 178;
constexpr uint8_t UsbVendorRequestWebUsb = 1;
constexpr uint8_t UsbVendorRequestMicrosoft = 2;
constexpr uint16_t UsbMsOs20DescriptorIndex = 7;
constexpr size_t UsbStringMaxChars = 32;
