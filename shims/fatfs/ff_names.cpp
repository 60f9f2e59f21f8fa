// The volume's reading of names (ff_names.h).
#include "fatfs/ff_names.h"

// Turns path text into a volume number and checked name segments, and folds names to upper case.
// ff_parse_path() takes off the drive prefix, cuts the rest at slashes or backslashes and has
// ff_fat_name() check each piece, which keeps its case. ff_fold_name() works apart from that path:
// it decodes a name, folds each code point and encodes it again. Bad input comes back as an empty
// optional or a FatFs code, and nothing is kept between calls.
char32_t ff_fold_char(char32_t c) {
    if(c >= 'a' && c <= 'z') return c - 0x20;
    if(c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;
    // Final sigma is left alone because 0x3C2 - 0x20 is 0x3A2, which is no letter.
    if(c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return c - 0x20;
    if(c >= 0x430 && c <= 0x44F) return c - 0x20;
    if(c >= 0x450 && c <= 0x45F) return c - 0x50;
    return c;
}

void ff_append_utf8(std::string& out, char32_t cp) {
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

std::optional<std::u32string> ff_decode_utf8(std::string_view text) {
    std::u32string out;
    for(size_t i = 0; i < text.size();) {
        const auto c = uint8_t(text[i]);
        const size_t extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 9;
        // A stray continuation byte or bad lead gives 9; otherwise the last continuation byte must
        // lie inside the text, so the loop below can't read past its end.
        if(extra == 9 || i + extra >= text.size() + (extra ? 0 : 1)) return std::nullopt;
        char32_t cp = extra == 0 ? c : c & (0x3F >> extra);
        for(size_t k = 1; k <= extra; k++) {
            const auto next = uint8_t(text[i + k]);
            if((next & 0xC0) != 0x80) return std::nullopt;
            cp = (cp << 6) | (next & 0x3F);
        }
        static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        // Refuses overlong forms, such as C0 AF, which would decode to 0x2F, a second spelling of
        // '/'; surrogates are refused too.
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
        ff_append_utf8(out, ff_fold_char(c));
    return out;
}

std::optional<std::string> ff_fat_name(std::string_view segment, size_t max_bytes) {
    // Trimming comes before the empty check, so "." and ".." end up empty and are refused, and
    // max_bytes applies to the trimmed name.
    while(!segment.empty() && (segment.back() == '.' || segment.back() == ' '))
        segment.remove_suffix(1);
    if(segment.empty() || segment.size() > max_bytes) return std::nullopt;
    const auto points = ff_decode_utf8(segment);
    if(!points) return std::nullopt;
    size_t units = 0;
    for(char32_t c : *points) {
        if(c < 0x20 || c == 0x7F || std::u32string_view(U"\"*/:<>?\\|").find(c) != std::u32string_view::npos)
            return std::nullopt;
        // The length limit counts UTF-16 units, so a code point such as 0x1F600 takes two.
        units += c >= 0x10000 ? 2 : 1;
    }
    if(units > FF_MAX_LFN) return std::nullopt;
    return std::string(segment);
}

FRESULT ff_parse_drive(std::string_view& text, int& vol) {
    const size_t colon = text.find(':');
    const size_t separator = text.find_first_of("/\\");
    vol = 0;
    // A colon counts as a drive mark only before the first separator: "1:/a" gives volume 1 and
    // leaves "/a", while "/a:b" stays whole on volume 0.
    if(colon != std::string_view::npos && colon < separator) {
        const std::string_view drive = text.substr(0, colon);
        if(drive.size() != 1 || drive[0] < '0' || drive[0] >= '0' + FF_VOLUMES) return FR_INVALID_DRIVE;
        vol = drive[0] - '0';
        text.remove_prefix(colon + 1);
    }
    return FR_OK;
}

FRESULT ff_parse_path(const TCHAR* path, FfPath& out, size_t max_bytes) {
    if(!path) return FR_INVALID_PARAMETER;
    std::string_view text(path);
    const FRESULT res = ff_parse_drive(text, out.vol);
    if(res != FR_OK) return res;
    while(!text.empty()) {
        const size_t end = std::min(text.find_first_of("/\\"), text.size());
        if(end > 0) {
            auto name = ff_fat_name(text.substr(0, end), max_bytes);
            if(!name) return FR_INVALID_NAME;
            out.segments.push_back(std::move(*name));
        }
        // The last segment has no separator after it, so end + 1 would pass the end of the text
        // without the min.
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return FR_OK;
}
