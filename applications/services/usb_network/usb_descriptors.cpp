// The descriptor tables and the TinyUSB callbacks that answer with them.
#include "usb_descriptors.h"

#include "rova_hal/rova_hal_version.h"
#include "tusb.h"

#include <array>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// USB descriptors store 16-bit values low byte first: 0x0210 is written as lo 0x10, hi 0x02.
constexpr uint8_t lo(uint16_t value) {
    return uint8_t(value & 0xFF);
}
constexpr uint8_t hi(uint16_t value) {
    return uint8_t(value >> 8);
}

// Together with subclass 2 and protocol 1 this tells the host that interface associations group
// the interfaces.
constexpr uint8_t ClassMisc = 0xEF;
constexpr uint8_t ClassCdc = 0x02;
constexpr uint8_t ClassCdcData = 0x0A;
constexpr uint8_t SubclassNcm = 0x0D;
constexpr uint8_t ProtocolNcmData = 0x01;
// A full Ethernet frame without its check sequence: 14 header bytes and 1500 of payload.
constexpr uint16_t MaxSegmentSize = 1514;

// clang-format off
constexpr std::array<uint8_t, 18> device_descriptor = {
    18, TUSB_DESC_DEVICE, lo(0x0210), hi(0x0210), ClassMisc, 0x02, 0x01, 64,
    lo(UsbVendorId), hi(UsbVendorId), lo(UsbProductId), hi(UsbProductId), lo(0x0101), hi(0x0101),
    1, 2, 3, 1,
};

// Describes the device as it would be at the other speed. Class, packet size and configuration
// count repeat the device descriptor and must change along with it.
constexpr std::array<uint8_t, 10> qualifier_descriptor = {
    10, TUSB_DESC_DEVICE_QUALIFIER, lo(0x0210), hi(0x0210), ClassMisc, 0x02, 0x01, 64, 1, 0,
};

// The blocks add up to 9+8+9+5+5+13+6+7+9+9+7+7 = 94 bytes. Keep UsbConfigurationSize in step when
// one is added or removed: too small does not compile, but too large leaves zeros at the end that
// are sent as well.
constexpr std::array<uint8_t, UsbConfigurationSize> configuration(uint8_t type, uint16_t bulk_size) {
    return {
        // Configuration: 2 interfaces, value 1, no string, bus-powered, 500 mA.
        9, type, lo(UsbConfigurationSize), hi(UsbConfigurationSize), 2, 1, 0, 0x80, 250,
        // Interface association: interfaces 0 and 1, CDC NCM.
        8, TUSB_DESC_INTERFACE_ASSOCIATION, 0, 2, ClassCdc, SubclassNcm, 0, 0,
        // Interface 0: NCM communication, one endpoint, string 4.
        9, TUSB_DESC_INTERFACE, 0, 0, 1, ClassCdc, SubclassNcm, 0, 4,
        // CDC header 1.10.
        5, TUSB_DESC_CS_INTERFACE, 0x00, lo(0x0110), hi(0x0110),
        // Union: control 0, data 1.
        5, TUSB_DESC_CS_INTERFACE, 0x06, 0, 1,
        // Ethernet networking: MAC string 5, no statistics, 1514, no filters.
        13, TUSB_DESC_CS_INTERFACE, 0x0F, 5, 0, 0, 0, 0, lo(MaxSegmentSize), hi(MaxSegmentSize), 0, 0, 0,
        // NCM 1.00, no capabilities.
        6, TUSB_DESC_CS_INTERFACE, 0x1A, lo(0x0100), hi(0x0100), 0,
        // Notification endpoint: interrupt IN 0x81, 64 bytes, interval 10.
        7, TUSB_DESC_ENDPOINT, 0x81, 0x03, 64, 0, 10,
        // Interface 1 alternate 0: data, no endpoints.
        9, TUSB_DESC_INTERFACE, 1, 0, 0, ClassCdcData, 0, ProtocolNcmData, 0,
        // Interface 1 alternate 1: data, bulk IN 0x82 and OUT 0x02.
        9, TUSB_DESC_INTERFACE, 1, 1, 2, ClassCdcData, 0, ProtocolNcmData, 0,
        7, TUSB_DESC_ENDPOINT, 0x82, 0x02, lo(bulk_size), hi(bulk_size), 0,
        7, TUSB_DESC_ENDPOINT, 0x02, 0x02, lo(bulk_size), hi(bulk_size), 0,
    };
}

