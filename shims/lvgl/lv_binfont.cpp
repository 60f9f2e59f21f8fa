// Our own code standing in for LVGL 9.2: the loader of LVGL's binary font
// files. The file is read whole and parsed with every count, offset and
// bit field checked against its table, so a damaged file is refused
// instead of read out of bounds.

#include <cstring>
#include <optional>

#include "lv_internal.h"

namespace {

// Limits of the "fmt_txt" glyph descriptor the font is stored in.
constexpr uint32_t kMaxBitmapBytes = 1u << 20;
// Advances are kept in sixteenths of a pixel, so 0xFFF is 4095 / 16, just under 256 pixels.
constexpr uint32_t kMaxAdvance = 0xFFF;
// Applies to files read by lv_binfont_create(); a caller's own buffer is not held to it.
constexpr uint32_t kMaxFileBytes = 16u << 20;

// The head table's fields in file order, 40 bytes in all. load_header() fills them one at a time,
// so the compiler's padding and the host's byte order do not matter.
struct Header {
    uint32_t version;
    uint16_t tables_count;
    uint16_t font_size;
    uint16_t ascent;
    int16_t descent;
    uint16_t typo_ascent;
    int16_t typo_descent;
    uint16_t typo_line_gap;
    int16_t min_y;
    int16_t max_y;
    uint16_t default_advance_width;
    uint16_t kerning_scale;
    uint8_t index_to_loc_format;
    uint8_t glyph_id_format;
    uint8_t advance_width_format;
    uint8_t bits_per_pixel;
    uint8_t xy_bits;
    uint8_t wh_bits;
    uint8_t advance_width_bits;
    uint8_t compression_id;
    uint8_t subpixels_mode;
    uint8_t padding;
    int16_t underline_position;
    uint16_t underline_thickness;
};

// A bounded little-endian reader over [begin, end) of the file.
class Reader {
  public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    // Keeps pos_ <= size_, which bytes() needs for its subtraction not to wrap. The very end is a
    // valid position, and a refused seek leaves the old position in place.
    bool seek(size_t pos) {
        if(pos > size_) return fail();
        pos_ = pos;
        return true;
    }
    size_t pos() const {
        return pos_;
    }
    size_t size() const {
        return size_;
    }
    bool ok() const {
        return ok_;
    }
    // The failure sticks: no later call clears it, so a parser can read a row of fields and test
    // ok() once at the end. Returning false lets callers fail and return in one statement.
    bool fail() {
        ok_ = false;
        return false;
    }
    bool bytes(void* out, size_t n) {
        if(!ok_ || n > size_ - pos_) return fail();
        // Leaves before memcpy, since the data pointer of an empty vector may be null.
        if(n == 0) return true;
        memcpy(out, data_ + pos_, n);
        pos_ += n;
        return true;
    }
    // Assembles the value byte by byte: 0x34 0x12 gives 0x1234. A failed read returns 0, which
    // looks like valid data, so the caller has to check ok() before relying on it.
    template <typename T> T le() {
        uint8_t b[sizeof(T)] = {};
        bytes(b, sizeof b);
        uint64_t v = 0;
        for(size_t i = 0; i < sizeof(T); i++)
            v |= (uint64_t)b[i] << (8 * i);
        return (T)v;
    }
    // Does no checking of its own; the caller must have proved the range first.
    const uint8_t* at(size_t pos) const {
        return data_ + pos;
    }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
    bool ok_ = true;
};

// Bits most significant first, within [start, limit) of the file.
class BitReader {
  public:
    // Positions are counted in bits from the start of the file, not from `start`, so bit() of one
    // reader can be handed to set_bit() of another.
    BitReader(const uint8_t* data, size_t start, size_t limit) : data_(data), bit_(start * 8), limit_(limit * 8) {}
    // Either delivers all n bits or moves nothing. From the byte 0xB4 (10110100), read(3) gives 5
    // and a following read(5) gives 20. Zero bits are allowed and give 0.
    std::optional<uint32_t> read(uint32_t n) {
        if(n > 32 || bit_ + n > limit_) return std::nullopt;
        uint32_t v = 0;
        for(uint32_t i = 0; i < n; i++, bit_++) {
            v = (v << 1) | ((data_[bit_ / 8] >> (7 - bit_ % 8)) & 1u);
        }
        return v;
    }
    // Extends the sign of an n-bit two's complement number: with n = 4, the bits 1101 are 13, and
    // setting all the higher bits gives -3. Widths 0 and 32 are kept away from the shifts, which
    // would be undefined for them.
    std::optional<int32_t> read_signed(uint32_t n) {
        auto v = read(n);
        if(!v) return std::nullopt;
        if(n == 0) return 0;
        if(n < 32 && (*v & (1u << (n - 1)))) return (int32_t)(*v | ~((1u << n) - 1));
        return (int32_t)*v;
    }
    size_t bit() const {
        return bit_;
    }
    // Takes any position; the limit is enforced by the next read().
    void set_bit(size_t bit) {
        bit_ = bit;
    }

