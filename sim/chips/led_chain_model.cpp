// The front LED chain and row multiplexer.
#include "chips/led_chain_model.h"

#include <atomic>
#include <cstring>
#include <mutex>

namespace {

constexpr size_t WordsPerChip = 3;
constexpr size_t ChainWords = LedChainChips * WordsPerChip;
constexpr size_t ChipColumns = LedChainWidth / LedChainChips;
constexpr size_t ChipLines = LedChainHeight;
constexpr size_t Slots = ChipColumns * ChipLines;

enum Command : uint32_t {
    CommandDataLatch = 1,
    CommandVsync = 3,
    CommandWriteCfg1 = 4,
    CommandWriteCfg2 = 6,
    CommandWriteCfg3 = 8,
    CommandWriteCfg4 = 10,
    CommandEnOp = 12,
    CommandDisOp = 13,
    CommandPreactive = 14,
};

// Row decoder enables and address lines on the 74HC595 outputs.
constexpr uint8_t RowBlank = 0x20;
constexpr uint8_t BankEnables[3] = {0x01, 0x02, 0x40};

using Memory = std::array<LedChainPixel, Slots>;

struct Chain {
    bool powered = false;
    // The chain's 144 bits, the bit last shifted in lowest: word i of the
    // chain (word 0 the one last shifted into the first chip) is bits
    // 16 i .. 16 i + 15.
    std::array<uint64_t, 3> shift{};
    uint32_t latch_clocks = 0;
    bool preactive = false;
    std::array<Memory, LedChainChips> writing{};
    std::array<Memory, LedChainChips> shown{};
    size_t write_slot = 0;
    size_t scan_line = 0;
    uint8_t row_shift = RowBlank;
    uint8_t row_latched = RowBlank;
    LedChainPanel lighting{};
    LedChainPanel panel{};
    LedChainStatus status{};
    // Complete scans in a row that lit what the one before them lit.
    uint32_t steady_passes = 0;
};

std::mutex chain_mutex;
Chain chain;
std::atomic<SimPin*> power_line{nullptr};

// The chips lose their state while their supply is off.
bool powered() {
    SimPin* power = power_line.load();
    bool on = power && power->level();
    if(!on && chain.powered) chain = Chain{};
    chain.powered = on;
    return on;
}

static_assert(ChainWords * 16 <= 3 * 64, "the chain fits its three words");

uint16_t chain_word(size_t word) {
    const size_t bit = word * 16;
    return uint16_t(chain.shift[bit / 64] >> (bit % 64));
}

uint16_t chip_word(size_t chip, size_t index) {
    // The chip's first word went in first and so lies deepest.
    return chain_word(chip * WordsPerChip + (WordsPerChip - 1 - index));
}

// Shifts `count` (1 to 63) bits into the chain, the first of them deepest;
// what leaves the last chip is gone.
void shift_in(uint64_t bits, unsigned count) {
    uint64_t& low = chain.shift[0];
    uint64_t& middle = chain.shift[1];
    uint64_t& high = chain.shift[2];
    high = ((high << count) | (middle >> (64 - count))) & ((uint64_t(1) << (ChainWords * 16 - 128)) - 1);
    middle = (middle << count) | (low >> (64 - count));
    low = (low << count) | bits;
}

void data_latch() {
    for(size_t chip = 0; chip < LedChainChips; chip++)
        chain.writing[chip][chain.write_slot] = {chip_word(chip, 0), chip_word(chip, 1), chip_word(chip, 2)};
    if(++chain.write_slot < Slots) return;
    chain.write_slot = 0;
    chain.shown = chain.writing;
    chain.status.frames_shown++;
    // Not steady until the passes have lit the new frame twice: a pass under
    // way still lights the old one.
    chain.steady_passes = 0;
}

void write_config(size_t reg) {
    if(!chain.preactive) return;
    chain.preactive = false;
    for(size_t chip = 0; chip < LedChainChips; chip++)
        // data[2] goes in first: the word nearest the chip's input is data[0].
        chain.status.config[chip][reg] = {chip_word(chip, 2), chip_word(chip, 1), chip_word(chip, 0)};
}

void run_command(uint32_t command) {
    switch(command) {
    case CommandDataLatch:
        data_latch();
        break;
    case CommandVsync:
        chain.write_slot = 0;
        chain.scan_line = 0;
        chain.status.vsync_count++;
        break;
    case CommandWriteCfg1:
    case CommandWriteCfg2:
    case CommandWriteCfg3:
    case CommandWriteCfg4:
        write_config((command - CommandWriteCfg1) / 2);
        break;
    case CommandEnOp:
    case CommandDisOp:
        if(chain.preactive) chain.status.output_enabled = command == CommandEnOp;
        chain.steady_passes = 0;
        chain.preactive = false;
        break;
    case CommandPreactive:
        chain.preactive = true;
        break;
    default:
        // Reads and test modes change nothing the panel shows.
        break;
    }
}

void clock(bool le, bool sdi) {
    if(!le && chain.latch_clocks) {
        run_command(chain.latch_clocks);
        chain.latch_clocks = 0;
    }
    shift_in(sdi, 1);
    if(le) chain.latch_clocks++;
}

size_t scan_lines() {
    // Configuration register 1, bits 8..12: scan lines - 1.
    return ((chain.status.config[0][0][0] >> 8) & 0x1F) + 1;
}

// The panel row a row line lights, or -1.
int panel_row_of_line(size_t line) {
    if(line < 8) return int(15 - line);
    if(line < 16) return int(line - 8);
    return -1;
}

void light_line(size_t line, int row) {
    if(row < 0 || line >= ChipLines) return;
    for(size_t chip = 0; chip < LedChainChips; chip++)
        for(size_t column = 0; column < ChipColumns; column++)
            chain.lighting[size_t(row) * LedChainWidth + chip * ChipColumns + column] =
                chain.shown[chip][column * ChipLines + line];
}

// The data bits of eight usual bytes (no latch bit set), the first byte's
// highest: each byte's bits 6, 4, 2 and 0 gathered into its low nibble,
// then the nibbles packed together.
uint32_t usual_word_bits(const uint8_t* data) {
    uint64_t word;
    memcpy(&word, data, sizeof(word));
    word = __builtin_bswap64(word);
    word = (word ^ (word >> 1)) & 0x3333333333333333u;
    word = (word ^ (word >> 2)) & 0x0F0F0F0F0F0F0F0Fu;
    word = (word | (word >> 4)) & 0x00FF00FF00FF00FFu;
    word = (word | (word >> 8)) & 0x0000FFFF0000FFFFu;
    word = (word | (word >> 16)) & 0x00000000FFFFFFFFu;
    return uint32_t(word);
}

bool all_black(const LedChainPixel* pixels, size_t count) {
    for(size_t i = 0; i < count; i++)
        if(pixels[i][0] | pixels[i][1] | pixels[i][2]) return false;
    return true;
}

} // namespace