// Bulk endpoints take 64-byte packets at full speed and 512 at high speed.
constexpr auto configuration_full = configuration(TUSB_DESC_CONFIGURATION, 64);
constexpr auto configuration_high = configuration(TUSB_DESC_CONFIGURATION, 512);
// Named after the current speed, so each holds the bulk size of the opposite one.
constexpr auto other_speed_of_full = configuration(TUSB_DESC_OTHER_SPEED_CONFIG, 512);
constexpr auto other_speed_of_high = configuration(TUSB_DESC_OTHER_SPEED_CONFIG, 64);

constexpr uint32_t Windows81 = 0x06030000;

// 5+24+28+7 = 64 bytes. The first three fields of each UUID are stored low byte first. The request
// codes given here are the ones tud_vendor_control_xfer_cb switches on, and the set size is the
// length it sends; they have to stay equal.
constexpr std::array<uint8_t, UsbBosSize> bos_descriptor = {
    5, TUSB_DESC_BOS, lo(UsbBosSize), hi(UsbBosSize), 3,
    // WebUSB platform capability {3408b638-09a9-47a0-8bfd-a0768815b665}.
    24, TUSB_DESC_DEVICE_CAPABILITY, 0x05, 0,
    0x38, 0xB6, 0x08, 0x34, 0xA9, 0x09, 0xA0, 0x47, 0x8B, 0xFD, 0xA0, 0x76, 0x88, 0x15, 0xB6, 0x65,
    lo(0x0100), hi(0x0100), UsbVendorRequestWebUsb, 1,
    // Microsoft OS 2.0 platform capability {D8DD60DF-4589-4CC7-9CD2-659D9E648A9F}.
    28, TUSB_DESC_DEVICE_CAPABILITY, 0x05, 0,
    0xDF, 0x60, 0xDD, 0xD8, 0x89, 0x45, 0xC7, 0x4C, 0x9C, 0xD2, 0x65, 0x9D, 0x9E, 0x64, 0x8A, 0x9F,
    uint8_t(Windows81), uint8_t(Windows81 >> 8), uint8_t(Windows81 >> 16), uint8_t(Windows81 >> 24),
    lo(UsbMsOs20SetSize), hi(UsbMsOs20SetSize), UsbVendorRequestMicrosoft, 0,
    // USB 2.0 extension, no attributes.
    7, TUSB_DESC_DEVICE_CAPABILITY, 0x02, 0, 0, 0, 0,
};
// clang-format on

constexpr std::string_view RegistryName = "DeviceInterfaceGUIDs";
constexpr std::string_view InterfaceGuid = "{12345678-0D08-43FD-8B3E-127CA8AFFF9D}";

// Appends `text` as UTF-16LE with `zeros` terminating characters.
template <size_t N>
constexpr void put_utf16(std::array<uint8_t, N>& out, size_t& at, std::string_view text, size_t zeros) {
    // Each char becomes one UTF-16 unit with a zero high byte, which is right for ASCII text only.
    for(char c : text) {
        out[at++] = uint8_t(c);
        out[at++] = 0;
    }
    for(size_t i = 0; i < zeros * 2; i++)
        out[at++] = 0;
}

// Writes low byte first and moves `at` on, so the order of the calls is the layout of the
// descriptor.
template <size_t N> constexpr void put16(std::array<uint8_t, N>& out, size_t& at, uint16_t value) {
    out[at++] = lo(value);
    out[at++] = hi(value);
}

