#include "anim_file/anim_file.h"
#include "anim_file_internal.h"

#include "pixels/dsp.h"
#include "pixels/rle.h"
#include "rova/rova.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#define TAG "AnimFile"

namespace {

constexpr uint32_t HeaderSize = sizeof(AnimFileHeader);
static_assert(HeaderSize == 36);
static_assert(sizeof(AnimFileFrameHeader) == 4);
constexpr size_t KernelSize = 3;
constexpr float OffsetEpsilon = 0.001f;

struct AnimFileRange {
    uint32_t start;
    uint32_t end;
    uint32_t start_offset;
    uint8_t start_duration_override;
    AnimFilePlayFlag flags;
};

struct AnimFileSection {
    uint32_t start;
    uint32_t end;
    uint32_t frame_offs;
    uint8_t duration_override;
    std::string_view name;
};

uint32_t read_u32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Bytes of one packed frame, and of one coded block, per colour format.
size_t packed_frame_size(AnimFileColorFormat format, size_t width, size_t height) {
    switch(format) {
    case AnimFileColorFormatBgr888:
        return width * height * 3;
    case AnimFileColorFormatGray4:
        return width * height / 2;
    case AnimFileColorFormatBgra8888:
        return width * height * 4;
    }
    rova_crash();
}

size_t block_size(AnimFileColorFormat format) {
    switch(format) {
    case AnimFileColorFormatBgr888:
        return 3;
    case AnimFileColorFormatGray4:
        return 1;
    case AnimFileColorFormatBgra8888:
        return 4;
    }
    rova_crash();
}

class AnimFileStorageSource final : public AnimFileSource {
  public:
    explicit AnimFileStorageSource(Storage* storage) : file_(storage_file_alloc(storage)) {}
    ~AnimFileStorageSource() override {
        storage_file_free(file_);
    }
    AnimFileStorageSource(const AnimFileStorageSource&) = delete;
    AnimFileStorageSource& operator=(const AnimFileStorageSource&) = delete;

    bool open(const char* path) {
        return storage_file_open(file_, path, FSAM_READ, FSOM_OPEN_EXISTING);
    }
    // Frames are read in file order, so most seeks land where the file
    // already stands: those cost the storage service no request.
    bool seek(uint32_t offset) override {
        if(position_ == offset) return true;
        position_.reset();
        if(!storage_file_seek(file_, offset, true)) return false;
        position_ = offset;
        return true;
    }
    size_t read(void* buffer, size_t length) override {
        const size_t count = storage_file_read(file_, buffer, length);
        if(position_) *position_ += uint32_t(count);
        return count;
    }
    uint64_t size() override {
        return storage_file_size(file_);
    }

  private:
    File* file_;
    std::optional<uint32_t> position_ = 0;
};

} // namespace

AnimFileReadAhead::AnimFileReadAhead(std::unique_ptr<AnimFileSource> inner)
    : inner_(std::move(inner)), block_(std::make_unique<uint8_t[]>(BlockBytes)) {
    rova_check(inner_);
}

bool AnimFileReadAhead::seek(uint32_t offset) {
    position_ = offset;
    return true;
}

uint64_t AnimFileReadAhead::size() {
    if(!size_) size_ = inner_->size();
    return *size_;
}

size_t AnimFileReadAhead::read(void* buffer, size_t length) {
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    const auto from_block = [&] {
        if(position_ < block_start_ || position_ >= block_start_ + block_length_) return;
        const size_t count = std::min<size_t>(length - done, block_start_ + block_length_ - position_);
        memcpy(out + done, block_.get() + (position_ - block_start_), count);
        done += count;
        position_ += count;
    };
    from_block();
    // Past the end there is nothing to ask for: a frame read with room for
    // a next header that the last frame does not have ends here.
    if(done == length || position_ >= size() || position_ > UINT32_MAX) return done;
    if(!inner_->seek(uint32_t(position_))) return done;
    if(length - done >= BlockBytes) {
        const size_t count = inner_->read(out + done, length - done);
        done += count;
        position_ += count;
        return done;
    }
    block_start_ = position_;
    block_length_ = inner_->read(block_.get(), size_t(std::min<uint64_t>(BlockBytes, *size_ - position_)));
    from_block();
    return done;
}

