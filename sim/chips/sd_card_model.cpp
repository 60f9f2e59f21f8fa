// The storage device's command set: identification, addressing, the card
// states and their R1 status, the registers (OCR, CID, CSD, EXT_CSD, SD
// status, SCR) and block transfers over a raw image file.
#include "chips/sd_card_model.h"

#include "sim_log/sim_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr const char* Tag = "SdCard";

// R1 card status.
constexpr uint32_t R1OutOfRange = 1u << 31;
constexpr uint32_t R1AddressError = 1u << 30;
constexpr uint32_t R1BlockLenError = 1u << 29;
constexpr uint32_t R1IllegalCommand = 1u << 22;
constexpr uint32_t R1CcError = 1u << 20;
constexpr uint32_t R1ReadyForData = 1u << 8;
constexpr uint32_t R1SwitchError = 1u << 7;
constexpr uint32_t R1AppCmd = 1u << 5;
// The state fills bits 9 to 12, so a selected idle card reports 4 << 9 with the ready bit, 0x900,
// and a programming one 7 << 9, 0xE00.
constexpr uint32_t R1StateShift = 9;

// These values go straight into the R1 state field and index the names in describe(), so neither
// their order nor their numbers may change. Programming is not stored in state_ here; it is
// reported in its place while busy_ is set.
enum State : uint8_t {
    Idle = 0,
    Ready = 1,
    Ident = 2,
    Standby = 3,
    Transfer = 4,
    Data = 5,
    Receive = 6,
    Programming = 7,
};

// Set means the power-up has finished, despite the name: the host keeps polling while the bit is
// clear.
constexpr uint32_t OcrBusy = 1u << 31;
constexpr uint32_t OcrCcs = 1u << 30;
constexpr uint32_t MmcOcr = 0x00FF8080u;
constexpr uint32_t SdOcr = 0x00FF8000u;
// Standard capacity below this, sector addressing above (eMMC).
constexpr uint64_t MmcByteModeMaxBlocks = 4194304;
// The relative address an SD card publishes.
constexpr uint16_t SdRca = 0x59B4;

// EXT_CSD bytes.
constexpr uint16_t ExtCsdPowerClassDdr52 = 238;
constexpr uint16_t ExtCsdSecCount = 212;
constexpr uint16_t ExtCsdPowerClass52 = 200;
constexpr uint16_t ExtCsdPowerClass26 = 201;
constexpr uint16_t ExtCsdDeviceType = 196;
constexpr uint16_t ExtCsdRevision = 192;
constexpr uint16_t ExtCsdPowerClass = 187;
constexpr uint16_t ExtCsdHsTiming = 185;
constexpr uint16_t ExtCsdBusWidth = 183;

// Sets bits `high`..`low` of a register sent most significant bit first.
template <size_t N> void put_bits(std::array<uint8_t, N>& reg, unsigned high, unsigned low, uint32_t value) {
    // Byte 0 holds the highest bits: in a 16-byte register bit 127 is mask 0x80 of byte 0 and bit
    // 0 is mask 0x01 of byte 15. Zero bits of the value are cleared, not skipped, so a field can
    // be written again with a smaller value.
    for(unsigned bit = low; bit <= high; bit++) {
        const unsigned byte = N - 1 - bit / 8;
        const uint8_t mask = uint8_t(1u << (bit % 8));
        if((value >> (bit - low)) & 1)
            reg[byte] |= mask;
        else
            reg[byte] &= uint8_t(~mask);
    }
}

// Polynomial x^7 + x^3 + 1, most significant bit first, from zero. The shift brings the old bit 6
// up to bit 7, where it meets the next data bit; what stays in bit 7 falls out at the next shift,
// and the final mask drops the last one. The bytes 40 00 00 00 00 give 0x4A.
uint8_t crc7(const uint8_t* data, size_t length) {
    uint8_t crc = 0;
    for(size_t i = 0; i < length; i++) {
        uint8_t byte = data[i];
        for(int bit = 0; bit < 8; bit++, byte <<= 1) {
            crc <<= 1;
            if((byte ^ crc) & 0x80) crc ^= 0x09;
        }
    }
    return crc & 0x7F;
}

// The last byte is the CRC of the first 15 in its upper seven bits and an end bit of 1. It must be
// the last step in building a register, since a field changed afterwards would no longer match.
void seal(std::array<uint8_t, 16>& reg) {
    reg[15] = uint8_t(crc7(reg.data(), 15) << 1 | 1);
}

// Big-endian packing: words[0] carries bits 127 to 96, and the sealed CRC byte ends up in the low
// byte of words[3].
void to_words(const std::array<uint8_t, 16>& reg, uint32_t (&words)[4]) {
    for(int w = 0; w < 4; w++)
        words[w] = uint32_t(reg[4 * w]) << 24 | uint32_t(reg[4 * w + 1]) << 16 | uint32_t(reg[4 * w + 2]) << 8 |
                   reg[4 * w + 3];
}

