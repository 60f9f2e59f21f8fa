// The volume's reading of names (ff_names.h).
#include "fatfs/ff_names.h"

namespace {

char32_t fold_case(char32_t c) {
    if(c >= 'a' && c <= 'z') return c - 0x20;
    if(c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;
    if(c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return c - 0x20;
    if(c >= 0x430 && c <= 0x44F) return c - 0x20;
    if(c >= 0x450 && c <= 0x45F) return c - 0x50;
    return c;
}

void append_utf8(std::string& out, char32_t cp) {
    if(cp < 0x80) {
        out.push_back(char(cp));
    } else if(cp < 0x800) {
        out.push_back(char(0xC0 | (cp >> 6)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else if(cp < 0x10000) {
        out.push_back(char(0xE0 | (cp >> 12)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (cp >> 18)));
        out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    }
}

} // namespace

std::optional<std::u32string> ff_decode_utf8(std::string_view text) {
    std::u32string out;
    for(size_t i = 0; i < text.size();) {
        const auto c = uint8_t(text[i]);
        const size_t extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 9;
        if(extra == 9 || i + extra >= text.size() + (extra ? 0 : 1)) return std::nullopt;
        char32_t cp = extra == 0 ? c : c & (0x3F >> extra);
        for(size_t k = 1; k <= extra; k++) {
            const auto next = uint8_t(text[i + k]);
            if((next & 0xC0) != 0x80) return std::nullopt;
            cp = (cp << 6) | (next & 0x3F);
        }
        static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        if(cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
        out.push_back(cp);
        i += extra + 1;
    }
    return out;
}

std::optional<std::string> ff_fold_name(std::string_view name) {
    const auto points = ff_decode_utf8(name);
    if(!points) return std::nullopt;
    std::string out;
    out.reserve(name.size());
    for(char32_t c : *points)
        append_utf8(out, fold_case(c));
    return out;
}