bool AnimFileMemorySource::seek(uint32_t offset) {
    if(offset > data_.size()) return false;
    position_ = offset;
    return true;
}

size_t AnimFileMemorySource::read(void* buffer, size_t length) {
    const size_t count = std::min(length, data_.size() - position_);
    if(count) memcpy(buffer, data_.data() + position_, count);
    position_ += count;
    return count;
}

struct AnimFile {
    std::unique_ptr<AnimFileSource> file;
    struct {
        AnimFileHeader header;
        AnimFileInfo info;
        std::vector<uint8_t> sections;
        AnimFileColorFormat color_format;
        uint64_t file_size;
        size_t packed_size;
    } meta{};
    struct {
        std::vector<uint8_t> encoded_buffer;
        // Empty when frames are decoded straight into the output.
        std::vector<uint8_t> packed_buffer;
        // The frame as BGRA with a one-pixel transparent border; empty when
        // the output takes the frame unshifted.
        std::vector<uint8_t> sheet_buffer;
        uint8_t* cutout_buffer = nullptr;
        size_t cutout_w = 0;
        size_t cutout_h = 0;
        int32_t cutout_x = 0;
        int32_t cutout_y = 0;
        float cutout_kernel[KernelSize * KernelSize] = {};
        bool offset_in_force = false;
    } img;
    struct {
        uint32_t requested_file_frame = 0;
        std::optional<uint32_t> loaded_file_frame;
        // A range was (re)started: its first frame is decoded again even
        // when it is the frame already shown.
        bool reload = false;
        AnimFileFrameHeader frame_hdr{};
        uint32_t disp_frame_idx = 0;
        uint32_t last_disp_frame = 0;
        uint32_t remaining_duration = 0;
        AnimFileFrameFlag flags = AnimFileFrameFlagNone;
        // The header that followed the last frame's data in its read, and
        // where it stands in the file.
        std::optional<uint32_t> next_hdr_at;
        AnimFileFrameHeader next_hdr{};
        // The last header read on its own, and where: a looping range
        // starts at the same frame each time, and the file does not change
        // while it is open.
        std::optional<uint32_t> read_hdr_at;
        AnimFileFrameHeader read_hdr{};
    } seq;
    struct {
        AnimFileRange active{};
        AnimFileRange pending{};
        bool is_pending = false;
    } start;

    uint32_t frames_offset() const {
        return HeaderSize + meta.header.sections_chunk_length;
    }
};