// Fills the set front to back through the cursor `at`. It runs at compile time, where a write past
// the end of the array is an error and not a silent overflow.
constexpr std::array<uint8_t, UsbMsOs20SetSize> ms_os_20_descriptor_set() {
    std::array<uint8_t, UsbMsOs20SetSize> out{};
    size_t at = 0;
    // Sizes are in bytes and count the terminators: 20 characters and one zero make 42. The GUID's
    // 38 characters and two zeros make 80, since a REG_MULTI_SZ ends with an extra empty string.
    const uint16_t name_size = uint16_t((RegistryName.size() + 1) * 2);
    const uint16_t data_size = uint16_t((InterfaceGuid.size() + 2) * 2);
    // The 10 is the property's five 16-bit fields, so the whole is 10 + 42 + 80 = 132.
    const uint16_t property_size = uint16_t(10 + name_size + data_size);
    // Set header: Windows 8.1, the whole set.
    put16(out, at, 10);
    put16(out, at, 0);
    put16(out, at, uint16_t(Windows81));
    put16(out, at, uint16_t(Windows81 >> 16));
    put16(out, at, UsbMsOs20SetSize);
    // Configuration subset for configuration 0.
    put16(out, at, 8);
    put16(out, at, 1);
    out[at++] = 0;
    out[at++] = 0;
    // Each subset length covers its own header and all that follows: 168 here, after the 10-byte
    // set header, and 160 for the function subset.
    put16(out, at, UsbMsOs20SetSize - 10);
    // Function subset from interface 0.
    put16(out, at, 8);
    put16(out, at, 2);
    out[at++] = 0;
    out[at++] = 0;
    put16(out, at, UsbMsOs20SetSize - 18);
    // Compatible id "WINNCM", no sub id.
    put16(out, at, 20);
    put16(out, at, 3);
    for(char c : std::string_view("WINNCM"))
        out[at++] = uint8_t(c);
    // Skips the two unused bytes of the eight-byte compatible id and the eight of the sub id,
    // which are already zero from the initialisation.
    at += 2 + 8;
    // Registry property, REG_MULTI_SZ.
    put16(out, at, property_size);
    put16(out, at, 4);
    put16(out, at, 7);
    put16(out, at, name_size);
    put_utf16(out, at, RegistryName, 1);
    put16(out, at, data_size);
    put_utf16(out, at, InterfaceGuid, 2);
    return out;
}

constexpr auto ms_os_20_set = ms_os_20_descriptor_set();
// The sum lists the set header, the two subsets, the compatible id and the property. A name or
// GUID of another length changes the 132, and with it UsbMsOs20SetSize.
static_assert(ms_os_20_set[UsbMsOs20SetSize - 1] == 0 && 10 + 8 + 8 + 20 + 132 == UsbMsOs20SetSize);

// High nibble first; `digits` must hold 16 characters and decides the case, so 0xA5 gives "a5" or
// "A5".
std::string hex_string(const uint8_t* bytes, size_t size, const char* digits) {
    std::string out;
    for(size_t i = 0; i < size; i++) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0x0F];
    }
    return out;
}

// The indexes are those used in the tables above: 1 to 3 in the device descriptor, 4 in interface
// 0 and 5 in the Ethernet networking descriptor.
std::string string_text(uint8_t index) {
    switch(index) {
    case 1:
        return "Quorrel";
    case 2:
        return "Ovrelta USB Ethernet";
    case 3:
        return hex_string(rova_hal_version_uid(), rova_hal_version_uid_size(), "0123456789abcdef");
    case 4:
        return "Network Interface";
    case 5:
        // Six bytes become the 12 upper-case digits, without separators, that the networking
        // descriptor calls for.
        return hex_string(rova_hal_version_get_usb_mac(), 6, "0123456789ABCDEF");
    default:
        return {};
    }
}

