// The storage-card host: command-layer results, the card it reports, and the
// disk-driver contract FatFs mounts through.
#include "rova_hal/rova_hal_sdmmc.h"
#include "../rova_hal/rova_hal_sdmmc_internal.h"

#include "board/board_options.h"

#include "diskio.h"
#include "fatfs/ff_host.h"
#include "peripherals/host_power.h"
#include "rova/testing/log_capture.h"
#include "board/testing/temporary_state_dir.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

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
        const uint32_t bit = sd_error_bit(RovaHalSdError(value));
        ASSERT_TRUE(std::has_single_bit(bit)) << value;
        EXPECT_EQ(rova_hal_sdmmc_translate_error(bit), RovaHalSdError(value));
    }
}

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

TEST(SdCapacity, FromTheCardsRegisters) {
    EXPECT_EQ(rova_hal_sdmmc_block_count({RovaHalSdTypeHCXC, 0x3B37, 0, 0, 0}), 0x3B38u * 1024);
    EXPECT_EQ(rova_hal_sdmmc_block_count({RovaHalSdTypeMMCHighCapacity, 0, 0, 0, 0x01DA4000}), 0x01DA4000u);
    // A 2 GB standard-capacity card: 4096 x 2^9 x 2^10 bytes.
    EXPECT_EQ(rova_hal_sdmmc_block_count({RovaHalSdTypeSC, 4095, 7, 10, 0}), 4194304u);
    EXPECT_EQ(rova_hal_sdmmc_block_count({RovaHalSdTypeMMCLowCapacity, 4095, 7, 9, 0}), 2097152u);
}

class StorageCard : public testing::Test {
  protected:
    static constexpr uint32_t BkpSectors = 0x80000;
    static constexpr uint32_t ExtSectors = 0x100000;
    void SetUp() override {
        ASSERT_TRUE(ff_host_card_insert(state.path("storage"), BkpSectors, ExtSectors));
        rova_hal_sdmmc_init(false);
    }
    void TearDown() override {
        ff_host_card_remove();
    }
    TemporaryStateDir state;
};

TEST_F(StorageCard, LiveCardReportsItsIdentityAndSize) {
    EXPECT_FALSE(rova_hal_sd_alive());
    RovaHalSdInfo info{};
    EXPECT_EQ(rova_hal_sdmmc_get_card_info(&info), RovaHalSdErrorCardAbsent);

    LogCapture log;
    ASSERT_EQ(rova_hal_sdmmc_init_card(), RovaHalSdErrorNone);
    EXPECT_TRUE(rova_hal_sd_alive());
    EXPECT_EQ(log.text().find("MMC init failed"), std::string::npos);
    ASSERT_EQ(rova_hal_sdmmc_get_card_info(&info), RovaHalSdErrorNone);
    EXPECT_EQ(info.logical_block_count, BkpSectors + ExtSectors);
    EXPECT_EQ(info.logical_block_size, 512u);
    EXPECT_EQ(info.type, RovaHalSdTypeMMCLowCapacity); // 768 MiB: byte-addressed

    const FfHostCardIdentity identity = ff_host_card_identity();
    EXPECT_EQ(info.manufacturer_id, identity.manufacturer_id);
    EXPECT_STREQ(info.oem_id, identity.oem_id);
    EXPECT_STREQ(info.product_name, identity.product_name);
    EXPECT_EQ(info.product_serial_number, identity.product_serial_number);
    EXPECT_EQ(info.manufacturing_month, identity.manufacturing_month);
    EXPECT_EQ(info.manufacturing_year, identity.manufacturing_year);
}

TEST_F(StorageCard, DeadCardFailsBothKindsAndStaysAbsent) {
    ff_host_card_set_dead(true);
    LogCapture log;
    EXPECT_EQ(rova_hal_sdmmc_init_card(), RovaHalSdErrorOther);
    const std::string text = log.text();
    EXPECT_NE(text.find("MMC init failed, trying SD card"), std::string::npos) << text;
    EXPECT_NE(text.find("SD card init failed"), std::string::npos) << text;
    EXPECT_FALSE(rova_hal_sd_alive());
    RovaHalSdInfo info{};
    EXPECT_EQ(rova_hal_sdmmc_get_card_info(&info), RovaHalSdErrorCardAbsent);

    // A card that answers again is found by the next set-up.
    ff_host_card_set_dead(false);
    EXPECT_EQ(rova_hal_sdmmc_init_card(), RovaHalSdErrorNone);
    EXPECT_TRUE(rova_hal_sd_alive());
}