namespace {

// Calls `visit` for each record of the section table in order. Bytes at the
// end too few for another record are ignored. The table's last byte is 0,
// so every name found here is terminated inside the table.
template <typename Visit> size_t for_each_section(const std::vector<uint8_t>& table, Visit visit) {
    size_t count = 0;
    size_t pos = 0;
    while(table.size() - pos > ANIM_FILE_SECTION_FIXED_SIZE) {
        const uint8_t* record = table.data() + pos;
        const char* name = reinterpret_cast<const char*>(record + ANIM_FILE_SECTION_FIXED_SIZE);
        const size_t name_length = strnlen(name, table.size() - pos - ANIM_FILE_SECTION_FIXED_SIZE);
        visit(AnimFileSection{read_u32(record), read_u32(record + 4), read_u32(record + 8), record[12],
                              std::string_view(name, name_length)});
        count++;
        pos += ANIM_FILE_SECTION_FIXED_SIZE + name_length + 1;
    }
    return count;
}

std::optional<AnimFileSection> first_section(const std::vector<uint8_t>& table) {
    std::optional<AnimFileSection> first;
    for_each_section(table, [&](const AnimFileSection& section) {
        if(!first) first = section;
    });
    return first;
}

bool read_exact(AnimFile* anim, uint32_t offset, void* buffer, size_t length) {
    if(!anim->file->seek(offset)) return false;
    return anim->file->read(buffer, length) == length;
}

bool load_meta(AnimFile* anim) {
    AnimFileHeader& header = anim->meta.header;
    if(!read_exact(anim, 0, &header, sizeof(header))) return false;
    if(memcmp(header.signature, ANIM_FILE_SIGNATURE, sizeof(header.signature)) != 0) return false;
    if(header.color_format > AnimFileColorFormatBgra8888) return false;
    if(header.flags != AnimFileFlagNone) return false;
    if(header.section_count == 0) return false;
    if(header.display_frame_count == 0) return false;
    // A frame rate of 0 has no frame period; an animation without pixels
    // (or a grey one of a single pixel) has no frame to decode.
    if(header.fps == 0) return false;
    anim->meta.color_format = AnimFileColorFormat(header.color_format);
    anim->meta.packed_size = packed_frame_size(anim->meta.color_format, header.width, header.height);
    if(anim->meta.packed_size == 0) return false;

    anim->meta.file_size = anim->file->size();
    if(anim->meta.file_size !=
       uint64_t(HeaderSize) + header.sections_chunk_length + uint64_t(header.frames_chunk_length)) {
        return false;
    }
    // An empty table has no last byte to hold the terminator.
    if(header.sections_chunk_length == 0) return false;
    anim->meta.sections.resize(header.sections_chunk_length);
    if(!read_exact(anim, HeaderSize, anim->meta.sections.data(), anim->meta.sections.size())) return false;
    if(anim->meta.sections.back() != 0) return false;

    const std::optional<AnimFileSection> first = first_section(anim->meta.sections);
    if(!first || first->name != "default" || first->start != 0 || first->end != header.display_frame_count - 1 ||
       first->frame_offs != anim->frames_offset()) {
        return false;
    }
    anim->meta.info = AnimFileInfo{header.width, header.height, header.fps, header.display_frame_count};
    return true;
}

// Starts the range at once: its first frame is (re)loaded on the next step.
void range_begin(AnimFile* anim, const AnimFileRange& range) {
    anim->start.active = range;
    anim->seq.disp_frame_idx = range.start;
    anim->seq.last_disp_frame = range.end;
    anim->seq.requested_file_frame = range.start_offset;
    anim->seq.remaining_duration = range.start_duration_override;
    anim->seq.reload = true;
}

void range_request(AnimFile* anim, const AnimFileRange& range) {
    if((range.flags & AnimFilePlayFlagFinishCurrent) && anim->seq.disp_frame_idx != anim->start.active.end) {
        anim->start.pending = range;
        anim->start.is_pending = true;
        return;
    }
    range_begin(anim, range);
    anim->seq.flags |= AnimFileFrameFlagSwitchToRequested;
    anim->start.is_pending = false;
}

// The active range reached its end. True when the animation has finished.
bool range_end(AnimFile* anim) {
    if(anim->start.is_pending) {
        anim->start.is_pending = false;
        range_begin(anim, anim->start.pending);
        anim->seq.flags |= AnimFileFrameFlagSwitchToRequested;
        return false;
    }
    if(anim->start.active.flags & AnimFilePlayFlagLoop) {
        range_begin(anim, anim->start.active);
        anim->seq.flags |= AnimFileFrameFlagLooping;
        return false;
    }
    anim->seq.flags |= AnimFileFrameFlagFinished;
    return true;
}

bool sheet_in_use(const AnimFile* anim) {
    return !anim->img.sheet_buffer.empty();
}

// Where a frame's packed pixels are decoded to.
uint8_t* packed_target(AnimFile* anim) {
    return anim->img.packed_buffer.empty() ? anim->img.cutout_buffer : anim->img.packed_buffer.data();
}

void setup_buffers(AnimFile* anim, size_t width, size_t height, uint8_t* buffer, bool force_sheet) {
    rova_check(buffer);
    auto& img = anim->img;
    const AnimFileInfo& info = anim->meta.info;
    if(anim->meta.header.max_encoded_length != 0 && img.encoded_buffer.empty()) {
        // Room for the next frame's header, read with the frame.
        img.encoded_buffer.resize(anim->meta.header.max_encoded_length + sizeof(AnimFileFrameHeader));
    }
    const bool sheet = force_sheet || img.offset_in_force || width < info.width || height < info.height;
    if(sheet) {
        if(img.sheet_buffer.empty()) img.sheet_buffer.resize(size_t(info.width + 2) * (info.height + 2) * 4);
    } else {
        std::vector<uint8_t>().swap(img.sheet_buffer);
    }
    if(anim->meta.color_format == AnimFileColorFormatBgra8888 && !sheet) {
        std::vector<uint8_t>().swap(img.packed_buffer);
    } else if(img.packed_buffer.empty()) {
        img.packed_buffer.resize(anim->meta.packed_size + sizeof(AnimFileFrameHeader));
    }
    img.cutout_buffer = buffer;
    img.cutout_w = width;
    img.cutout_h = height;
}

void put_pixel(uint8_t* row_base, size_t stride, size_t width, size_t index, uint8_t b, uint8_t g, uint8_t r,
               uint8_t a) {
    uint8_t* p = row_base + ((index / width) * stride + index % width) * 4;
    p[0] = b;
    p[1] = g;
    p[2] = r;
    p[3] = a;
}

// Packed pixels to BGRA at `dst`, rows `stride` pixels apart.
void convert_to_bgra(const AnimFile* anim, uint8_t* dst, size_t stride) {
    const size_t width = anim->meta.info.width;
    const size_t height = anim->meta.info.height;
    const uint8_t* src = anim->img.packed_buffer.data();
    switch(anim->meta.color_format) {
    case AnimFileColorFormatBgr888:
        // Row by row, without a division for every pixel; a pixel is one
        // store, B G R A in memory on this little-endian core.
        static_assert(std::endian::native == std::endian::little);
        for(size_t y = 0; y < height; y++) {
            uint8_t* p = dst + y * stride * 4;
            for(size_t x = 0; x < width; x++, src += 3, p += 4) {
                const uint32_t pixel = uint32_t(src[0]) | uint32_t(src[1]) << 8 | uint32_t(src[2]) << 16 | 0xFF000000u;
                std::memcpy(p, &pixel, sizeof(pixel));
            }
        }
        break;
    case AnimFileColorFormatGray4:
        // The first pixel of a byte is its high nibble; an odd last pixel
        // is not stored.
        for(size_t i = 0; i < anim->meta.packed_size; i++, src++) {
            const uint8_t first = uint8_t((*src >> 4) * 16);
            const uint8_t second = uint8_t((*src & 0x0F) * 16);
            put_pixel(dst, stride, width, 2 * i, first, first, first, 0xFF);
            put_pixel(dst, stride, width, 2 * i + 1, second, second, second, 0xFF);
        }
        break;
    case AnimFileColorFormatBgra8888:
        for(size_t y = 0; y < height; y++, src += width * 4)
            std::memcpy(dst + y * stride * 4, src, width * 4);
        break;
    }
}

bool decode_frame(AnimFile* anim) {
    auto& img = anim->img;
    if(anim->seq.frame_hdr.encoding == AnimFileFrameEncodingRle) {
        size_t decoded = 0;
        if(!rle_decompress(img.encoded_buffer.data(), anim->seq.frame_hdr.encoded_length, packed_target(anim),
                           anim->meta.packed_size, block_size(anim->meta.color_format), &decoded) ||
           decoded != anim->meta.packed_size) {
            return false;
        }
    }
    const AnimFileInfo& info = anim->meta.info;
    if(!sheet_in_use(anim)) {
        if(!img.packed_buffer.empty()) convert_to_bgra(anim, img.cutout_buffer, info.width);
        return true;
    }
    const size_t sheet_stride = info.width + 2;
    std::fill(img.sheet_buffer.begin(), img.sheet_buffer.end(), 0);
    uint8_t* interior = img.sheet_buffer.data() + (sheet_stride + 1) * 4;
    convert_to_bgra(anim, interior, sheet_stride);
    const DspImageBuffer src{interior, info.width, uint32_t(sheet_stride), info.height, 4};
    // An output larger than the animation (on one side) takes the frame in
    // its top-left part; the kernel never writes wider than its source.
    DspImageBuffer dst{img.cutout_buffer, uint32_t(std::min<size_t>(img.cutout_w, info.width)), uint32_t(img.cutout_w),
                       uint32_t(std::min<size_t>(img.cutout_h, info.height)), 4};
    dsp_2d_kernel_apply(KernelSize, img.cutout_kernel, &src, &dst, img.cutout_x, img.cutout_y);
    return true;
}

// Reads the data of the loaded frame (just after its header) to where
// decoding takes it from.
bool read_frame_data(AnimFile* anim) {
    const AnimFileFrameHeader& hdr = anim->seq.frame_hdr;
    if(hdr.encoded_length == 0) return false;
    const bool rle = hdr.encoding == AnimFileFrameEncodingRle;
    uint8_t* target = rle ? anim->img.encoded_buffer.data() : packed_target(anim);
    const uint32_t at = *anim->seq.loaded_file_frame + uint32_t(sizeof(AnimFileFrameHeader));
    anim->seq.next_hdr_at.reset();
    // Frames are read in file order: where the target has room, the next
    // frame's header comes in the same read (the last frame has none).
    if(!rle && anim->img.packed_buffer.empty()) return read_exact(anim, at, target, hdr.encoded_length);
    if(!anim->file->seek(at)) return false;
    const size_t got = anim->file->read(target, hdr.encoded_length + sizeof(AnimFileFrameHeader));
    if(got < hdr.encoded_length) return false;
    if(got == hdr.encoded_length + sizeof(AnimFileFrameHeader)) {
        memcpy(&anim->seq.next_hdr, target + hdr.encoded_length, sizeof(AnimFileFrameHeader));
        anim->seq.next_hdr_at = at + hdr.encoded_length;
    }
    return true;
}

bool frame_header_valid(const AnimFile* anim, const AnimFileFrameHeader& hdr) {
    switch(hdr.encoding) {
    case AnimFileFrameEncodingRaw:
        // The whole packed frame, no more and no less.
        if(hdr.encoded_length != anim->meta.packed_size) return false;
        break;
    case AnimFileFrameEncodingRle:
        if(hdr.encoded_length > anim->meta.header.max_encoded_length) return false;
        break;
    default:
        return false;
    }
    return hdr.duration != 0;
}

AnimFileFrameFlag load_error() {
    ROVA_LOG_E(TAG, "Load error");
    return AnimFileFrameFlagError;
}

AnimFileFrameFlag load_frame(AnimFile* anim) {
    rova_check(anim->img.cutout_buffer);
    auto& seq = anim->seq;
    AnimFileFrameHeader hdr;
    if(seq.next_hdr_at == seq.requested_file_frame) {
        hdr = seq.next_hdr;
    } else if(seq.read_hdr_at == seq.requested_file_frame) {
        hdr = seq.read_hdr;
    } else {
        if(!read_exact(anim, seq.requested_file_frame, &hdr, sizeof(hdr))) return load_error();
        seq.read_hdr = hdr;
        seq.read_hdr_at = seq.requested_file_frame;
    }
    if(!frame_header_valid(anim, hdr)) return load_error();
    seq.frame_hdr = hdr;
    seq.loaded_file_frame = seq.requested_file_frame;
    seq.reload = false;
    if(!read_frame_data(anim)) return load_error();
    if(seq.remaining_duration == 0) seq.remaining_duration = hdr.duration;
    if(!decode_frame(anim)) return load_error();

    AnimFileFrameFlag flags = AnimFileFrameFlagNone;
    if(seq.disp_frame_idx == seq.last_disp_frame) {
        range_end(anim);
        flags |= AnimFileFrameFlagLast;
    }
    flags |= seq.flags;
    seq.flags = AnimFileFrameFlagNone;
    return flags;
}

AnimFileFrameFlag timeline_step(AnimFile* anim) {
    auto& seq = anim->seq;
    if(seq.reload || seq.requested_file_frame != seq.loaded_file_frame || anim->meta.info.frames == 1) {
        return load_frame(anim);
    }
    if(seq.remaining_duration == 0) return AnimFileFrameFlagNoChange;
    if(seq.disp_frame_idx == seq.last_disp_frame) {
        if(range_end(anim)) {
            const AnimFileFrameFlag flags = seq.flags;
            seq.flags = AnimFileFrameFlagNone;
            seq.remaining_duration = 0;
            return flags;
        }
        // The next range starts with its own first frame and duration on
        // this very step.
        return load_frame(anim);
    }
    seq.disp_frame_idx++;
    seq.remaining_duration--;
    if(seq.remaining_duration > 0) return AnimFileFrameFlagNoChange;
    seq.requested_file_frame =
        *seq.loaded_file_frame + uint32_t(sizeof(AnimFileFrameHeader)) + seq.frame_hdr.encoded_length;
    return load_frame(anim);
}

// A section the timeline can play: inside the timeline, starting at a
// frame header inside the frames.
bool section_usable(const AnimFile* anim, const AnimFileSection& section) {
    return section.start <= section.end && section.end < anim->meta.info.frames &&
           section.frame_offs >= anim->frames_offset() &&
           uint64_t(section.frame_offs) + sizeof(AnimFileFrameHeader) <= anim->meta.file_size;
}

// Decodes the loaded frame again, into the current output.
void redraw(AnimFile* anim) {
    if(!anim->seq.loaded_file_frame || !anim->img.cutout_buffer) return;
    if(!read_frame_data(anim) || !decode_frame(anim)) ROVA_LOG_E(TAG, "Load error");
}

} // namespace