// The string being sent: the stack copies it before the next request.
std::array<uint16_t, 1 + UsbStringMaxChars> string_descriptor;

// Standard and class requests also come over the control endpoint; only the vendor type uses the
// request codes announced in the BOS descriptor.
bool is_vendor_request(const tusb_control_request_t* request) {
    return request->bmRequestType_bit.type == TUSB_REQ_TYPE_VENDOR;
}

} // namespace

// The stack uses the returned pointer after the call, so this and the callbacks below hand out
// static storage.
const uint8_t* tud_descriptor_device_cb(void) {
    return device_descriptor.data();
}

const uint8_t* tud_descriptor_device_qualifier_cb(void) {
    return qualifier_descriptor.data();
}

// The index is ignored because there is a single configuration.
const uint8_t* tud_descriptor_configuration_cb(uint8_t) {
    return tud_speed_get() == TUSB_SPEED_HIGH ? configuration_high.data() : configuration_full.data();
}

const uint8_t* tud_descriptor_other_speed_configuration_cb(uint8_t) {
    // At high speed this describes full speed, with 64-byte bulk packets, and the other way round.
    return tud_speed_get() == TUSB_SPEED_HIGH ? other_speed_of_high.data() : other_speed_of_full.data();
}

const uint8_t* tud_descriptor_bos_cb(void) {
    return bos_descriptor.data();
}

const uint16_t* tud_descriptor_string_cb(uint8_t index, uint16_t) {
    size_t count;
    if(index == 0) {
        // String 0 is the list of languages, here US English alone; the language asked for is
        // ignored in later requests.
        string_descriptor[1] = 0x0409;
        count = 1;
    } else {
        std::string text = string_text(index);
        // A null result makes the stack refuse the request, which is how unknown indexes end.
        if(text.empty()) return nullptr;
        // Longer text is cut at 32 characters, so a serial number shows at most the first 16 bytes
        // of the uid.
        count = text.size() < UsbStringMaxChars ? text.size() : UsbStringMaxChars;
        for(size_t i = 0; i < count; i++)
            string_descriptor[1 + i] = uint8_t(text[i]);
    }
    // The type sits in the high byte and the size in bytes, header included, in the low one:
    // "Quorrel" gives 2 * 7 + 2 = 16, so 0x0310.
    string_descriptor[0] = uint16_t((TUSB_DESC_STRING << 8) | (2 * count + 2));
    return string_descriptor.data();
}

bool tud_vendor_control_xfer_cb(uint8_t rhport, uint8_t stage, const tusb_control_request_t* request) {
    // The callback runs for every stage of a transfer, but the answer is started once, at setup;
    // true lets the later stages go on. False at setup refuses the request.
    if(stage != CONTROL_STAGE_SETUP) return true;
    if(!is_vendor_request(request)) return false;
    switch(request->bRequest) {
    case UsbVendorRequestWebUsb: {
        // Static because the transfer continues after the callback has returned.
        static std::array<uint8_t, 3 + 255> url;
        const size_t length = strlen(UsbLandingPageHost);
        // The size is a single byte, so the host name may have at most 252 characters; one of nine
        // gives 12.
        url[0] = uint8_t(3 + length);
        url[1] = 3; // WebUSB URL descriptor
        url[2] = 0; // "http://"
        memcpy(&url[3], UsbLandingPageHost, length);
        return tud_control_xfer(rhport, request, url.data(), url[0]);
    }
    case UsbVendorRequestMicrosoft:
        if(request->wIndex != UsbMsOs20DescriptorIndex) return false;
        // The stack takes a non-const pointer for both directions, but a transfer to the host only
        // reads it. It also sends no more than the host's wLength.
        return tud_control_xfer(rhport, request, const_cast<uint8_t*>(ms_os_20_set.data()), UsbMsOs20SetSize);
    default:
        return false;
    }
}