TEST_F(StorageCard, BlockRangeIsCheckedBeforeTheCard) {
    ASSERT_EQ(rova_hal_sdmmc_init_card(), RovaHalSdErrorNone);
    uint32_t block[128] = {};
    const uint32_t last = BkpSectors + ExtSectors - 1;
    EXPECT_EQ(rova_hal_sdmmc_read_blocks(block, last + 1, 0, 10000), RovaHalSdErrorNone);
    LogCapture log;
    EXPECT_EQ(rova_hal_sdmmc_read_blocks(block, last, 2, 10000), RovaHalSdErrorParam);
    EXPECT_EQ(rova_hal_sdmmc_write_blocks(block, 0xFFFFFFFF, 2, 10000), RovaHalSdErrorParam);
    EXPECT_NE(log.text().find("Address out of range"), std::string::npos);
    // In range, the board's card has no block path; the card stays usable.
    EXPECT_EQ(rova_hal_sdmmc_read_blocks(block, last, 1, 10000), RovaHalSdErrorRequestNotApplicable);
    EXPECT_TRUE(rova_hal_sd_alive());
}

TEST_F(StorageCard, DiskDriverFollowsTheCard) {
    char path[4] = "xxx";
    fatfs_init(path, 0);
    EXPECT_STREQ(path, "0:/");
    fatfs_init(path, 1);
    EXPECT_STREQ(path, "1:/");

    ASSERT_EQ(rova_hal_sdmmc_init_card(), RovaHalSdErrorNone);
    RovaHalSdInfo info{};
    ASSERT_EQ(rova_hal_sdmmc_get_card_info(&info), RovaHalSdErrorNone);
    EXPECT_EQ(disk_initialize(0), 0);
    EXPECT_EQ(disk_status(0), 0);
    DWORD sectors = 0;
    WORD sector_size = 0;
    DWORD erase_block = 0;
    EXPECT_EQ(disk_ioctl(0, CTRL_SYNC, nullptr), RES_OK);
    EXPECT_EQ(disk_ioctl(0, GET_SECTOR_COUNT, &sectors), RES_OK);
    EXPECT_EQ(disk_ioctl(0, GET_SECTOR_SIZE, &sector_size), RES_OK);
    EXPECT_EQ(disk_ioctl(0, GET_BLOCK_SIZE, &erase_block), RES_OK);
    EXPECT_EQ(sectors, info.logical_block_count);
    EXPECT_EQ(sector_size, info.logical_block_size);
    EXPECT_EQ(erase_block, info.logical_block_size);
    EXPECT_EQ(disk_ioctl(0, 4, &sectors), RES_PARERR);

    ff_host_card_set_dead(true);
    EXPECT_EQ(disk_status(0) & STA_NOINIT, STA_NOINIT);
    EXPECT_EQ(disk_ioctl(0, GET_SECTOR_COUNT, &sectors), RES_NOTRDY);
}

TEST(StorageCardOption, UserPartitionSizeInMib) {
    std::string error;
    EXPECT_EQ(board::board_options_parse({}, error)->ext_size_mib, 1024u);
    auto set = board::board_options_parse({"--ext-size", "64"}, error);
    ASSERT_TRUE(set) << error;
    EXPECT_EQ(set->ext_size_mib, 64u);
    for(std::string_view bad : {"", "15", "1048577", "4294967296", "1G", "-1"}) {
        EXPECT_FALSE(board::board_options_parse({"--ext-size", bad}, error)) << bad;
        EXPECT_NE(error.find("--ext-size takes 16 to 1048576 MiB"), std::string::npos) << error;
    }
}

TEST(StorageCardDeathTest, MisuseStopsTheSystem) {
    char path[4];
    EXPECT_EXIT(rova_hal_sdmmc_get_card_info(nullptr), testing::ExitedWithCode(HostExitReset), "rova_check failed");
    EXPECT_EXIT(fatfs_init(path, 2), testing::ExitedWithCode(HostExitReset), "rova_check failed");
    EXPECT_EXIT(fatfs_init(nullptr, 0), testing::ExitedWithCode(HostExitReset), "rova_check failed");
}

} // namespace