AnimFile* anim_file_alloc_from_source(std::unique_ptr<AnimFileSource> source) {
    rova_check(source);
    auto anim = std::make_unique<AnimFile>();
    anim->file = std::move(source);
    dsp_2d_kernel_subpixel_translate(KernelSize, anim->img.cutout_kernel, 0, 0);
    // A table of more records than the header counts is refused here, by
    // the section look-up.
    if(!load_meta(anim.get()) || !anim_file_set_section(anim.get(), AnimFilePlayFlagNone, "default")) {
        ROVA_LOG_E(TAG, "Load error");
        return nullptr;
    }
    return anim.release();
}

AnimFile* anim_file_alloc(Storage* storage, const char* path) {
    rova_check(storage);
    rova_check(path);
    auto source = std::make_unique<AnimFileStorageSource>(storage);
    if(!source->open(path)) {
        ROVA_LOG_E(TAG, "Load error");
        return nullptr;
    }
    return anim_file_alloc_from_source(std::make_unique<AnimFileReadAhead>(std::move(source)));
}

void anim_file_free(AnimFile* anim) {
    rova_check(anim);
    delete anim;
}

AnimFileInfo anim_file_info(AnimFile* anim) {
    rova_check(anim);
    return anim->meta.info;
}

void anim_file_set_out_buf(AnimFile* anim, size_t width, size_t height, uint8_t* buffer) {
    rova_check(anim);
    setup_buffers(anim, width, height, buffer, false);
    // A new buffer would otherwise show nothing until the next frame, and
    // a finished animation has none.
    redraw(anim);
}

