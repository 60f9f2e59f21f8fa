// The rules of a device name.
#include "device_name/device_name.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

// Checks a name against fixed rules and returns the first one it breaks. The character and
// only-spaces checks come before the length check, so they decide the answer for a name that is
// also too long.
constexpr size_t NameLengthMax = DEVICE_NAME_SIZE - 1;
constexpr std::string_view AllowedPunctuation = "!()-_=+;:,.?'|@#$%^&*[]{}/\\\"<>";

bool is_allowed(char c) {
    const auto byte = static_cast<unsigned char>(c);
    if(byte >= 0x80) return false;
    if((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ') return true;
    return AllowedPunctuation.find(c) != std::string_view::npos;
}

} // namespace

DeviceNameError device_name_validate(const char* name) {
    rova_check(name);
    // Counted up to one past the limit: enough to tell "too long".
    const size_t length = strnlen(name, NameLengthMax + 1);
    if(length == 0) return DeviceNameErrorEmpty;
    // Spans the whole name, not just the counted part: 25 letters and a "~" give IllegalChar,
    // though the "~" lies past the limit.
    const std::string_view text(name);
    if(!std::all_of(text.begin(), text.end(), is_allowed)) return DeviceNameErrorIllegalChar;
    if(text.find_first_not_of(' ') == std::string_view::npos) return DeviceNameErrorOnlySpaces;
    if(length > NameLengthMax) return DeviceNameErrorTooLong;
    return DeviceNameErrorNone;
}