  private:
    const uint8_t* data_;
    size_t bit_;
    size_t limit_;
};

// Everything a loaded font owns, freed together.
struct LoadedFont {
    // Callers hold a pointer to this member alone. Its user_data points back to the whole struct,
    // which is how lv_binfont_destroy() finds what to delete.
    lv_font_t font{};
    lv_font_fmt_txt_dsc_t dsc{};
    std::vector<lv_font_fmt_txt_glyph_dsc_t> glyphs;
    std::vector<uint8_t> bitmap;
    std::vector<lv_font_fmt_txt_cmap_t> cmaps;
    // One entry per cmap in this and the next two vectors, left empty where the cmap's type has no
    // such list. The cmaps point into the inner vectors, so those must not be resized after
    // loading.
    std::vector<std::vector<uint16_t>> unicode_lists;
    std::vector<std::vector<uint8_t>> ofs8;
    std::vector<std::vector<uint16_t>> ofs16;
    lv_font_fmt_txt_kern_pair_t kern_pairs{};
    lv_font_fmt_txt_kern_classes_t kern_classes{};
    // The glyph id width in the header decides which of the two id vectors is filled; both stay
    // empty for class kerning.
    std::vector<uint8_t> kern_ids8;
    std::vector<uint16_t> kern_ids16;
    std::vector<int8_t> kern_values;
    std::vector<uint8_t> left_map;
    std::vector<uint8_t> right_map;
};

// Returning false lets a loader log and give up in one statement.
bool fail(const char* why) {
    LV_LOG_WARN("Font file refused: %s", why);
    return false;
}

// A table starts with its length (including these 8 bytes) and its label.
std::optional<uint32_t> read_label(Reader& r, size_t start, const char* label) {
    if(!r.seek(start)) return std::nullopt;
    uint32_t length = r.le<uint32_t>();
    char name[4];
    if(!r.bytes(name, 4) || memcmp(name, label, 4) != 0) return std::nullopt;
    // Eight is the size of the length and label themselves. The subtraction cannot wrap because
    // the seek above proved start <= size. A length that passes puts the next table's start inside
    // the file or exactly at its end.
    if(length < 8 || length > r.size() - start) return std::nullopt;
    return length;
}

bool load_header(Reader& r, Header* h, uint32_t* length) {
    auto len = read_label(r, 0, "head");
    // The 8 bytes of length and label plus the 40 bytes of fields read below. A longer table is
    // accepted, and its extra bytes are skipped because parse() goes on from the table's length.
    if(!len || *len < 8 + 40) return fail("head table");
    *length = *len;
    // read_label() leaves the reader just behind the label, and the reads below must keep the
    // file's order.
    h->version = r.le<uint32_t>();
    h->tables_count = r.le<uint16_t>();
    h->font_size = r.le<uint16_t>();
    h->ascent = r.le<uint16_t>();
    h->descent = r.le<int16_t>();
    h->typo_ascent = r.le<uint16_t>();
    h->typo_descent = r.le<int16_t>();
    h->typo_line_gap = r.le<uint16_t>();
    h->min_y = r.le<int16_t>();
    h->max_y = r.le<int16_t>();
    h->default_advance_width = r.le<uint16_t>();
    h->kerning_scale = r.le<uint16_t>();
    h->index_to_loc_format = r.le<uint8_t>();
    h->glyph_id_format = r.le<uint8_t>();
    h->advance_width_format = r.le<uint8_t>();
    h->bits_per_pixel = r.le<uint8_t>();
    h->xy_bits = r.le<uint8_t>();
    h->wh_bits = r.le<uint8_t>();
    h->advance_width_bits = r.le<uint8_t>();
    h->compression_id = r.le<uint8_t>();
    h->subpixels_mode = r.le<uint8_t>();
    h->padding = r.le<uint8_t>();
    h->underline_position = r.le<int16_t>();
    h->underline_thickness = r.le<uint16_t>();
    // Needed before the values are judged, since a failed read would show up as zeros.
    if(!r.ok()) return fail("head table");
    if(h->tables_count < 4) return fail("too few tables");
    uint8_t bpp = h->bits_per_pixel;
    if(bpp != 1 && bpp != 2 && bpp != 4 && bpp != 8) return fail("bits per pixel");
    if(h->index_to_loc_format > 1 || h->glyph_id_format > 1 || h->advance_width_format > 1) return fail("formats");
    // BitReader delivers at most 32 bits at a time.
    if(h->xy_bits > 32 || h->wh_bits > 32 || h->advance_width_bits > 32) return fail("field widths");
    if(h->compression_id != LV_FONT_FMT_TXT_PLAIN) return fail("compressed glyphs are not supported");
    return true;
}

// Copies each character map into the font and works out the highest glyph id it can produce, so
// that a lookup cannot leave the glyph table. It needs the glyph count, which parse() takes from
// the loca table beforehand.
bool load_cmaps(Reader& r, size_t start, uint32_t length, uint32_t glyph_count, LoadedFont* f) {
    if(!r.seek(start + 8)) return fail("cmap table");
    uint32_t count = r.le<uint32_t>();
    if(!r.ok() || count > 0x1FF || (uint64_t)count * 16 > length - 12) return fail("cmap count");
    f->cmaps.resize(count);
    f->unicode_lists.resize(count);
    f->ofs8.resize(count);
    f->ofs16.resize(count);
    for(uint32_t i = 0; i < count; i++) {
        // Records are 16 bytes each, after the 8-byte label part and the 4-byte count. The seek is
        // repeated for each record because reading a sparse map's lists moves the reader away.
        if(!r.seek(start + 12 + (size_t)i * 16)) return fail("cmap table");
        uint32_t data_offset = r.le<uint32_t>();
        uint32_t range_start = r.le<uint32_t>();
        uint16_t range_length = r.le<uint16_t>();
        uint16_t glyph_id_start = r.le<uint16_t>();
        uint16_t entries = r.le<uint16_t>();
        uint8_t type = r.le<uint8_t>();
        (void)r.le<uint8_t>();
        if(!r.ok()) return fail("cmap subtable");
        lv_font_fmt_txt_cmap_t& cm = f->cmaps[i];
        cm.range_start = range_start;
        cm.range_length = range_length;
        cm.glyph_id_start = glyph_id_start;
        cm.type = (lv_font_fmt_txt_cmap_type_t)type;
        uint32_t max_gid = glyph_id_start;
        // data_offset counts from the start of the cmap table. Comparing with the remainder, after
        // checking the offset itself, avoids a sum that could overflow.
        auto in_table = [&](uint64_t bytes) { return data_offset <= length && bytes <= length - data_offset; };
        switch(type) {
        case LV_FONT_FMT_TXT_CMAP_FORMAT0_FULL: {
            // One byte for each code point of the range, so the list must have at least
            // range_length entries.
            if(entries < range_length || !in_table(entries)) return fail("cmap format 0 data");
            auto& v = f->ofs8[i];
            v.assign(r.at(start + data_offset), r.at(start + data_offset) + entries);
            for(uint8_t o : v)
                max_gid = LV_MAX(max_gid, (uint32_t)glyph_id_start + o);
            cm.glyph_id_ofs_list = v.data();
            cm.list_length = range_length;
            break;
        }
        // Has no data of its own: ids simply count up from the start. Start 1 with length 95
        // reaches id 95; an empty range keeps the start, which avoids subtracting from zero.
        case LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY:
            max_gid = range_length ? (uint32_t)glyph_id_start + range_length - 1 : glyph_id_start;
            break;
        case LV_FONT_FMT_TXT_CMAP_SPARSE_FULL:
        case LV_FONT_FMT_TXT_CMAP_SPARSE_TINY: {
            bool full = type == LV_FONT_FMT_TXT_CMAP_SPARSE_FULL;
            // Both kinds list 16-bit code points; the full kind adds a 16-bit glyph offset for
            // each, hence 4 bytes an entry against 2.
            if(!in_table((uint64_t)entries * (full ? 4 : 2))) return fail("sparse cmap data");
            if(!r.seek(start + data_offset)) return fail("sparse cmap data");
            auto& ul = f->unicode_lists[i];
            ul.resize(entries);
            for(auto& u : ul)
                u = r.le<uint16_t>();
            // Looked up by binary search: must be ascending.
            for(size_t k = 1; k < ul.size(); k++) {
                // Equal neighbours are refused as well, so each code point occurs once.
                if(ul[k] <= ul[k - 1]) return fail("sparse cmap not sorted");
            }
            if(full) {
                auto& ov = f->ofs16[i];
                ov.resize(entries);
                // The offsets come directly after the code points, so the reader is already in
                // place.
                for(auto& o : ov) {
                    o = r.le<uint16_t>();
                    max_gid = LV_MAX(max_gid, (uint32_t)glyph_id_start + o);
                }
                cm.glyph_id_ofs_list = ov.data();
            } else if(entries) {
                max_gid = (uint32_t)glyph_id_start + entries - 1;
            }
            cm.unicode_list = ul.data();
            cm.list_length = entries;
            if(!r.ok()) return fail("sparse cmap data");
            break;
        }
        default:
            return fail("cmap type");
        }
        // load_glyphs() makes exactly glyph_count descriptors, numbered from 0, so an id equal to
        // the count is already outside.
        if(max_gid >= glyph_count) return fail("cmap glyph id out of range");
    }
    return true;
}

// Reads one offset per glyph, and the number of entries sets the font's glyph count. The offsets
// are only collected here; load_glyphs() checks them against the glyf table.
bool load_loca(Reader& r, size_t start, uint32_t length, const Header& h, std::vector<uint32_t>* offsets) {
    if(!r.seek(start + 8)) return fail("loca table");
    uint32_t count = r.le<uint32_t>();
    // Format 0 stores 16-bit offsets, format 1 stores 32-bit ones.
    uint32_t entry = h.index_to_loc_format == 0 ? 2 : 4;
    if(!r.ok() || count == 0 || count > 0x10000 || (uint64_t)count * entry > length - 12) return fail("loca count");
    offsets->resize(count);
    for(auto& o : *offsets)
        o = entry == 2 ? r.le<uint16_t>() : r.le<uint32_t>();
    return r.ok() || fail("loca table");
}

// Runs over the glyphs twice. The first pass checks every offset and header and adds up the space;
// the second copies the bitmaps into a buffer allocated once at its final size.
bool load_glyphs(Reader& r, size_t start, uint32_t length, const Header& h, const std::vector<uint32_t>& loca,
                 LoadedFont* f) {
    size_t n = loca.size();
    f->glyphs.resize(n);
    uint32_t header_bits = h.advance_width_bits + 2u * h.xy_bits + 2u * h.wh_bits;
    struct Span {
        size_t bit;
        uint32_t bits;
    };
    std::vector<Span> spans(n);
    uint32_t total = 0;
    for(size_t i = 0; i < n; i++) {
        uint32_t begin = loca[i];
        // A glyph ends where the next one begins, and the last one at the end of the table.
        uint32_t end = i + 1 < n ? loca[i + 1] : length;
        // Offsets count from the table's start, so anything below 8 would lie in its length and
        // label. Descending offsets are refused too.
        if(begin < 8 || begin > end || end > length) return fail("glyph offset out of range");
        if(i == 0) continue; // glyph 0 is "no glyph"
        // Bounded by the glyph's own bytes, so a short header fails instead of reading into the
        // next glyph.
        BitReader b(r.at(0), start + begin, start + end);
        uint32_t adv;
        // A width of 0 means that the glyphs carry no advance and share the header's default.
        if(h.advance_width_bits == 0) {
            adv = h.default_advance_width;
        } else {
            auto v = b.read(h.advance_width_bits);
            if(!v) return fail("glyph header");
            adv = *v;
        }
        // Format 0 stores whole pixels, which are scaled to sixteenths: 9 becomes 144.
        if(h.advance_width_format == 0) adv *= 16;
        auto ox = b.read_signed(h.xy_bits);
        auto oy = b.read_signed(h.xy_bits);
        auto bw = b.read(h.wh_bits);
        auto bh = b.read(h.wh_bits);
        if(!ox || !oy || !bw || !bh) return fail("glyph header");
        // These ranges make the narrowing casts below lossless. They also keep the bit count
        // small: at most 255 * 255 * 8 = 520200, well within 32 bits.
        if(adv > kMaxAdvance || *ox < -128 || *ox > 127 || *oy < -128 || *oy > 127 || *bw > 255 || *bh > 255) {
            return fail("glyph metrics out of range");
        }
        uint32_t bits = *bw * *bh * h.bits_per_pixel;
        if((uint64_t)(end - begin) * 8 < (uint64_t)header_bits + bits) return fail("glyph bitmap out of range");
        lv_font_fmt_txt_glyph_dsc_t& g = f->glyphs[i];
        g.adv_w = adv;
        g.ofs_x = (int8_t)*ox;
        g.ofs_y = (int8_t)*oy;
        g.box_w = (uint8_t)*bw;
        g.box_h = (uint8_t)*bh;
        g.bitmap_index = total;
        // The bitmap starts right behind the header bits, which need not be a byte boundary, so
        // its position is kept in bits for the second pass.
        spans[i] = Span{b.bit(), bits};
        // Rounded up to whole bytes: a 9 by 9 glyph at 1 bit per pixel has 81 bits and takes 11
        // bytes.
        uint32_t bytes = (bits + 7) / 8;
        if(total + bytes > kMaxBitmapBytes) return fail("glyph bitmaps too large");
        total += bytes;
    }
    // The zero fill matters, because the loop below only ever sets bits.
    f->bitmap.assign(total, 0);
    for(size_t i = 1; i < n; i++) {
        // Re-pack each glyph's bits from their place in the stream to a
        // byte boundary.
        size_t end = i + 1 < n ? loca[i + 1] : length;
        // Starts at the beginning of the file because set_bit() takes an absolute position; the
        // limit is still the end of this glyph.
        BitReader b(r.at(0), 0, start + end);
        b.set_bit(spans[i].bit);
        uint8_t* dst = f->bitmap.data() + f->glyphs[i].bitmap_index;
        for(uint32_t k = 0; k < spans[i].bits; k++) {
            auto v = b.read(1);
            if(!v) return fail("glyph bitmap");
            // Bit 10 of a glyph goes to byte 1 with mask 0x80 >> 2 = 0x20, keeping the most
            // significant bit first.
            if(*v) dst[k / 8] |= (uint8_t)(0x80u >> (k % 8));
        }
    }
    return true;
}

// Loads one of two kinds of kerning: format 0 lists glyph pairs with a value each, format 3 sorts
// glyphs into classes and keeps a table of values by left and right class. Other formats are
// refused.
bool load_kern(Reader& r, size_t start, uint32_t length, const Header& h, uint32_t glyph_count, LoadedFont* f) {
    if(!r.seek(start + 8)) return fail("kern table");
    uint8_t format = r.le<uint8_t>();
    uint8_t pad[3];
    r.bytes(pad, 3);
    if(!r.ok()) return fail("kern table");
    // What follows the 8-byte label part, the format byte and its 3 padding bytes. The caller has
    // already refused tables shorter than 12 bytes.
    size_t avail = length - 12;
    if(format == 0) {
        uint32_t count = r.le<uint32_t>();
        if(!r.ok() || count > (1u << 30)) return fail("kern pairs");
        // A pair takes two ids and one value byte, so 3 or 5 bytes. All ids come first, then all
        // values.
        uint32_t id_size = h.glyph_id_format == 0 ? 1 : 2;
        if((uint64_t)count * (2 * id_size + 1) > avail - 4) return fail("kern pairs out of range");
        if(id_size == 1) {
            f->kern_ids8.resize((size_t)count * 2);
            r.bytes(f->kern_ids8.data(), f->kern_ids8.size());
            f->kern_pairs.glyph_ids = f->kern_ids8.data();
        } else {
            f->kern_ids16.resize((size_t)count * 2);
            for(auto& id : f->kern_ids16)
                id = r.le<uint16_t>();
            f->kern_pairs.glyph_ids = f->kern_ids16.data();
        }
        f->kern_values.resize(count);
        r.bytes(f->kern_values.data(), count);
        if(!r.ok()) return fail("kern pairs");
        f->kern_pairs.values = f->kern_values.data();
        f->kern_pairs.pair_cnt = count;
        f->kern_pairs.glyph_ids_size = id_size == 1 ? 0 : 1;
        f->dsc.kern_dsc = &f->kern_pairs;
        // Tells the lookup which struct the untyped kern_dsc points to: 0 for pairs, 1 for
        // classes.
        f->dsc.kern_classes = 0;
        return true;
    }
    if(format == 3) {
        uint16_t map_len = r.le<uint16_t>();
        uint8_t rows = r.le<uint8_t>();
        uint8_t cols = r.le<uint8_t>();
        // Counts the 4 bytes of sizes, two maps and the value table. With 100 mapped glyphs, 10
        // rows and 12 columns that is 4 + 200 + 120 = 324 bytes.
        if(!r.ok() || 4 + 2ull * map_len + (uint64_t)rows * cols > avail) return fail("kern classes out of range");
        // Mappings are indexed by glyph id: cover every glyph (class 0 is
        // "no kerning").
        size_t cover = LV_MAX((size_t)map_len, (size_t)glyph_count);
        f->left_map.assign(cover, 0);
        f->right_map.assign(cover, 0);
        // Fills the first map_len entries; glyphs beyond them keep class 0 from the assignment
        // above.
        r.bytes(f->left_map.data(), map_len);
        r.bytes(f->right_map.data(), map_len);
        f->kern_values.resize((size_t)rows * cols);
        r.bytes(f->kern_values.data(), f->kern_values.size());
        if(!r.ok()) return fail("kern classes");
        for(size_t i = 0; i < map_len; i++) {
            // Classes count from 1 because 0 is taken, so a class equal to the row or column count
            // is still valid.
            if(f->left_map[i] > rows || f->right_map[i] > cols) return fail("kern class out of range");
        }
        f->kern_classes.class_pair_values = f->kern_values.data();
        f->kern_classes.left_class_mapping = f->left_map.data();
        f->kern_classes.right_class_mapping = f->right_map.data();
        f->kern_classes.left_class_cnt = rows;
        f->kern_classes.right_class_cnt = cols;
        f->dsc.kern_dsc = &f->kern_classes;
        f->dsc.kern_classes = 1;
        return true;
    }
    return fail("kern format");
}

// The tables lie back to back, so each start is the previous start plus the previous length. All
// four labels are checked before the cmaps and glyphs are loaded, and loca is read first because
// both need its count.
LoadedFont* parse(const uint8_t* data, size_t size) {
    Reader r(data, size);
    Header h{};
    uint32_t head_len = 0;
    if(!load_header(r, &h, &head_len)) return nullptr;
    // Owned by the smart pointer until the last line, so every early return frees what was loaded
    // so far.
    auto f = std::make_unique<LoadedFont>();

    size_t cmap_start = head_len;
    auto cmap_len = read_label(r, cmap_start, "cmap");
    if(!cmap_len) return fail("cmap table"), nullptr;
    size_t loca_start = cmap_start + *cmap_len;
    auto loca_len = read_label(r, loca_start, "loca");
    if(!loca_len) return fail("loca table"), nullptr;
    std::vector<uint32_t> loca;
    if(!load_loca(r, loca_start, *loca_len, h, &loca)) return nullptr;
    size_t glyf_start = loca_start + *loca_len;
    auto glyf_len = read_label(r, glyf_start, "glyf");
    if(!glyf_len) return fail("glyf table"), nullptr;
    if(!load_cmaps(r, cmap_start, *cmap_len, (uint32_t)loca.size(), f.get())) return nullptr;
    if(!load_glyphs(r, glyf_start, *glyf_len, h, loca, f.get())) return nullptr;
    if(h.tables_count > 4) {
        size_t kern_start = glyf_start + *glyf_len;
        auto kern_len = read_label(r, kern_start, "kern");
        if(!kern_len || *kern_len < 12) return fail("kern table"), nullptr;
        if(!load_kern(r, kern_start, *kern_len, h, (uint32_t)loca.size(), f.get())) return nullptr;
    }

    lv_font_fmt_txt_dsc_t& d = f->dsc;
    // The raw pointers are taken once loading is done; resizing one of these vectors afterwards
    // would leave them dangling.
    d.glyph_bitmap = f->bitmap.data();
    d.glyph_dsc = f->glyphs.data();
    d.cmaps = f->cmaps.data();
    d.cmap_num = (uint16_t)f->cmaps.size();
    d.bpp = h.bits_per_pixel;
    d.kern_scale = h.kerning_scale;
    d.bitmap_format = LV_FONT_FMT_TXT_PLAIN;
    lv_font_t& font = f->font;
    font.get_glyph_dsc = lv_font_get_glyph_dsc_fmt_txt;
    font.get_glyph_bitmap = lv_font_get_bitmap_fmt_txt;
    // The descent is negative below the baseline: ascent 15 and descent -4 give a line height of
    // 19 and a base line of 4.
    font.line_height = (int32_t)h.ascent - h.descent;
    font.base_line = -h.descent;
    font.subpx = h.subpixels_mode & 3;
    font.underline_position = (int8_t)h.underline_position;
    font.underline_thickness = (int8_t)h.underline_thickness;
    font.dsc = &f->dsc;
    font.user_data = f.get();
    // Ownership passes to the caller, who gives it back through lv_binfont_destroy().
    return f.release();
}

} // namespace