bool anim_file_set_section(AnimFile* anim, AnimFilePlayFlag flags, const char* name) {
    rova_check(anim);
    rova_check(name);
    std::optional<AnimFileSection> found;
    const size_t records = for_each_section(anim->meta.sections, [&](const AnimFileSection& section) {
        if(section.name == name) found = section;
    });
    if(records > anim->meta.header.section_count || !found) return false;
    if(!section_usable(anim, *found)) {
        ROVA_LOG_E(TAG, "Load error");
        return false;
    }
    range_request(anim, AnimFileRange{found->start, found->end, found->frame_offs, found->duration_override, flags});
    return true;
}

AnimFileFrameInfo anim_file_frame(AnimFile* anim) {
    rova_check(anim);
    const uint32_t index = anim->seq.disp_frame_idx;
    return AnimFileFrameInfo{timeline_step(anim), index};
}

uint32_t anim_file_frames_unchanged(AnimFile* anim) {
    rova_check(anim);
    const auto& seq = anim->seq;
    // The same conditions as timeline_step's, step by step: each step counts
    // one display frame down, and the range's last one ends the run.
    if(seq.reload || seq.requested_file_frame != seq.loaded_file_frame || anim->meta.info.frames == 1) return 0;
    if(seq.remaining_duration == 0 || seq.disp_frame_idx >= seq.last_disp_frame) return 0;
    return std::min(seq.remaining_duration - 1, seq.last_disp_frame - seq.disp_frame_idx);
}

void anim_file_set_offset(AnimFile* anim, float x, float y) {
    rova_check(anim);
    auto& img = anim->img;
    img.cutout_x = int32_t(std::floor(-x));
    img.cutout_y = int32_t(std::floor(-y));
    dsp_2d_kernel_subpixel_translate(KernelSize, img.cutout_kernel, x + float(img.cutout_x), y + float(img.cutout_y));
    const bool shifted = std::fabs(x) > OffsetEpsilon || std::fabs(y) > OffsetEpsilon;
    img.offset_in_force = shifted;
    if(shifted && !sheet_in_use(anim) && img.cutout_buffer) {
        setup_buffers(anim, img.cutout_w, img.cutout_h, img.cutout_buffer, true);
    }
    redraw(anim);
}