// The largest standard-capacity CSD size within `blocks`: (C_SIZE + 1) x
// 2^(C_SIZE_MULT + 2) x 2^READ_BL_LEN bytes.
struct StandardSize {
    // Stored as the number of units minus one, as the CSD field wants it.
    uint32_t c_size;
    uint8_t c_size_mult;
    uint8_t read_bl_len;
    // The size the three fields really express, which can be a little less than what was asked
    // for.
    uint32_t blocks;
};
// Takes the smallest unit of 2^shift blocks that leaves at most 4096 units, the limit of the
// 12-bit C_SIZE, so the fewest blocks are lost to rounding. For 4194304 blocks (2 GiB) that is
// shift 10: 4096 units, c_size 4095, mult 7, read_bl_len 10, and nothing lost. At least 4 blocks
// are needed or units - 1 would wrap; insert() guarantees 2048.
StandardSize standard_size(uint64_t blocks) {
    for(unsigned shift = 2; shift <= 11; shift++) {
        const uint64_t units = blocks >> shift;
        if(units > 4096) continue;
        // The multiplier has three bits and stops at 7, which covers shifts up to 9; beyond that
        // the read block length grows instead, to 10 at shift 10 and 11 at shift 11.
        const uint8_t mult = uint8_t(shift <= 9 ? shift - 2 : 7);
        const uint8_t bl_len = uint8_t(9 + shift - 2 - mult);
        return {uint32_t(units - 1), mult, bl_len, uint32_t(units << shift)};
    }
    // More than 8388608 blocks (4 GiB) cannot be expressed, so the size is capped there. For a
    // larger eMMC build_registers() replaces this result.
    return {4095, 7, 11, uint32_t(4096u << 11)};
}

} // namespace

const char* sd_card_kind_name(SdCardKind kind) {
    switch(kind) {
    case SdCardKind::Emmc:
        return "emmc";
    case SdCardKind::SdV1:
        return "sd-v1";
    case SdCardKind::SdV2Standard:
        return "sd-sc";
    case SdCardKind::SdV2High:
        return "sd";
    }
    return "?";
}

// Compares against sd_card_kind_name(), so the two directions cannot drift apart; a new kind must
// be added to this list as well. On an unknown name `kind` is left untouched.
bool sd_card_kind_from_name(const std::string& name, SdCardKind& kind) {
    for(SdCardKind k : {SdCardKind::Emmc, SdCardKind::SdV1, SdCardKind::SdV2Standard, SdCardKind::SdV2High})
        if(name == sd_card_kind_name(k)) {
            kind = k;
            return true;
        }
    return false;
}

// Closes the image without programming: blocks still waiting in programming_ are not written to
// it.
SdCardModel::~SdCardModel() {
    if(fd_ >= 0) close(fd_);
}

// The old card is taken out first, so a failure leaves the slot empty rather than holding the
// previous card. The file is opened and checked before the mutex is taken, and each failing path
// closes the descriptor itself, because fd_ owns it only from the locked part on.
bool SdCardModel::insert(const std::string& path, SdCardKind kind, uint64_t new_blocks, std::string& error) {
    remove();
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if(fd < 0) {
        error = "cannot open \"" + path + "\": " + strerror(errno);
        return false;
    }
    struct stat st {};
    if(fstat(fd, &st) != 0) {
        error = "cannot read \"" + path + "\": " + strerror(errno);
        close(fd);
        return false;
    }
    uint64_t size = uint64_t(st.st_size);
    if(size == 0) {
        // A new card: its blocks read as zeros until written, and take no
        // room on the host until then.
        size = new_blocks * BlockSize;
        if(ftruncate(fd, off_t(size)) != 0) {
            error = "cannot size \"" + path + "\": " + strerror(errno);
            close(fd);
            return false;
        }
    }
    uint64_t blocks = size / BlockSize;
    if(size % BlockSize != 0 || blocks < 2048) {
        error = "\"" + path + "\" is not a card image: " + std::to_string(size) +
                " bytes, not a whole number of 512-byte blocks of at least 1 MiB";
        close(fd);
        return false;
    }
    const bool standard = kind == SdCardKind::SdV1 || kind == SdCardKind::SdV2Standard;
    if(standard && blocks > StandardCapacityMaxBlocks) {
        error = "a standard-capacity card holds at most 4 GiB, \"" + path + "\" has " + std::to_string(size) + " bytes";
        close(fd);
        return false;
    }
    // Block numbers are 32 bits wide here and in the commands, so a larger image is only used up
    // to that limit.
    if(blocks > 0xFFFFFFFFu) blocks = 0xFFFFFFFFu;
    // Declared ahead of the lock, and so destroyed after the mutex is released. The other locking
    // methods keep the same order.
    const SimLogDeferred deferred;
    std::lock_guard lock(mutex_);
    fd_ = fd;
    path_ = path;
    kind_ = kind;
    blocks_ = uint32_t(blocks);
    // Needs kind_ and blocks_ in place, and may round blocks_ down to what the registers can
    // state.
    build_registers();
    reset_to_idle();
    return true;
}

