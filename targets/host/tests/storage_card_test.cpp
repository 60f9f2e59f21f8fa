// The storage-card host over SDMMC1's model and the card model: every kind
// of card, the data path and its faults, the command layer's arithmetic and
// the disk driver FatFs mounts through.
#include "rova_hal/rova_hal_sdmmc.h"
#include "../rova_hal/rova_hal_sdmmc_internal.h"

#include "board/board_options.h"

#include "chips/chips_commands.h"
#include "chips/host_chips.h"
#include "control_socket/control_socket.h"
#include "diskio.h"
#include "peripherals/host_power.h"
#include "peripherals/host_sdmmc.h"
#include "rova/core/log.h"
#include "rova/testing/log_capture.h"
#include "board/testing/temporary_state_dir.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

namespace {

// Zero means no error, and a known condition has to stand alone to be named. 0x40 by itself is
// AddrMisaligned, but 0x80000040 adds the time-out bit and becomes Other. Callers that see Other
// therefore have to look at the logged word for the details.
TEST(SdErrorWord, TranslatesOneConditionAndCallsTheRestOther) {
    const std::pair<uint32_t, RovaHalSdError> cases[] = {
        {0x0, RovaHalSdErrorNone},
        {0x1, RovaHalSdErrorOther}, // command CRC
        {0x2, RovaHalSdErrorDataCrcFail},
        {0x4, RovaHalSdErrorOther}, // response time-out
        {0x6, RovaHalSdErrorOther}, // two conditions
        {0x8, RovaHalSdErrorDataTimeout},
        {0x10, RovaHalSdErrorTxUnderrun},
        {0x20, RovaHalSdErrorRxOverrun},
        {0x40, RovaHalSdErrorAddrMisaligned},
        {1u << 25, RovaHalSdErrorAddrOutOfRange},
        {0x80000000, RovaHalSdErrorTimeout},
        {0x80000040, RovaHalSdErrorOther},
    };
    for(const auto& [word, error] : cases)
        EXPECT_EQ(rova_hal_sdmmc_translate_error(word), error) << std::hex << word;
    // Every condition the word can carry comes back under its own name.
    for(int value = RovaHalSdErrorDataCrcFail; value <= RovaHalSdErrorTimeout; value++) {
        // sd_error_bit goes the opposite way, from the error to its bit, so translating the result
        // must give the same error back. The loop relies on the enumerators from DataCrcFail to
        // Timeout being consecutive.
        const uint32_t bit = sd_error_bit(RovaHalSdError(value));
        ASSERT_TRUE(std::has_single_bit(bit)) << value;
        EXPECT_EQ(rova_hal_sdmmc_translate_error(bit), RovaHalSdError(value));
    }
}

// When several error bits are set, only one is reported. 0x80400000 is 0x80000000 plus 0x00400000,
// and the first of these wins. The function returns a bit of the driver's error word rather than
// an enumerator, which is why the expected value goes through sd_error_bit.
TEST(SdErrorWord, R1StatusGivesItsFirstErrorInOrder) {
    const std::pair<uint32_t, RovaHalSdError> cases[] = {
        {0x00000900, RovaHalSdErrorNone},           // Transfer state, ready for data
        {0x80400000, RovaHalSdErrorAddrOutOfRange}, // before illegal command
        {0x00C00000, RovaHalSdErrorComCrcFailed},   // before illegal command
        {0x00400000, RovaHalSdErrorIllegalCmd},
        {0x00080000, RovaHalSdErrorGeneralUnknownErr}, // the generic error bit
        {0x00000008, RovaHalSdErrorAkeSeqErr},
        {0x02000000, RovaHalSdErrorNone}, // not an error bit
    };
    for(const auto& [status, error] : cases)
        EXPECT_EQ(rova_hal_sdmmc_r1_status_error(status), sd_error_bit(error)) << std::hex << status;
}

// Each card type derives its count from different fields. High-capacity SD multiplies its size
// field plus one by 1024, so 0x3B37 gives 15160 * 1024 = 15523840 blocks. High-capacity MMC takes
// the last field as the count itself.
TEST(SdCapacity, FromTheCardsRegisters) {
    EXPECT_EQ(rova_hal_sdmmc_block_count({RovaHalSdTypeHCXC, 0x3B37, 0, 0, 0}), 0x3B38u * 1024);
    EXPECT_EQ(rova_hal_sdmmc_block_count({RovaHalSdTypeMMCHighCapacity, 0, 0, 0, 0x01DA4000}), 0x01DA4000u);
    // A 2 GB standard-capacity card: 4096 x 2^9 x 2^10 bytes.
    EXPECT_EQ(rova_hal_sdmmc_block_count({RovaHalSdTypeSC, 4095, 7, 10, 0}), 4194304u);
    // One step less in the block length exponent halves the card above: 4096 * 2^9 * 2^9 bytes is
    // 2097152 blocks of 512.
    EXPECT_EQ(rova_hal_sdmmc_block_count({RovaHalSdTypeMMCLowCapacity, 4095, 7, 9, 0}), 2097152u);
}

constexpr uint32_t Timeout = 10000;
// The undivided clock from which the card clocks expected below derive. Divided by 4 it gives the
// eMMC's 40 MHz, and divided by 6 it gives 26666666 Hz after integer division.
constexpr uint32_t KernelClockHz = 160000000;

// The i / 512 term makes neighbouring blocks differ. Without it all blocks would be equal, because
// 7 * 512 is a multiple of 256. With seed 0x11 the blocks start with 0x11, 0x12 and 0x13, so a
// swapped or repeated block shows up in a comparison.
std::vector<uint8_t> pattern(size_t blocks, uint8_t seed) {
    std::vector<uint8_t> data(blocks * 512);
    for(size_t i = 0; i < data.size(); i++)
        data[i] = uint8_t(seed + i * 7 + i / 512);
    return data;
}

// The driver over SDMMC1's model, with the card model in the slot.
class StorageCard : public testing::Test {
  protected:
    // The model is reset before the driver is initialised on top of it. Passing false selects
    // completion without an event flag; the event flag test initialises again with true. The log
    // level goes up to debug because many tests look for driver messages in the captured log.
    void SetUp() override {
        host_sdmmc_reset();
        rova_hal_sdmmc_init(false);
        rova_log_set_level(RovaLogLevelDebug);
    }
    // The card model is reached through a global accessor and outlives the fixture, so armed
    // faults would leak into the next test. This also runs after a failed ASSERT has cut a test
    // short. The card leaves the slot before the state member, whose directory holds its image, is
    // destroyed.
    void TearDown() override {
        rova_log_set_level(RovaLogLevelInfo);
        card().set_absent(false);
        card().fail_next_data(0);
        card().drop_next_commands(0);
        card().cut_power_disarm();
        card().remove();
    }
    static SdCardModel& card() {
        return host_chips_sd_card();
    }
    // The block count matters only when the image does not exist yet, since an existing one keeps
    // its size. A failed ASSERT here returns from this helper only, and the calling test carries
    // on.
    void insert(SdCardKind kind, uint64_t blocks) {
        std::string error;
        ASSERT_TRUE(card().insert(state.path("card.img"), kind, blocks, error)) << error;
    }
    // Blocks as the image file holds them.
    std::vector<uint8_t> image(uint64_t block, size_t count) {
        // The buffer starts zeroed, so a read that comes up short leaves zeros at the end rather
        // than reporting an error.
        std::vector<uint8_t> data(count * 512);
        std::ifstream file(state.path("card.img"), std::ios::binary);
        file.seekg(std::streamoff(block * 512));
        file.read(reinterpret_cast<char*>(data.data()), std::streamsize(data.size()));
        return data;
    }
    // The offset is in bytes and shifts the buffer off its word alignment, which makes the driver
    // move one block at a time. The 8 spare bytes are the limit for it. The data has to be a whole
    // number of 512-byte blocks, as the division drops any remainder.
    RovaHalSdError write(uint32_t block, const std::vector<uint8_t>& data, size_t offset = 0) {
        std::vector<uint8_t> buffer(data.size() + 8);
        memcpy(buffer.data() + offset, data.data(), data.size());
        return rova_hal_sdmmc_write_blocks(reinterpret_cast<const uint32_t*>(buffer.data() + offset), block,
                                           uint32_t(data.size() / 512), Timeout);
    }
    // The copy back happens even when the read fails, so after an error the caller's data is
    // overwritten with whatever the transfer left in the zeroed buffer.
    RovaHalSdError read(uint32_t block, std::vector<uint8_t>& data, size_t offset = 0) {
        std::vector<uint8_t> buffer(data.size() + 8);
        const RovaHalSdError result = rova_hal_sdmmc_read_blocks(reinterpret_cast<uint32_t*>(buffer.data() + offset),
                                                                 block, uint32_t(data.size() / 512), Timeout);
        memcpy(data.data(), buffer.data() + offset, data.size());
        return result;
    }
    TemporaryStateDir state;
};

TEST_F(StorageCard, EveryKindOfCardIsIdentifiedAndMovesItsBlocksAtItsAddresses) {
    struct Case {
        const char* name;
        SdCardKind kind;
        // This is the size asked of the model, which can be more than the card is able to state.
        // For SDHC the size moves in steps of 1024 blocks, so 2621440 + 100 comes out as 2560 *
        // 1024 = 2621440.
        uint64_t image_blocks;
        uint32_t blocks; // what the card's registers state
        RovaHalSdType type;
        RovaHalSdVersion version;
        RovaHalSdSpeed speed;
        uint32_t card_clock_hz;
        const char* found;
    };
    const Case cases[] = {
        {"eMMC of 1280 MiB", SdCardKind::Emmc, 2621440, 2621440, RovaHalSdTypeMMCLowCapacity, RovaHalSdVersion1,
         RovaHalSdSpeedHigh, 40000000, "Found low capacity MMC"},
        {"eMMC of 8 GiB", SdCardKind::Emmc, 16777216, 16777216, RovaHalSdTypeMMCHighCapacity, RovaHalSdVersion1,
         RovaHalSdSpeedHigh, 40000000, "Found high capacity MMC"},
        // A size its CSD cannot state exactly is rounded down to one it can.
        {"SD 1.x", SdCardKind::SdV1, 2621447, 2621440, RovaHalSdTypeSC, RovaHalSdVersion1, RovaHalSdSpeedNormal,
         KernelClockHz / 6, "No response to CMD8, assume SD card v1.x"},
        {"SD 2.0 of 4 GiB", SdCardKind::SdV2Standard, 8388608, 8388608, RovaHalSdTypeSC, RovaHalSdVersion2,
         RovaHalSdSpeedNormal, KernelClockHz / 6, "Response to CMD8, assume SD card v2.x"},
        {"SDHC", SdCardKind::SdV2High, 2621440 + 100, 2621440, RovaHalSdTypeHCXC, RovaHalSdVersion2,
         RovaHalSdSpeedUltraHigh, KernelClockHz, "Response to CMD8, assume SD card v2.x"},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An existing image would keep its old size, so without this removal the 8 GiB case would
        // run on the first case's 1280 MiB image.
        std::filesystem::remove(state.path("card.img"));
        insert(c.kind, c.image_blocks);
        LogCapture log;
        ASSERT_EQ(rova_hal_sdmmc_init_card(), RovaHalSdErrorNone) << log.text();
        EXPECT_TRUE(rova_hal_sd_alive());
        const std::string text = log.text();
        // Set-up tries MMC first and falls back to SD. Comparing the two conditions checks both
        // directions: the message has to appear for SD cards and has to be missing for eMMC.
        EXPECT_EQ(text.find("MMC init failed, trying SD card") != std::string::npos, c.kind != SdCardKind::Emmc)
            << text;
        EXPECT_NE(text.find(c.found), std::string::npos) << text;
        RovaHalSdInfo info{};
        ASSERT_EQ(rova_hal_sdmmc_get_card_info(&info), RovaHalSdErrorNone);
        EXPECT_EQ(info.logical_block_count, c.blocks);
        // The driver's figure comes from the registers it read, the model's from the card itself,
        // and the two must agree after rounding.
        EXPECT_EQ(card().block_count(), c.blocks);
        EXPECT_EQ(info.logical_block_size, 512u);
        EXPECT_EQ(info.type, c.type);
        EXPECT_EQ(info.version, c.version);
        EXPECT_EQ(info.speed, c.speed);
        EXPECT_STREQ(info.oem_id, "OV");
        EXPECT_STREQ(info.product_name, c.kind == SdCardKind::Emmc ? "OVEMC" : "OVSD1");
        EXPECT_EQ(info.manufacturing_year, 2025u);
        EXPECT_EQ(info.manufacturing_month, 6u);
        EXPECT_EQ(card().bus_width(), 4u);
        EXPECT_EQ(host_sdmmc_card_clock_hz(KernelClockHz), c.card_clock_hz);
        if(c.kind == SdCardKind::Emmc) {
            // 4-bit DDR at high speed, in the power class DDR asks for.
            EXPECT_EQ(card().ext_csd(183), 5u);
            EXPECT_EQ(card().ext_csd(185), 1u);
            EXPECT_EQ(card().ext_csd(187), 2u);
        }

        // Blocks land where the card puts them, whether it takes byte or
        // block addresses, up to the last one.
        const std::vector<uint8_t> data = pattern(3, 0x11);
        ASSERT_EQ(write(1000, data), RovaHalSdErrorNone);
        // The image file is checked before anything is read back. If write and read shared the
        // same addressing mistake, a round trip alone would still match.
        EXPECT_EQ(image(1000, 3), data);
        const std::vector<uint8_t> last = pattern(1, 0x55);
        // For a byte-addressed card the last block is the largest address to form. On the 4 GiB
        // card it is 8388607 * 512 = 0xFFFFFE00, which just fits in the 32-bit command argument.
        ASSERT_EQ(write(c.blocks - 1, last), RovaHalSdErrorNone);
        EXPECT_EQ(image(c.blocks - 1, 1), last);
        std::vector<uint8_t> back(3 * 512);
        ASSERT_EQ(read(1000, back), RovaHalSdErrorNone);
        EXPECT_EQ(back, data);
        // Two blocks that end on the last one. Only the second half is compared, as the block
        // before it was not written by this test.
        std::vector<uint8_t> end(2 * 512);
        ASSERT_EQ(read(c.blocks - 2, end), RovaHalSdErrorNone);
        EXPECT_TRUE(std::equal(last.begin(), last.end(), end.begin() + 512));
        EXPECT_TRUE(rova_hal_sd_alive());
    }
}

TEST_F(StorageCard, NoCardFailsBothKindsAndStaysAbsentUntilOneAnswers) {
    insert(SdCardKind::Emmc, 2621440);
    card().set_absent(true);
    LogCapture log;
    // Both power-on attempts stop with 0x4, the response time-out, which has no error of its own
    // and so comes back as Other.
    EXPECT_EQ(rova_hal_sdmmc_init_card(), RovaHalSdErrorOther);
    const std::string text = log.text();
    for(const char* line : {"sdmmc_mmc_power_on failed with error 0x00000004", "MMC init failed, trying SD card",
                            "sdmmc_power_on failed with error 0x00000004", "SD card init failed"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    EXPECT_FALSE(rova_hal_sd_alive());
    RovaHalSdInfo info{};
    EXPECT_EQ(rova_hal_sdmmc_get_card_info(&info), RovaHalSdErrorCardAbsent);

    // Putting the card back is not enough to use it: the set-up has to run again before the driver
    // counts it as alive.
    card().set_absent(false);
    EXPECT_EQ(rova_hal_sdmmc_init_card(), RovaHalSdErrorNone);
    EXPECT_TRUE(rova_hal_sd_alive());
}

TEST_F(StorageCard, BlockRangeIsCheckedBeforeTheCard) {
    insert(SdCardKind::Emmc, 2621440);
    ASSERT_EQ(rova_hal_sdmmc_init_card(), RovaHalSdErrorNone);
    const uint32_t last = card().block_count() - 1;
    std::vector<uint8_t> block(2 * 512);
    LogCapture log;
    // The command count is taken before the three calls below and compared after them, which shows
    // that they were settled without a single command to the card.
    const uint32_t sent = host_sdmmc_commands_sent();
    uint32_t* words = reinterpret_cast<uint32_t*>(block.data());
    // A transfer of zero blocks succeeds even when its start lies past the end, because there is
    // nothing to move.
    EXPECT_EQ(rova_hal_sdmmc_read_blocks(words, last + 1, 0, Timeout), RovaHalSdErrorNone);
    EXPECT_EQ(rova_hal_sdmmc_read_blocks(words, last, 2, Timeout), RovaHalSdErrorParam);
    // The sum of start and count wraps here: 0xFFFFFFFF + 2 is 1 in 32 bits. A check that only
    // compared that sum with the card's size would let the request through.
    EXPECT_EQ(rova_hal_sdmmc_write_blocks(words, 0xFFFFFFFF, 2, Timeout), RovaHalSdErrorParam);
    EXPECT_EQ(host_sdmmc_commands_sent(), sent);
    EXPECT_NE(log.text().find("Address out of range"), std::string::npos);
    // A refused range leaves the card usable, unlike a fault during a transfer, after which it has
    // to be set up again.
    EXPECT_TRUE(rova_hal_sd_alive());
    // The last block alone, and a multi-block read that ends on it (the
    // card reports going past it as the transfer stops).
    EXPECT_EQ(rova_hal_sdmmc_read_blocks(words, last, 1, Timeout), RovaHalSdErrorNone);
    EXPECT_EQ(rova_hal_sdmmc_read_blocks(words, last - 1, 2, Timeout), RovaHalSdErrorNone);
    EXPECT_TRUE(rova_hal_sd_alive());
}

TEST_F(StorageCard, UnalignedBuffersMoveOneBlockPerTransferWithTheSameData) {
    insert(SdCardKind::SdV2High, 2621440);
    ASSERT_EQ(rova_hal_sdmmc_init_card(), RovaHalSdErrorNone);
    const std::vector<uint8_t> data = pattern(3, 0x21);
    ASSERT_EQ(write(50, data), RovaHalSdErrorNone);

    // CMD17 reads a single block and CMD18 several. The counters run on from earlier traffic, so
    // the checks below work on differences from these two values.
    const uint32_t singles = host_sdmmc_commands_sent(17), multis = host_sdmmc_commands_sent(18);
    std::vector<uint8_t> odd(3 * 512);
    ASSERT_EQ(read(50, odd, 1), RovaHalSdErrorNone);
    EXPECT_EQ(odd, data);
    EXPECT_EQ(host_sdmmc_commands_sent(17) - singles, 3u);
    EXPECT_EQ(host_sdmmc_commands_sent(18), multis);

    const std::vector<uint8_t> other = pattern(3, 0x77);
    const uint32_t single_writes = host_sdmmc_commands_sent(24);
    // Offset 3 is misaligned in another way than the 1 used for reading. The three blocks should
    // go out as three CMD24 single-block writes.
    ASSERT_EQ(write(60, other, 3), RovaHalSdErrorNone);
    EXPECT_EQ(host_sdmmc_commands_sent(24) - single_writes, 3u);
    EXPECT_EQ(image(60, 3), other);
    std::vector<uint8_t> aligned(3 * 512);
    ASSERT_EQ(read(60, aligned), RovaHalSdErrorNone);
    EXPECT_EQ(aligned, other);
    // The baseline still holds from before the unaligned read, which sent no CMD18. The aligned
    // read of three blocks therefore accounts for exactly one.
    EXPECT_EQ(host_sdmmc_commands_sent(18) - multis, 1u);
}

TEST_F(StorageCard, DataCrcErrorInAMultiBlockReadLeavesTheCardDeadUntilSetUpAgain) {
    insert(SdCardKind::Emmc, 2621440);
    ASSERT_EQ(rova_hal_sdmmc_init_card(), RovaHalSdErrorNone);
    const std::vector<uint8_t> data = pattern(8, 0x31);
    ASSERT_EQ(write(16, data), RovaHalSdErrorNone);
    // Armed only after the write has finished, so that the read is the transfer that takes the
    // fault.
    card().fail_next_data(1);
    LogCapture log;
    std::vector<uint8_t> back(8 * 512);
    // One failing block spoils the whole transfer of 8. In the log line, 0x2 is the data CRC
    // condition and 0x10 is block 16, where the read starts.
    EXPECT_EQ(read(16, back), RovaHalSdErrorDataCrcFail);
    EXPECT_NE(log.text().find("DMA operation error 0x00000002 for 8 blocks at 0x00000010"), std::string::npos)
        << log.text();
    EXPECT_FALSE(rova_hal_sd_alive());
    RovaHalSdInfo info{};
    // The card is still in the slot, but a failed transfer makes the driver treat it as absent,
    // and the FatFs driver reports it as not initialised.
    EXPECT_EQ(rova_hal_sdmmc_get_card_info(&info), RovaHalSdErrorCardAbsent);
    EXPECT_EQ(sd_fatfs_driver.status(0), STA_NOINIT);

    // Set-up alone revives the card, with no need to insert it again, and the data written before
    // the fault is intact.
    ASSERT_EQ(rova_hal_sdmmc_init_card(), RovaHalSdErrorNone);
    ASSERT_EQ(read(16, back), RovaHalSdErrorNone);
    EXPECT_EQ(back, data);
}

TEST_F(StorageCard, CardFaultsEndTheTransferWithTheirErrorAndLoseNothingProgrammed) {
    insert(SdCardKind::Emmc, 2621440);
    ASSERT_EQ(rova_hal_sdmmc_init_card(), RovaHalSdErrorNone);
    // The two patterns differ only in their seed, so each byte differs by 0x50. No byte can match
    // both, and the comparison below finds exactly where new data ends and old data begins.
    const std::vector<uint8_t> old_data = pattern(8, 0x41), new_data = pattern(8, 0x91);
    struct Case {
        const char* name;
        std::function<void()> fault;
        size_t offset; // of the buffer: odd ones go block by block
        RovaHalSdError result;
        const char* line;
        size_t programmed; // blocks of the new data on the card after the fault
    };
    // A power cut sets two conditions, 0x4 and 0x8, so the word is 0xc and translates to Other.
    // Both cuts are armed with 3, but the outcome depends on the commands used. The single
    // multi-block write leaves no new block on the card, while block by block the first two writes
    // are already complete.
    const Case cases[] = {
        {"command timeout", [] { card().drop_next_commands(1); }, 0, RovaHalSdErrorOther,
         "sdmmc_write_blocks_dma failed with error 0x00000004", 0},
        {"bad CRC status", [] { card().fail_next_data(1); }, 0, RovaHalSdErrorDataCrcFail,
         "DMA operation error 0x00000002 for 8 blocks", 0},
        // The cut takes the data timeout and CMD12's silence with it.
        {"power cut in a multi-block write", [] { card().cut_power(3); }, 0, RovaHalSdErrorOther,
         "DMA operation error 0x0000000c for 8 blocks", 0},
        {"power cut block by block", [] { card().cut_power(3); }, 1, RovaHalSdErrorOther,
         "DMA operation error 0x0000000c for 1 blocks", 2},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(rova_hal_sdmmc_init_card(), RovaHalSdErrorNone);
        // The old data goes back on the card before the fault is armed, so each case starts from
        // the same content.
        ASSERT_EQ(write(100, old_data), RovaHalSdErrorNone);
        c.fault();
        LogCapture log;
        EXPECT_EQ(write(100, new_data, c.offset), c.result);
        EXPECT_NE(log.text().find(c.line), std::string::npos) << log.text();
        EXPECT_FALSE(rova_hal_sd_alive());
        // Nothing may be left waiting in the card model, or the image read next would not be the
        // final state.
        EXPECT_EQ(card().unprogrammed_blocks(), 0u);
        const std::vector<uint8_t> on_card = image(100, 8);
        // For the last case this is 2 * 512 = 1024: the first 1024 bytes have to be new and the
        // remaining 3072 old.
        const size_t split = c.programmed * 512;
        EXPECT_TRUE(std::equal(on_card.begin(), on_card.begin() + split, new_data.begin()));
        EXPECT_TRUE(std::equal(on_card.begin() + split, on_card.end(), old_data.begin() + split));
        // A new set-up finds the card and what it holds.
        ASSERT_EQ(rova_hal_sdmmc_init_card(), RovaHalSdErrorNone);
        std::vector<uint8_t> back(8 * 512);
        ASSERT_EQ(read(100, back), RovaHalSdErrorNone);
        EXPECT_EQ(back, on_card);
    }
}

TEST_F(StorageCard, WithAnEventFlagTheCompletionIsWaitedForOnIt) {
    // Replaces the fixture's initialisation, and comes before the card is set up so that all of
    // its transfers run in this mode.
    rova_hal_sdmmc_init(true);
    insert(SdCardKind::Emmc, 2621440);
    ASSERT_EQ(rova_hal_sdmmc_init_card(), RovaHalSdErrorNone);
    const std::vector<uint8_t> data = pattern(4, 0x13);
    ASSERT_EQ(write(8, data), RovaHalSdErrorNone);
    std::vector<uint8_t> back(4 * 512);
    ASSERT_EQ(read(8, back), RovaHalSdErrorNone);
    EXPECT_EQ(back, data);
    // The failing transfer has to wake the waiting caller too and deliver its own error, not just
    // the successful ones.
    card().fail_next_data(1);
    EXPECT_EQ(read(8, back), RovaHalSdErrorDataCrcFail);
}

TEST_F(StorageCard, DiskDriverFollowsTheCard) {
    // Filled with other characters so that the checks see all four bytes written, the terminator
    // included.
    char path[4] = "xxx";
    fatfs_init(path, 0);
    EXPECT_STREQ(path, "0:/");
    fatfs_init(path, 1);
    EXPECT_STREQ(path, "1:/");

    insert(SdCardKind::Emmc, 2621440);
    DWORD sectors = 0;
    // FatFs passes ioctl results through an untyped pointer, so the width here has to match the
    // request: a WORD for the sector size and a DWORD for the other two.
    WORD sector_size = 0;
    DWORD erase_block = 0;
    // Initialising through FatFs reports success without setting up the card. Until
    // rova_hal_sdmmc_init_card has run, the status stays STA_NOINIT and a sync is not ready.
    EXPECT_EQ(sd_fatfs_driver.initialize(0), 0);
    EXPECT_EQ(sd_fatfs_driver.status(0), STA_NOINIT);
    EXPECT_EQ(sd_fatfs_driver.ioctl(0, CTRL_SYNC, nullptr), RES_NOTRDY);

    ASSERT_EQ(rova_hal_sdmmc_init_card(), RovaHalSdErrorNone);
    EXPECT_EQ(sd_fatfs_driver.status(0), 0);
    EXPECT_EQ(sd_fatfs_driver.ioctl(0, CTRL_SYNC, nullptr), RES_OK);
    EXPECT_EQ(sd_fatfs_driver.ioctl(0, GET_SECTOR_COUNT, &sectors), RES_OK);
    EXPECT_EQ(sd_fatfs_driver.ioctl(0, GET_SECTOR_SIZE, &sector_size), RES_OK);
    EXPECT_EQ(sd_fatfs_driver.ioctl(0, GET_BLOCK_SIZE, &erase_block), RES_OK);
    EXPECT_EQ(sectors, 2621440u);
    EXPECT_EQ(sector_size, 512u);
    EXPECT_EQ(erase_block, 512u);
    EXPECT_EQ(sd_fatfs_driver.ioctl(0, 4, &sectors), RES_PARERR);

    const std::vector<uint8_t> data = pattern(2, 0x61);
    // Drive number 1 reaches the same card as the 0 used above.
    EXPECT_EQ(sd_fatfs_driver.write(1, data.data(), 7, 2), RES_OK);
    EXPECT_EQ(image(7, 2), data);
    std::vector<uint8_t> back(1024);
    // The destination is one byte off alignment, which sends the read down the block-by-block
    // path. Its 512 bytes fit well within the 1024 of the buffer.
    EXPECT_EQ(sd_fatfs_driver.read(1, back.data() + 1, 7, 1), RES_OK);
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 511, back.begin() + 1));
    // The range starts on the last sector, 2621439, and runs one past the end. The block layer
    // refuses it, and FatFs sees a plain RES_ERROR.
    EXPECT_EQ(sd_fatfs_driver.read(1, back.data(), sectors - 1, 2), RES_ERROR);
}

// A client of the board's control socket, one line at a time.
class ControlClient {
  public:
    explicit ControlClient(const std::string& path) {
        fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
        EXPECT_EQ(connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        // A reply that does not come ends the read after 10 seconds instead of hanging the test.
        timeval limit{10, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    }
    ~ControlClient() {
        close(fd_);
    }
    // Reads byte by byte up to the newline, which is not part of the result. A closed connection,
    // an error or the time limit ends the loop as well, so the caller then gets a partial or empty
    // reply.
    std::string request(const std::string& line) {
        const std::string out = line + "\n";
        EXPECT_EQ(::write(fd_, out.data(), out.size()), ssize_t(out.size()));
        std::string reply;
        char c = 0;
        while(::read(fd_, &c, 1) == 1 && c != '\n')
            reply += c;
        return reply;
    }

  private:
    int fd_ = -1;
};

TEST_F(StorageCard, ControlSocketMakesTheCardMisbehave) {
    insert(SdCardKind::Emmc, 2621440);
    std::string error;
    const std::string socket_path = state.path("control.sock");
    auto socket = board::ControlSocket::open("unix:" + socket_path, error, chips_commands_add);
    ASSERT_TRUE(socket) << error;
    // Declared after the server socket, so the client closes its end first when the test finishes.
    ControlClient control(socket_path);

    ASSERT_EQ(rova_hal_sdmmc_init_card(), RovaHalSdErrorNone);
    EXPECT_EQ(control.request("card"), "ok kind=emmc blocks=2621440 state=tran bus=4 absent=no unprogrammed=0 "
                                       "crc-errors=0 timeouts=0 cut=none");

    EXPECT_EQ(control.request("card absent"), "ok");
    EXPECT_EQ(rova_hal_sdmmc_init_card(), RovaHalSdErrorOther);
    EXPECT_EQ(control.request("card present"), "ok");
    ASSERT_EQ(rova_hal_sdmmc_init_card(), RovaHalSdErrorNone);

    std::vector<uint8_t> back(4 * 512);
    EXPECT_EQ(control.request("card crc-error"), "ok");
    EXPECT_EQ(read(0, back), RovaHalSdErrorDataCrcFail);
    ASSERT_EQ(rova_hal_sdmmc_init_card(), RovaHalSdErrorNone);
    EXPECT_EQ(control.request("card timeout 1"), "ok");
    // The time-out armed here drops a command's answer, which gives Other, just as
    // drop_next_commands does.
    EXPECT_EQ(read(0, back), RovaHalSdErrorOther);
    ASSERT_EQ(rova_hal_sdmmc_init_card(), RovaHalSdErrorNone);
    EXPECT_EQ(control.request("card power-cut 2"), "ok");
    EXPECT_NE(control.request("card").find(" cut=2"), std::string::npos);
    EXPECT_EQ(write(0, pattern(4, 1)), RovaHalSdErrorOther);
    // The cut came during a multi-block write, so none of the four blocks arrived and the new
    // image still holds zeros there.
    EXPECT_EQ(image(0, 4), std::vector<uint8_t>(4 * 512, 0));
    // Arms five time-outs only to have "card normal" clear them. The set-up that follows would
    // fail if one were left.
    EXPECT_EQ(control.request("card timeout 5"), "ok");
    EXPECT_EQ(control.request("card normal"), "ok");
    EXPECT_NE(control.request("card").find(" timeouts=0 cut=none"), std::string::npos);
    ASSERT_EQ(rova_hal_sdmmc_init_card(), RovaHalSdErrorNone);

    // An unknown word, an extra argument, a negative count, a count that is no number, and too
    // many words. Searching backwards from position 0 makes rfind a test for the prefix, whatever
    // usage text follows.
    for(const char* bad : {"card wobble", "card absent now", "card timeout -1", "card crc-error x", "card a b c"})
        EXPECT_EQ(control.request(bad).rfind("error usage: card", 0), 0u) << bad;
}

TEST(StorageCardImage, ANewImageIsSparseAndAForeignOneIsRefused) {
    TemporaryStateDir state;
    SdCardModel model;
    std::string error;
    const std::string path = state.path("card.img");
    ASSERT_TRUE(model.insert(path, SdCardKind::Emmc, 2621440, error)) << error;
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(uint64_t(st.st_size), 2621440ull * 512);
    // The file is 1342177280 bytes long but may occupy less than 1 MiB. st_blocks counts units of
    // 512 bytes whatever the file system's own block size.
    EXPECT_LT(uint64_t(st.st_blocks) * 512, 1u << 20);
    // An existing image keeps its size, whatever a new one would get.
    ASSERT_TRUE(model.insert(path, SdCardKind::Emmc, 4096, error)) << error;
    EXPECT_EQ(model.block_count(), 2621440u);

    // The temporary stream is destroyed at the end of this statement, so the text is in the file
    // before insert opens it.
    std::ofstream(state.path("odd.img")) << "not a card";
    EXPECT_FALSE(model.insert(state.path("odd.img"), SdCardKind::Emmc, 4096, error));
    EXPECT_NE(error.find("is not a card image"), std::string::npos) << error;
    // The refused image does not leave the earlier card in place: after a failed insert the slot
    // is empty.
    EXPECT_FALSE(model.inserted());
    // 16777216 blocks are 8 GiB, twice what a standard-capacity card can hold.
    EXPECT_FALSE(model.insert(state.path("big.img"), SdCardKind::SdV1, 16777216, error));
    EXPECT_NE(error.find("a standard-capacity card holds at most 4 GiB"), std::string::npos) << error;
}

TEST(StorageCardOption, CardKind) {
    std::string error;
    EXPECT_EQ(board::board_options_parse({}, error)->card_kind, "emmc");
    for(std::string_view kind : {"emmc", "sd", "sd-sc", "sd-v1"}) {
        auto set = board::board_options_parse({"--card", kind}, error);
        ASSERT_TRUE(set) << error;
        EXPECT_EQ(set->card_kind, kind);
        SdCardKind parsed{};
        // The name goes to a kind and back again, so the two tables have to agree for each
        // accepted option.
        EXPECT_TRUE(sd_card_kind_from_name(std::string(kind), parsed));
        EXPECT_STREQ(sd_card_kind_name(parsed), std::string(kind).c_str());
    }
    EXPECT_FALSE(board::board_options_parse({"--card", "mmc"}, error));
    EXPECT_NE(error.find("--card takes emmc, sd, sd-sc or sd-v1"), std::string::npos) << error;
}

TEST(StorageCardOption, UserPartitionSizeInMib) {
    std::string error;
    EXPECT_EQ(board::board_options_parse({}, error)->ext_size_mib, 1024u);
    auto set = board::board_options_parse({"--ext-size", "64"}, error);
    ASSERT_TRUE(set) << error;
    EXPECT_EQ(set->ext_size_mib, 64u);
    // 15 and 1048577 lie just outside the limits, and 4294967296 is 2^32, which does not fit in 32
    // bits. The others are empty, carry a unit or are negative.
    for(std::string_view bad : {"", "15", "1048577", "4294967296", "1G", "-1"}) {
        EXPECT_FALSE(board::board_options_parse({"--ext-size", bad}, error)) << bad;
        EXPECT_NE(error.find("--ext-size takes 16 to 1048576 MiB"), std::string::npos) << error;
    }
}

// Each statement runs in a child process, so the exit code and message can be checked while the
// test program goes on. Only drive numbers 0 and 1 have a path, which makes 2 a misuse.
TEST(StorageCardDeathTest, MisuseStopsTheSystem) {
    char path[4];
    EXPECT_EXIT(rova_hal_sdmmc_get_card_info(nullptr), testing::ExitedWithCode(HostExitReset), "rova_check failed");
    EXPECT_EXIT(fatfs_init(path, 2), testing::ExitedWithCode(HostExitReset), "rova_check failed");
    EXPECT_EXIT(fatfs_init(nullptr, 0), testing::ExitedWithCode(HostExitReset), "rova_check failed");
}

} // namespace