extern "C" {

// All the font needs is copied out while parsing, so the buffer may be freed as soon as this
// returns. Null comes back for a null buffer or a refused font.
lv_font_t* lv_binfont_create_from_buffer(void* buffer, uint32_t size) {
    if(buffer == nullptr) return nullptr;
    LoadedFont* f = parse(static_cast<const uint8_t*>(buffer), size);
    return f ? &f->font : nullptr;
}

lv_font_t* lv_binfont_create(const char* path) {
    LV_ASSERT_NULL(path);
    lv_fs_file_t file;
    if(lv_fs_open(&file, path, LV_FS_MODE_RD) != LV_FS_RES_OK) {
        LV_LOG_WARN("Font file %s could not be opened", path);
        return nullptr;
    }
    std::vector<uint8_t> data;
    uint8_t chunk[1024];
    bool ok = true;
    for(;;) {
        uint32_t br = 0;
        if(lv_fs_read(&file, chunk, sizeof chunk, &br) != LV_FS_RES_OK) {
            ok = false;
            break;
        }
        // Reached when the file's size is an exact multiple of the chunk size, or the file is
        // empty.
        if(br == 0) break;
        // Tested before the chunk is added, so the copy in memory never grows past the limit.
        if(data.size() + br > kMaxFileBytes) {
            ok = false;
            break;
        }
        data.insert(data.end(), chunk, chunk + br);
        // A short read is taken as the end of the file, which saves one more read.
        if(br < sizeof chunk) break;
    }
    // Reached on success and on failure alike, so the file is closed before either return.
    lv_fs_close(&file);
    if(!ok) {
        LV_LOG_WARN("Font file %s could not be read", path);
        return nullptr;
    }
    LoadedFont* f = parse(data.data(), data.size());
    if(f == nullptr) LV_LOG_WARN("Font file %s is not a valid font", path);
    return f ? &f->font : nullptr;
}

// Accepts null, but otherwise only fonts made by this loader, since user_data is taken to be a
// LoadedFont. The lv_font_t lies inside that struct, so the pointer itself is dead afterwards and
// nothing may still be using the font.
void lv_binfont_destroy(lv_font_t* font) {
    if(font == nullptr) return;
    delete static_cast<LoadedFont*>(font->user_data);
}

} // extern "C"