void SdCardModel::remove() {
    const SimLogDeferred deferred;
    std::lock_guard lock(mutex_);
    // Blocks the card had accepted but not programmed are dropped, not flushed; this has to happen
    // while the old image is being let go, or they would land in the next one.
    programming_.clear();
    if(fd_ >= 0) close(fd_);
    fd_ = -1;
    path_.clear();
    blocks_ = 0;
    reset_to_idle();
}

bool SdCardModel::inserted() const {
    const SimLogDeferred deferred;
    std::lock_guard lock(mutex_);
    return fd_ >= 0;
}

SdCardKind SdCardModel::kind() const {
    const SimLogDeferred deferred;
    std::lock_guard lock(mutex_);
    return kind_;
}

uint32_t SdCardModel::block_count() const {
    const SimLogDeferred deferred;
    std::lock_guard lock(mutex_);
    return blocks_;
}

const std::string& SdCardModel::path() const {
    const SimLogDeferred deferred;
    std::lock_guard lock(mutex_);
    return path_;
}

// Unlike remove(), this keeps the image, the card state and the unprogrammed blocks; the card
// merely stops answering commands and data until it is cleared.
void SdCardModel::set_absent(bool absent) {
    const SimLogDeferred deferred;
    std::lock_guard lock(mutex_);
    absent_ = absent;
}

bool SdCardModel::absent() const {
    const SimLogDeferred deferred;
    std::lock_guard lock(mutex_);
    return absent_;
}

// Each faulted transfer that gets past the state checks in read_data() or write_data() uses up one
// count. The new count replaces the old one, so zero cancels the faults.
void SdCardModel::fail_next_data(uint32_t count) {
    const SimLogDeferred deferred;
    std::lock_guard lock(mutex_);
    data_faults_ = count;
}

// A dropped command is not executed at all, GO_IDLE_STATE included, and leaves no error bit
// behind, unlike a command the card refuses.
void SdCardModel::drop_next_commands(uint32_t count) {
    const SimLogDeferred deferred;
    std::lock_guard lock(mutex_);
    command_faults_ = count;
}

// Zero cuts at once. Otherwise write_data() counts the blocks it takes and cuts on the last one,
// which is lost as well. With 3 and single writes that the host polls to completion, the first two
// are in the image and the third is gone.
void SdCardModel::cut_power(uint32_t after_blocks) {
    const SimLogDeferred deferred;
    std::lock_guard lock(mutex_);
    if(after_blocks == 0) {
        cut_armed_ = false;
        power_cut_locked();
        return;
    }
    cut_armed_ = true;
    cut_after_ = after_blocks;
}

void SdCardModel::cut_power_disarm() {
    const SimLogDeferred deferred;
    std::lock_guard lock(mutex_);
    cut_armed_ = false;
}

uint32_t SdCardModel::unprogrammed_blocks() const {
    const SimLogDeferred deferred;
    std::lock_guard lock(mutex_);
    return uint32_t(programming_.size());
}

std::string SdCardModel::describe() const {
    const SimLogDeferred deferred;
    std::lock_guard lock(mutex_);
    constexpr const char* StateNames[] = {"idle", "ready", "ident", "stby", "tran", "data", "rcv", "prg", "dis"};
    std::string text = std::string("kind=") + sd_card_kind_name(kind_) + " blocks=" + std::to_string(blocks_);
    // Busy outranks the stored state, as in r1(), and the range check keeps the index inside the
    // name table.
    text += " state=" + std::string(fd_ < 0 ? "empty" : busy_ ? "prg" : StateNames[state_ < 9 ? state_ : 0]);
    text += " bus=" + std::to_string(bus_width_);
    text += std::string(" absent=") + (absent_ ? "yes" : "no");
    text += " unprogrammed=" + std::to_string(programming_.size());
    // These are the faults still to be injected, not errors that have happened.
    text += " crc-errors=" + std::to_string(data_faults_) + " timeouts=" + std::to_string(command_faults_);
    text += " cut=" + (cut_armed_ ? std::to_string(cut_after_) : std::string("none"));
    return text;
}

uint8_t SdCardModel::bus_width() const {
    const SimLogDeferred deferred;
    std::lock_guard lock(mutex_);
    return bus_width_;
}

uint8_t SdCardModel::ext_csd(uint16_t index) const {
    const SimLogDeferred deferred;
    std::lock_guard lock(mutex_);
    return index < ext_csd_.size() ? ext_csd_[index] : 0;
}

uint8_t SdCardModel::current_state() const {
    const SimLogDeferred deferred;
    std::lock_guard lock(mutex_);
    return busy_ ? uint8_t(Programming) : state_;
}

bool SdCardModel::is_sd() const {
    return kind_ != SdCardKind::Emmc;
}

// Decides whether block commands count in sectors or in bytes. An eMMC of exactly 4194304 blocks
// (2 GiB) is still byte-addressed; one block more and it is not.
bool SdCardModel::high_capacity() const {
    return kind_ == SdCardKind::SdV2High || (kind_ == SdCardKind::Emmc && blocks_ > MmcByteModeMaxBlocks);
}