void led_chain_model_clock_bytes(const uint8_t* data, size_t length) {
    std::lock_guard<std::mutex> lock(chain_mutex);
    if(!powered()) return;
    const auto usual = [](uint8_t byte) { return (byte & 0xAA) == 0; };
    size_t i = 0;
    while(i < length) {
        // The usual bytes: four data bits each with the latch line low and
        // no command pending; a run of them is one shift of up to 60 bits.
        if(usual(data[i]) && chain.latch_clocks == 0) {
            // Eight at a time while they last, the bulk of a frame's stream.
            for(; length - i >= 8; i += 8) {
                uint64_t word;
                memcpy(&word, data + i, sizeof(word));
                if(word & 0xAAAAAAAAAAAAAAAAu) break;
                shift_in(usual_word_bits(data + i), 32);
            }
            uint64_t bits = 0;
            unsigned count = 0;
            for(; i < length && count < 60 && usual(data[i]); i++, count += 4) {
                const uint8_t byte = data[i];
                bits = bits << 4 | uint64_t((byte >> 3 & 8) | (byte >> 2 & 4) | (byte >> 1 & 2) | (byte & 1));
            }
            if(count) shift_in(bits, count);
            continue;
        }
        const uint8_t byte = data[i++];
        for(int pair = 3; pair >= 0; pair--)
            clock((byte >> (2 * pair + 1)) & 1, (byte >> (2 * pair)) & 1);
    }
}