// Derives every register from kind_ and blocks_, then leaves in blocks_ the size the CSD states,
// so that the range checks and the host agree on where the card ends. The arrays are zeroed first
// because a previous card of another kind may have filled them.
void SdCardModel::build_registers() {
    cid_ = {};
    csd_ = {};
    ext_csd_ = {};
    sd_status_ = {};
    scr_ = {};
    // CID: manufacturer, OEM, name, revision, serial, date (year - 2000,
    // month) in the fields the host reads.
    const bool sd = is_sd();
    cid_[0] = sd ? 0x1B : 0x45;
    memcpy(&cid_[1], "OV", 2);
    memcpy(&cid_[3], sd ? "OVSD1" : "OVEMC", 5);
    cid_[8] = 0x10;                                        // revision 1.0
    // The low part is the capacity in MiB, so cards of different sizes differ: 16777216 blocks (8
    // GiB) give 0x4F562000. Two cards of the same size share a serial.
    put_bits(cid_, 55, 24, 0x4F560000u | (blocks_ >> 11)); // serial
    put_bits(cid_, 19, 12, 25);                            // 2025
    put_bits(cid_, 11, 8, 6);                              // June
    seal(cid_);

    if(kind_ == SdCardKind::SdV2High) {
        put_bits(csd_, 127, 126, 1);
        put_bits(csd_, 119, 112, 0x0E);
        put_bits(csd_, 103, 96, 0x32);
        put_bits(csd_, 95, 84, 0x5B5);
        put_bits(csd_, 83, 80, 9);
        // Capacity in units of 1024 blocks, minus one: 16777216 blocks give 16383. An image with a
        // partial unit at its end is rounded down below, and those last blocks cannot be reached.
        put_bits(csd_, 69, 48, blocks_ / 1024 - 1);
        blocks_ = blocks_ / 1024 * 1024;
    } else {
        StandardSize size = standard_size(blocks_);
        // A sector-addressed eMMC puts the all-ones C_SIZE here, which sends the host to the
        // sector count in EXT_CSD, and keeps its full block count instead of the rounded one.
        if(kind_ == SdCardKind::Emmc && high_capacity()) size = {0xFFF, 7, 9, blocks_};
        put_bits(csd_, 127, 126, sd ? 0 : 3);
        if(!sd) put_bits(csd_, 125, 122, 4);
        put_bits(csd_, 119, 112, sd ? 0x26 : 0x27);
        put_bits(csd_, 111, 104, sd ? 0 : 1);
        put_bits(csd_, 103, 96, 0x32);
        put_bits(csd_, 95, 84, sd ? 0x5B5 : 0x8F5);
        put_bits(csd_, 83, 80, size.read_bl_len);
        put_bits(csd_, 73, 62, size.c_size);
        put_bits(csd_, 49, 47, size.c_size_mult);
        blocks_ = size.blocks;
    }
    if(sd) {
        put_bits(csd_, 46, 46, 1);    // ERASE_BLK_EN
        put_bits(csd_, 45, 39, 0x7F); // SECTOR_SIZE
    }
    put_bits(csd_, 25, 22, 9); // WRITE_BL_LEN
    // Comes after the last CSD field, since the CRC covers them all.
    seal(csd_);

    if(!sd) {
        ext_csd_[ExtCsdRevision] = 8;
        ext_csd_[ExtCsdDeviceType] = 0x07; // 26 MHz, 52 MHz, DDR at 52 MHz
        ext_csd_[ExtCsdPowerClass26] = 0x00;
        ext_csd_[ExtCsdPowerClass52] = 0x21;
        ext_csd_[ExtCsdPowerClassDdr52] = 0x32;
        // The sector count is stored low byte first: 0x01000000 blocks become 0, 0, 0, 1. It stays
        // zero on a byte-addressed device, whose size the CSD gives. It must follow the CSD part,
        // which settles blocks_.
        if(high_capacity())
            for(int i = 0; i < 4; i++)
                ext_csd_[ExtCsdSecCount + i] = uint8_t(blocks_ >> (8 * i));
    } else {
        const bool hc = kind_ == SdCardKind::SdV2High;
        put_bits(sd_status_, 447, 440, hc ? 4 : 2); // speed class 10 / 4
        put_bits(sd_status_, 431, 428, hc ? 9 : 7); // AU 4 MiB / 1 MiB
        put_bits(sd_status_, 423, 408, 1);          // erase size
        put_bits(sd_status_, 407, 402, 1);          // erase timeout
        put_bits(sd_status_, 401, 400, 1);          // erase offset
        if(hc) {
            put_bits(sd_status_, 399, 396, 1); // UHS speed grade 1
            put_bits(sd_status_, 395, 392, 9); // UHS AU 4 MiB
        }
        put_bits(scr_, 59, 56, kind_ == SdCardKind::SdV1 ? 0 : 2); // SD_SPEC
        put_bits(scr_, 54, 52, hc ? 3 : 2);                        // SD_SECURITY
        put_bits(scr_, 51, 48, 0x5);                               // 1 and 4 bits
        if(kind_ != SdCardKind::SdV1) put_bits(scr_, 47, 47, 1);   // SD_SPEC3
    }
}

// Clears the protocol state only. The image, the armed faults and programming_ survive, and with
// busy_ cleared nothing marks leftover blocks as due, so a caller should program or discard them
// before coming here.
void SdCardModel::reset_to_idle() {
    state_ = Idle;
    rca_ = 0;
    app_command_ = false;
    ocr_polls_ = 0;
    ccs_ = false;
    bus_width_ = 1;
    block_length_ = BlockSize;
    status_errors_ = 0;
    busy_ = false;
    pending_ = Pending::None;
    read_reached_end_ = false;
    // These are the three bytes mmc_switch() can change; the rest of EXT_CSD is fixed by
    // build_registers().
    if(!is_sd()) {
        ext_csd_[ExtCsdBusWidth] = 0;
        ext_csd_[ExtCsdHsTiming] = 0;
        ext_csd_[ExtCsdPowerClass] = 0;
    }
}

// The caller holds mutex_, which is not recursive. powered_ is left alone, so the card answers
// again straight away, from Idle, as after a short dip of the supply.
void SdCardModel::power_cut_locked() {
    if(!programming_.empty())
        sim_log_error(Tag, "power cut: %u written blocks were not programmed and are lost",
                      unsigned(programming_.size()));
    programming_.clear();
    reset_to_idle();
}

void SdCardModel::power(bool on) {
    const SimLogDeferred deferred;
    std::lock_guard lock(mutex_);
    // Whatever the card had not programmed goes with its supply.
    if(!on) programming_.clear();
    // While this is false, command(), read_data() and write_data() get no reaction from the card.
    powered_ = on;
    reset_to_idle();
}

// Ends the busy phase by writing the waiting blocks to the image, with mutex_ held. A failed write
// does not stop the others; it sets a status bit for the next R1, and the block is dropped with
// the rest. After an eMMC switch the map is usually empty and only busy_ changes.
void SdCardModel::program() {
    for(const auto& [block, data] : programming_) {
        if(pwrite(fd_, data.data(), BlockSize, off_t(uint64_t(block) * BlockSize)) != ssize_t(BlockSize)) {
            sim_log_error(Tag, "cannot write block %u of \"%s\": %s", unsigned(block), path_.c_str(), strerror(errno));
            status_errors_ |= R1CcError;
        }
    }
    programming_.clear();
    busy_ = false;
}

bool SdCardModel::read_block(uint32_t block, uint8_t* out) {
    // A block not yet programmed exists only in memory, so the map is asked before the image;
    // otherwise a read could return the old contents.
    if(const auto it = programming_.find(block); it != programming_.end()) {
        memcpy(out, it->second.data(), BlockSize);
        return true;
    }
    const ssize_t got = pread(fd_, out, BlockSize, off_t(uint64_t(block) * BlockSize));
    if(got < 0) {
        sim_log_error(Tag, "cannot read block %u of \"%s\": %s", unsigned(block), path_.c_str(), strerror(errno));
        return false;
    }
    // The image can have become shorter than when it was inserted; what is missing reads as zeros.
    if(got < ssize_t(BlockSize)) memset(out + got, 0, BlockSize - size_t(got));
    return true;
}

// Callers build the response before they change state_, so it shows the state in which the command
// arrived. Error bits are reported once: they are cleared here after being copied.
HostSdmmcResponse SdCardModel::r1(uint8_t index, uint32_t extra) {
    HostSdmmcResponse response;
    response.answered = true;
    response.index = index;
    const uint8_t state = busy_ ? uint8_t(Programming) : state_;
    const bool ready = !busy_ && state_ != Receive && state_ != Data;
    response.words[0] = uint32_t(state) << R1StateShift | (ready ? R1ReadyForData : 0) | (app_status_ ? R1AppCmd : 0) |
                        status_errors_ | extra;
    status_errors_ = 0;
    return response;
}

// Only the pointer is kept, and read_data() copies from it later, so `data` must stay valid until
// then; the callers pass member arrays. The card is in Data until that read or a stop.
HostSdmmcResponse SdCardModel::send_register(uint8_t index, const uint8_t* data, size_t size) {
    HostSdmmcResponse response = r1(index);
    pending_ = Pending::Register;
    register_data_ = data;
    register_size_ = size;
    state_ = Data;
    return response;
}

// There is no status in this form, so pending error bits stay for the next R1.
HostSdmmcResponse SdCardModel::long_response(const std::array<uint8_t, 16>& reg) {
    HostSdmmcResponse response;
    response.answered = true;
    response.long_form = true;
    to_words(reg, response.words);
    return response;
}