void led_chain_model_stream_end() {
    std::lock_guard<std::mutex> lock(chain_mutex);
    if(!powered() || !chain.latch_clocks) return;
    run_command(chain.latch_clocks);
    chain.latch_clocks = 0;
}

void led_chain_model_row_shift(uint8_t byte) {
    std::lock_guard<std::mutex> lock(chain_mutex);
    chain.row_shift = byte;
}

void led_chain_model_row_latch() {
    std::lock_guard<std::mutex> lock(chain_mutex);
    chain.row_latched = chain.row_shift;
}

void led_chain_model_gclk_burst(uint32_t pulses) {
    std::lock_guard<std::mutex> lock(chain_mutex);
    if(!powered() || pulses == 0) return;
    size_t line = chain.scan_line;
    uint8_t rows = chain.row_latched;
    if(chain.status.output_enabled && !(rows & RowBlank)) {
        size_t address = size_t(((rows >> 2) & 1) << 2 | ((rows >> 3) & 1) << 1 | ((rows >> 4) & 1));
        for(size_t bank = 0; bank < 3; bank++)
            if(rows & BankEnables[bank]) {
                size_t row_line = bank * 8 + address;
                // Only the line the chips drive now gets its data; a row
                // selected out of step shows the wrong line.
                light_line(line, panel_row_of_line(row_line));
            }
    }
    if(++chain.scan_line < scan_lines()) return;
    chain.scan_line = 0;
    chain.steady_passes = chain.panel == chain.lighting ? chain.steady_passes + 1 : 0;
    chain.panel = chain.lighting;
    chain.lighting = LedChainPanel{};
    chain.status.scan_passes++;
}

LedChainPanel led_chain_model_panel() {
    std::lock_guard<std::mutex> lock(chain_mutex);
    if(!powered()) return LedChainPanel{};
    return chain.panel;
}

bool led_chain_model_dark() {
    std::lock_guard<std::mutex> lock(chain_mutex);
    if(!powered()) return true;
    if(!all_black(chain.panel.data(), chain.panel.size()) || !all_black(chain.lighting.data(), chain.lighting.size()))
        return false;
    if(!chain.status.output_enabled) return true;
    for(const Memory& memory : chain.shown)
        if(!all_black(memory.data(), memory.size())) return false;
    return true;
}

LedChainStatus led_chain_model_status() {
    std::lock_guard<std::mutex> lock(chain_mutex);
    return chain.status;
}

uint32_t led_chain_model_steady_passes() {
    std::lock_guard<std::mutex> lock(chain_mutex);
    return powered() ? chain.steady_passes : 0;
}

namespace {

class OctospiEnd final : public HostOctospiDevice {
    void octospi_clock_bytes(const uint8_t* data, size_t length) override {
        led_chain_model_clock_bytes(data, length);
    }
    void octospi_stream_end() override {
        led_chain_model_stream_end();
    }
};

class RowScanEnd final : public HostRowScanDevice {
    void row_shift(uint8_t byte) override {
        led_chain_model_row_shift(byte);
    }
    void row_latch() override {
        led_chain_model_row_latch();
    }
    void gclk_burst(uint32_t pulses) override {
        led_chain_model_gclk_burst(pulses);
    }
    bool dark() override {
        return led_chain_model_dark();
    }
    uint32_t steady_passes() override {
        return led_chain_model_steady_passes();
    }
};

} // namespace

void led_chain_model_attach_power(SimPin& power) {
    power_line.store(&power);
}

HostOctospiDevice& led_chain_model_octospi() {
    static OctospiEnd end;
    return end;
}

HostRowScanDevice& led_chain_model_row_scan() {
    static RowScanEnd end;
    return end;
}