// The single entry for commands. An empty response means the card stayed silent. A missing, absent
// or unpowered card and an injected drop return before anything else, so they change no card
// state.
HostSdmmcResponse SdCardModel::command(uint8_t index, uint32_t argument) {
    const SimLogDeferred deferred;
    std::lock_guard lock(mutex_);
    if(fd_ < 0 || absent_ || !powered_) return {};
    if(command_faults_ > 0) {
        command_faults_--;
        return {};
    }
    if(index == 0) {
        // GO_IDLE_STATE: no response, from any state; what was written but
        // not programmed is the card's to finish first.
        if(!programming_.empty()) program();
        reset_to_idle();
        return {};
    }
    // The application prefix holds for one command. It is cleared before dispatch, because APP_CMD
    // sets it again while it executes and clearing it later would undo that.
    const bool app = app_command_;
    app_command_ = false;
    // Lets r1() show the APP_CMD bit both in the answer to command 55 and in that of the command
    // after it.
    app_status_ = app || index == 55;
    HostSdmmcResponse response = app ? execute_app(index, argument) : execute(index, argument);
    app_status_ = false;
    // The host sees silence now and the illegal-command bit in the next R1.
    if(!response.answered) status_errors_ |= R1IllegalCommand;
    return response;
}

HostSdmmcResponse SdCardModel::execute(uint8_t index, uint32_t argument) {
    const uint16_t rca = uint16_t(argument >> 16);
    // A status poll is how the host waits for programming to end.
    if(index == 13 && state_ != Idle && state_ != Ready && state_ != Ident && rca == rca_) {
        // Built before programming, so the first poll after a write reads 0xE00 (programming, not
        // ready) and the next 0x900 (transfer, ready). A write error found by program() therefore
        // shows up in the second poll.
        HostSdmmcResponse response = r1(index);
        if(busy_) program();
        return response;
    }
    // Any other command finds the programming finished, so its state checks and its R1 do not see
    // a busy card.
    if(busy_) program();
    switch(index) {
    case 1: // SEND_OP_COND
        // An SD card is silent here, which is how a host tells it from an eMMC.
        if(is_sd() || state_ != Idle) return {};
        {
            HostSdmmcResponse response;
            response.answered = true;
            // The operating-conditions response carries no real CRC, so the host must not get a
            // valid one.
            response.crc_ok = false;
            uint32_t ocr = MmcOcr | (high_capacity() ? OcrCcs : 0);
            // The first poll finds the card still powering up.
            if(ocr_polls_++ > 0) {
                ocr |= OcrBusy;
                state_ = Ready;
            }
            response.words[0] = ocr;
            return response;
        }
    case 2: // ALL_SEND_CID
        if(state_ != Ready) return {};
        state_ = Ident;
        return long_response(cid_);
    case 3: // SET_RELATIVE_ADDR (eMMC) / SEND_RELATIVE_ADDR (SD)
        // An SD card may be asked again in Standby; an eMMC takes an address only once, from
        // Ident.
        if(state_ != Ident && !(is_sd() && state_ == Standby)) return {};
        if(!is_sd()) {
            HostSdmmcResponse response = r1(index);
            rca_ = rca;
            state_ = Standby;
            return response;
        } else {
            rca_ = SdRca;
            HostSdmmcResponse response;
            response.answered = true;
            response.index = index;
            // R6: the new address, then status bits 23, 22, 19 and 12..0.
            const uint32_t status = uint32_t(state_) << R1StateShift | R1ReadyForData;
            // state_ is still the old one here: coming from Ident the word is 0x59B40500.
            response.words[0] = uint32_t(rca_) << 16 | (status & 0x1FFF);
            state_ = Standby;
            return response;
        }
    case 6: // SWITCH (eMMC)
        if(is_sd() || state_ != Transfer) return {};
        return mmc_switch(argument);
    case 7: // SELECT/DESELECT_CARD
        if(rca == rca_ && state_ == Standby) {
            HostSdmmcResponse response = r1(index);
            state_ = Transfer;
            return response;
        }
        // Selecting another address deselects this card, which gives no answer of its own.
        if(rca != rca_ && state_ == Transfer) state_ = Standby;
        return {};
    case 8:
        if(is_sd()) {
            // SEND_IF_COND: a 1.x card does not know it.
            if(kind_ == SdCardKind::SdV1 || state_ != Idle) return {};
            HostSdmmcResponse response;
            response.answered = true;
            response.index = index;
            // Echoes the voltage field and the check pattern: 0x1AA comes back as 0x1AA.
            response.words[0] = argument & 0xFFF;
            return response;
        }
        // SEND_EXT_CSD
        if(state_ != Transfer) return {};
        return send_register(index, ext_csd_.data(), ext_csd_.size());
    case 9: // SEND_CSD
        if(state_ != Standby || rca != rca_) return {};
        return long_response(csd_);
    case 12: // STOP_TRANSMISSION
        if(state_ != Data && state_ != Receive) return {};
        {
            // A read that ran up to the last block has gone past it.
            HostSdmmcResponse response = r1(index, read_reached_end_ && state_ == Data ? R1OutOfRange : 0);
            // Ending a multiple write is what starts its programming; until then the blocks only
            // collect in programming_.
            if(state_ == Receive && !programming_.empty()) busy_ = true;
            state_ = Transfer;
            pending_ = Pending::None;
            read_reached_end_ = false;
            return response;
        }
    case 16: // SET_BLOCKLEN
        if(state_ != Transfer) return {};
        if(argument == 0 || argument > BlockSize) return r1(index, R1BlockLenError);
        block_length_ = argument;
        return r1(index);
    case 17:
    case 18:
    case 24:
    case 25:
        if(state_ != Transfer) return {};
        return start_block_command(index, argument);
    case 55: // APP_CMD
        if(!is_sd()) return {};
        // In Idle the card has no address yet, so any is accepted; later it must match.
        if(state_ != Idle && rca != rca_) return {};
        app_command_ = true;
        return r1(index);
    default:
        return {};
    }
}

HostSdmmcResponse SdCardModel::execute_app(uint8_t index, uint32_t argument) {
    switch(index) {
    case 6: // SET_BUS_WIDTH
        if(state_ != Transfer) return {};
        // Only the low two bits count: 0 selects 1 line and 2 selects 4. Other values leave the
        // width as it was.
        if((argument & 3) == 0 || (argument & 3) == 2) {
            bus_width_ = (argument & 3) == 2 ? 4 : 1;
            return r1(index);
        }
        return r1(index, 1u << 19);
    case 13: // SD_STATUS
        if(state_ != Transfer) return {};
        // The current width is the one field of this register that changes, so it is filled in
        // when the register is asked for.
        put_bits(sd_status_, 511, 510, bus_width_ == 4 ? 2 : 0);
        return send_register(index, sd_status_.data(), sd_status_.size());
    case 41: // SD_SEND_OP_COND
        if(state_ != Idle) return {};
        {
            HostSdmmcResponse response;
            response.answered = true;
            response.crc_ok = false;
            uint32_t ocr = SdOcr;
            if(ocr_polls_++ > 0) {
                ocr |= OcrBusy;
                // Sector addressing needs both sides: a high-capacity card and a host that sets
                // the same bit 30 in its argument. With it, the first poll returns 0x00FF8000 and
                // the second 0xC0FF8000.
                ccs_ = kind_ == SdCardKind::SdV2High && (argument & OcrCcs);
                if(ccs_) ocr |= OcrCcs;
                // A high-capacity card asked by a host that cannot address
                // it stays busy.
                if(kind_ == SdCardKind::SdV2High && !ccs_)
                    ocr &= ~OcrBusy;
                else
                    state_ = Ready;
            }
            response.words[0] = ocr;
            return response;
        }
    case 51: // SEND_SCR
        if(state_ != Transfer) return {};
        return send_register(index, scr_.data(), scr_.size());
    default:
        // Not an application command: taken as the plain one.
        return execute(index, argument);
    }
}

// The argument packs access mode, byte index and value: 0x03B70100 writes 1 to byte 183 and
// selects 4 lines. The response is built before the outcome is known, so a refusal appears in the
// next status poll, as 0xE80.
HostSdmmcResponse SdCardModel::mmc_switch(uint32_t argument) {
    const uint8_t access = uint8_t(argument >> 24 & 3);
    const uint16_t index = uint16_t(argument >> 16 & 0xFF);
    const uint8_t value = uint8_t(argument >> 8 & 0xFF);
    HostSdmmcResponse response = r1(6);
    bool ok = access == 3;
    if(ok) {
        const uint8_t type = ext_csd_[ExtCsdDeviceType];
        switch(index) {
        case ExtCsdBusWidth:
            // Values 5 and 6 are the dual-data-rate widths and need high-speed timing already set,
            // so the host must switch the timing first.
            ok = value <= 2 || ((value == 5 || value == 6) && (type & 0x04) && ext_csd_[ExtCsdHsTiming] == 1);
            // The low two bits give the width in both groups: 1 and 5 mean 4 lines, 2 and 6 mean
            // 8, 0 means 1.
            if(ok) bus_width_ = (value & 3) == 1 ? 4 : (value & 3) == 2 ? 8 : 1;
            break;
        case ExtCsdHsTiming:
            ok = value == 0 || (value == 1 && (type & 0x02));
            break;
        case ExtCsdPowerClass:
            ok = value <= 15;
            break;
        default:
            ok = false;
            break;
        }
    }
    if(ok)
        ext_csd_[index] = value;
    else
        status_errors_ |= R1SwitchError;
    // The card is busy with the switch until the host asks.
    busy_ = true;
    return response;
}

// Checks the address and opens the transfer; the data moves in read_data() or write_data(). A
// refused address leaves the card in Transfer with nothing pending.
HostSdmmcResponse SdCardModel::start_block_command(uint8_t index, uint32_t argument) {
    uint64_t block = argument;
    // Byte addresses must fall on a block: 0x2000 is block 16, while 0x2100 is refused.
    if(!high_capacity()) {
        if(argument % BlockSize != 0) return r1(index, R1AddressError);
        block = argument / BlockSize;
    }
    if(block >= blocks_) return r1(index, R1OutOfRange);
    HostSdmmcResponse response = r1(index);
    position_ = uint32_t(block);
    read_reached_end_ = false;
    switch(index) {
    case 17:
        pending_ = Pending::ReadSingle;
        state_ = Data;
        break;
    case 18:
        pending_ = Pending::ReadMulti;
        state_ = Data;
        break;
    case 24:
        pending_ = Pending::WriteSingle;
        state_ = Receive;
        break;
    default:
        pending_ = Pending::WriteMulti;
        state_ = Receive;
        break;
    }
    return response;
}

// `moved` counts the bytes placed in `out`, on failure too. A multiple read may span several
// calls, as position_ carries on until the stop command.
HostSdmmcData SdCardModel::read_data(std::span<uint8_t> out, size_t& moved) {
    const SimLogDeferred deferred;
    std::lock_guard lock(mutex_);
    moved = 0;
    if(fd_ < 0 || absent_ || !powered_ || state_ != Data) return HostSdmmcData::Timeout;
    if(pending_ == Pending::Register) {
        const size_t size = std::min(out.size(), register_size_);
        memcpy(out.data(), register_data_, size);
        moved = size;
        pending_ = Pending::None;
        state_ = Transfer;
        if(data_faults_ > 0) {
            data_faults_--;
            return HostSdmmcData::CrcError;
        }
        // A buffer larger than the register ends in a timeout, as the card has no more to send; a
        // smaller one gets the first bytes.
        return size == out.size() ? HostSdmmcData::Ok : HostSdmmcData::Timeout;
    }
    const bool single = pending_ == Pending::ReadSingle;
    if(!single && pending_ != Pending::ReadMulti) return HostSdmmcData::Timeout;
    size_t count = out.size() / BlockSize;
    if(single) count = std::min<size_t>(count, 1);
    size_t deliver = count;
    const bool fault = data_faults_ > 0;
    // An injected fault delivers the first half of the blocks, then a CRC error: 4 of 8, or none
    // of 1. position_ moves only past those delivered.
    if(fault) {
        data_faults_--;
        deliver = count / 2;
    }
    HostSdmmcData result = HostSdmmcData::Ok;
    for(size_t i = 0; i < deliver; i++) {
        if(position_ >= blocks_) {
            status_errors_ |= R1OutOfRange;
            result = HostSdmmcData::Timeout;
            break;
        }
        if(!read_block(position_, out.data() + moved)) {
            status_errors_ |= R1CcError;
            result = HostSdmmcData::Timeout;
            break;
        }
        moved += BlockSize;
        position_++;
        // Remembered for STOP_TRANSMISSION, which then reports out of range even though each block
        // asked for was delivered.
        if(position_ == blocks_) read_reached_end_ = true;
    }
    // A real failure outranks the injected one, whose count is used up either way.
    if(fault && result == HostSdmmcData::Ok) result = HostSdmmcData::CrcError;
    if(result == HostSdmmcData::Ok && moved < out.size()) result = HostSdmmcData::Timeout;
    // A single read closes itself, even after a failure; a multiple one stays in Data until it is
    // stopped.
    if(single) {
        pending_ = Pending::None;
        state_ = Transfer;
    }
    return result;
}

// Takes blocks into programming_ rather than the image; a later command makes program() write them
// out. That gap is what a power cut can lose.
HostSdmmcData SdCardModel::write_data(std::span<const uint8_t> in, size_t& moved) {
    const SimLogDeferred deferred;
    std::lock_guard lock(mutex_);
    moved = 0;
    if(fd_ < 0 || absent_ || !powered_ || state_ != Receive) return HostSdmmcData::Timeout;
    const bool single = pending_ == Pending::WriteSingle;
    if(!single && pending_ != Pending::WriteMulti) return HostSdmmcData::Timeout;
    size_t count = in.size() / BlockSize;
    if(single) count = std::min<size_t>(count, 1);
    HostSdmmcData result = HostSdmmcData::Ok;
    // The faulted transfer stores nothing, so the host has to send all of its blocks again.
    if(data_faults_ > 0) {
        data_faults_--;
        result = HostSdmmcData::CrcError;
        count = 0;
    }
    for(size_t i = 0; i < count; i++) {
        if(position_ >= blocks_) {
            status_errors_ |= R1OutOfRange;
            result = HostSdmmcData::Timeout;
            break;
        }
        // A block written twice before programming keeps only the newer data.
        auto& block = programming_[position_];
        memcpy(block.data(), in.data() + moved, BlockSize);
        moved += BlockSize;
        position_++;
        if(cut_armed_ && --cut_after_ == 0) {
            cut_armed_ = false;
            power_cut_locked();
            // Returns at once because the cut has emptied the map and put the card in Idle; going
            // on would move a single write back to Transfer.
            return HostSdmmcData::Timeout;
        }
    }
    if(result == HostSdmmcData::Ok && moved < in.size()) result = HostSdmmcData::Timeout;
    if(single) {
        pending_ = Pending::None;
        state_ = Transfer;
        // Busy only if something is waiting, so a single write that failed leaves the card ready.
        if(!programming_.empty()) busy_ = true;
    }
    return result;
}
