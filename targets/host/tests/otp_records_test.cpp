// The OTP records in otp.bin: provisioning, validity, what is derived from
// them, and the programming rules.
#include "peripherals/host_otp.h"
#include "otp_test_support.h"
#include "rova_hal/rova_hal_flash_otp.h"
#include "rova_hal/rova_hal_version.h"
#include "board/testing/temporary_state_dir.h"

#include "board/board_options.h"
#include "rova/testing/log_capture.h"
#include "rova/rova.h"
#include "version/version.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Copying into a vector lets gtest compare by content and print the bytes on a mismatch. The
// pointer must be non-null with at least size readable bytes.
std::vector<uint8_t> bytes_of(const uint8_t* data, size_t size) {
    return std::vector<uint8_t>(data, data + size);
}

// Core start-up is shared by the whole binary. Each test plants or omits otp.bin, calls boot() to
// load it, and detaches to play a reset.
class OtpRecords : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        start_core_once();
    }
    void TearDown() override {
        host_otp_detach();
        // Provisioning values are held outside the fixture, so they go back to the defaults;
        // otherwise one test's command line would shape the next test's fresh device.
        host_otp_set_provisioning(board::OtpProvisioning{});
    }
    std::string boot() {
        LogCapture log;
        rova_hal_version_init();
        return log.text();
    }
    TemporaryStateDir state;
};

TEST_F(OtpRecords, FreshStateIsProvisionedFromTheDefaults) {
    std::string log = boot();
    EXPECT_NE(log.find("OTP1: valid, OTP2: valid, OTP3: valid, OTP4: valid"), std::string::npos) << log;
    auto file = state.read("otp.bin");
    // This has to be an assertion that stops the test, because the id bytes are read from the
    // buffer at a fixed offset below.
    ASSERT_EQ(file.size(), HostOtpFileSize);
    EXPECT_STREQ(rova_hal_version_get_model_code(), "OR.1");
    EXPECT_STREQ(rova_hal_version_get_hw_version_code(), "1.F7.B1.C1");
    EXPECT_EQ(rova_hal_version_get_hw_color(), RovaHalVersionColorWhite);
    EXPECT_EQ(rova_hal_version_get_sign_curve(), RovaHalVersionKeyCurveNone);
    EXPECT_NE(rova_hal_version_get_hw_timestamp(), 0u);
    // OTP4 carries the id it is bound to, in the byte order the firmware uses.
    EXPECT_EQ(bytes_of(rova_hal_version_get_otp_mcu_uid(), 12), bytes_of(rova_hal_version_uid(), 12));
    const uint8_t* id = file.data() + HostOtpUidOffset;
    const uint8_t* mac = rova_hal_version_get_usb_mac();
    // The last three MAC bytes are picked from the raw id at positions 2, 0 and 6. For TestUid,
    // which counts up from 0x10, that gives 12, 10 and 16, the values the blank-area test expects.
    EXPECT_EQ(bytes_of(mac, 6), (std::vector<uint8_t>{0x02, 0x4F, 0x56, id[2], id[0], id[6]}));

    // The next boot reads the same device.
    auto uid = bytes_of(rova_hal_version_uid(), 12);
    // Provisioning happens only when there is no file. This second boot must read the same id and
    // leave the file untouched.
    host_otp_detach();
    boot();
    EXPECT_EQ(bytes_of(rova_hal_version_uid(), 12), uid);
    EXPECT_EQ(state.read("otp.bin"), file);
}

TEST_F(OtpRecords, ProvisioningTakesTheCommandLineValues) {
    std::string error;
    // The version string splits into version 2, target 7, body 1 and connect 4, checked one by one
    // below. The 112 hex digits make a 56-byte key, and the model uses the full 8 characters
    // allowed.
    auto options = board::board_options_parse({"--otp-model", "XY-12345", "--otp-hw-version", "2.F7.B1.C4",
                                               "--otp-usb-mac", "02:aa:bb:cc:dd:ee", "--otp-color", "0", "--otp-region",
                                               "42", "--otp-public-key", std::string(112, 'a')},
                                              error);
    ASSERT_TRUE(options) << error;
    host_otp_set_provisioning(options->otp);
    boot();
    EXPECT_STREQ(rova_hal_version_get_model_code(), "XY-12345");
    EXPECT_STREQ(rova_hal_version_get_hw_version_code(), "2.F7.B1.C4");
    EXPECT_EQ(rova_hal_version_get_hw_version(), 2);
    EXPECT_EQ(rova_hal_version_get_hw_target(), 7);
    EXPECT_EQ(rova_hal_version_get_hw_body(), 1);
    EXPECT_EQ(rova_hal_version_get_hw_connect(), 4);
    EXPECT_EQ(bytes_of(rova_hal_version_get_usb_mac(), 6), (std::vector<uint8_t>{2, 0xaa, 0xbb, 0xcc, 0xdd, 0xee}));
    EXPECT_EQ(rova_hal_version_get_hw_color(), RovaHalVersionColorUnknown);
    EXPECT_EQ(rova_hal_version_get_hw_region(), 42);
    EXPECT_EQ(rova_hal_version_get_sign_curve(), RovaHalVersionKeyCurveSecp224r1);
    // Two hex digits make one byte, so 112 times 'a' becomes 56 bytes of 0xaa: two 28-byte
    // coordinates on a 224-bit curve.
    EXPECT_EQ(bytes_of(rova_hal_version_get_sign_pubkey(), 56), std::vector<uint8_t>(56, 0xaa));
}

TEST(OtpProvisioningOptions, BadValuesAreRefused) {
    // Several values sit just past a limit: 9 characters where 8 are accepted, and 256 where a
    // byte holds at most 255. C4x shows that trailing characters are refused too, not ignored
    // after the number.
    const std::vector<std::string_view> cases[] = {
        {"--otp-model", "NINECHARS"},
        {"--otp-model", ""},
        {"--otp-hw-version", "2.F7.B1"},
        {"--otp-hw-version", "2.F7.B1.C256"},
        {"--otp-hw-version", "2.F7.B1.C4x"},
        {"--otp-usb-mac", "02:aa:bb:cc:dd"},
        {"--otp-usb-mac", "02-aa-bb-cc-dd-ee"},
        {"--otp-color", "2"},
        {"--otp-region", "256"},
        {"--otp-public-key", "abcd"},
        {"--otp-bogus", "1"},
    };
    for(const auto& args : cases) {
        std::string error;
        EXPECT_FALSE(board::board_options_parse(args, error)) << args[0] << " " << args[1];
        EXPECT_FALSE(error.empty());
    }
}

TEST_F(OtpRecords, BlankAreaFallsBackEverywhere) {
    state.write("otp.bin", blank_factory_area(TestUid));
    std::string log = boot();
    EXPECT_NE(log.find("OTP1: empty, OTP2: empty, OTP3: empty, OTP4: empty"), std::string::npos) << log;
    EXPECT_STREQ(rova_hal_version_get_model_code(), "Unknown");
    EXPECT_STREQ(rova_hal_version_get_name_ptr(), "Unknown");
    EXPECT_STREQ(rova_hal_version_get_hw_version_code(), "Unknown");
    // With no OTP1 record the target comes from the firmware's own version info, while the _otp
    // getter on the next line reports 0 for the missing record.
    EXPECT_EQ(rova_hal_version_get_hw_target(), version_get_target(version_get()));
    EXPECT_EQ(rova_hal_version_get_hw_target_otp(), 0);
    EXPECT_EQ(rova_hal_version_get_hw_timestamp_qc(), 0u);
    EXPECT_EQ(rova_hal_version_get_sign_pubkey(), nullptr);
    EXPECT_EQ(rova_hal_version_get_otp1_signature(), nullptr);
    // Prefix, then bits 16-23 and 0-7 of the id's first word and bits 16-23
    // of its second.
    EXPECT_EQ(bytes_of(rova_hal_version_get_usb_mac(), 6), (std::vector<uint8_t>{0x02, 0x4F, 0x56, 0x12, 0x10, 0x16}));
    // The firmware reports the id with its bytes in the opposite order to the registers, so the
    // expected value is TestUid read backwards.
    std::vector<uint8_t> reversed(TestUid.rbegin(), TestUid.rend());
    EXPECT_EQ(bytes_of(rova_hal_version_uid(), rova_hal_version_uid_size()), reversed);
    // Blocks are numbered 1 to 4. Asking about a number outside that range simply answers false,
    // whereas asking for such a block's address ends the process.
    EXPECT_FALSE(rova_hal_version_is_otp_valid(RovaHalOtpBlock(0)));
    EXPECT_FALSE(rova_hal_version_is_otp_valid(RovaHalOtpBlock(5)));
}

TEST_F(OtpRecords, ValidityNeedsMagicAndTheBlocksOwnIndex) {
    struct Case {
        const char* what;
        RovaHalFlashOtpHeader header;
        bool valid;
    };
    // The header fields are magic, block index and version. Only the first two decide validity, so
    // 0xFF as version is still accepted.
    const Case cases[] = {
        {"right magic and index", {0x3713, 2, 1}, true},
        {"any header version", {0x3713, 2, 0xFF}, true},
        {"index of another block", {0x3713, 1, 1}, false},
        {"wrong magic", {0x3712, 2, 1}, false},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto area = blank_factory_area(TestUid);
        Otp2Data otp2 = {};
        otp2.header = c.header;
        otp2.hw_color = 1;
        otp2.hw_region = 3;
        place_record(area, 2, otp2);
        state.write("otp.bin", area);
        boot();
        EXPECT_EQ(rova_hal_version_is_otp_valid(RovaHalOtpBlockOtp2), c.valid);
        // The region in the file is 3 in every case; an invalid header must hide it, so the getter
        // falls back to 0.
        EXPECT_EQ(rova_hal_version_get_hw_region(), c.valid ? 3 : 0);
        EXPECT_FALSE(rova_hal_version_is_otp_valid(RovaHalOtpBlockOtp1));
    }
}

TEST_F(OtpRecords, FileOfTheWrongSizeIsLeftAloneAndReadsBlank) {
    std::vector<uint8_t> truncated(300, 0x00);
    state.write("otp.bin", truncated);
    std::string log = boot();
    EXPECT_NE(log.find("[E][HostOtp]"), std::string::npos) << log;
    EXPECT_STREQ(rova_hal_version_get_model_code(), "Unknown");
    Otp1Data otp1 = {};
    // The header is well formed for block 1, so the refusal below comes from the unusable file and
    // not from the record.
    otp1.header = {0x3713, 1, 1};
    EXPECT_FALSE(rova_hal_flash_otp_program(RovaHalOtpBlockOtp1, &otp1, sizeof(otp1)));
    EXPECT_EQ(state.read("otp.bin"), truncated);
}

TEST_F(OtpRecords, ProgrammingPadsTheLastQuadWordAndPersists) {
    state.write("otp.bin", blank_factory_area(TestUid));
    boot();
    // Blocks are 0x80 bytes each, so block 3 starts at 0x0BFA0000 + 2 * 0x80.
    EXPECT_EQ(rova_hal_flash_otp_get_block_address(RovaHalOtpBlockOtp3), 0x0BFA0100u);
    Otp1Data otp1 = {};
    otp1.header = {0x3713, 1, 1};
    memcpy(otp1.hw_model, "OR.2", 4);
    otp1.hw_version = 2;
    otp1.hw_target = 7;
    otp1.hw_body = 1;
    otp1.hw_connect = 4;
    // The size matters for the padding check: 26 bytes round up to two 16-byte quad words, 32
    // bytes, which leaves 6 bytes to fill.
    static_assert(sizeof(otp1) == 26);
    ASSERT_TRUE(rova_hal_flash_otp_program(RovaHalOtpBlockOtp1, &otp1, sizeof(otp1)));

    const uint8_t* block = rova_hal_flash_otp_get_block_data(RovaHalOtpBlockOtp1);
    EXPECT_EQ(memcmp(block, &otp1, sizeof(otp1)), 0);
    // The padding is 0xFF, the same value as erased memory.
    EXPECT_EQ(bytes_of(block + 26, 6), std::vector<uint8_t>(6, 0xFF));
    auto file = state.read("otp.bin");
    EXPECT_EQ(memcmp(file.data(), &otp1, sizeof(otp1)), 0);

    // Programmed words are never written again.
    Otp1Data other = otp1;
    other.hw_version = 9;
    // Rewriting programmed words is reported by the return value and does not end the process, and
    // the file stays as it was.
    EXPECT_FALSE(rova_hal_flash_otp_program(RovaHalOtpBlockOtp1, &other, sizeof(other)));
    EXPECT_EQ(state.read("otp.bin"), file);
    // The rest of the block is still erased.
    const uint8_t tail[16] = {1, 2, 3};
    // 0x70 is the last quad word of the 0x80-byte block, well clear of the 32 bytes used by the
    // record, so it can still be programmed.
    EXPECT_TRUE(rova_hal_flash_program_otp_block(0x0BFA0000 + 0x70, tail, sizeof(tail)));

    // Detaching and booting again proves that the record is read back from the file and not from
    // memory.
    host_otp_detach();
    boot();
    EXPECT_TRUE(rova_hal_version_is_otp_valid(RovaHalOtpBlockOtp1));
    EXPECT_STREQ(rova_hal_version_get_model_code(), "OR.2");
    EXPECT_STREQ(rova_hal_version_get_hw_version_code(), "2.F7.B1.C4");
}

TEST_F(OtpRecords, ProgrammingOutsideTheRulesCrashes) {
    state.write("otp.bin", blank_factory_area(TestUid));
    boot();
    // The buffer is 32 bytes so that the longest write below has a full source and is refused for
    // its destination alone.
    const uint8_t data[32] = {};
    // The refused writes in turn: 0x08 is not a multiple of 16; 0x200 is the first address past
    // the four 0x80-byte blocks; 0x1F0 starts inside but 32 bytes would end at 0x210; and the last
    // has no source data.
    EXPECT_EXIT(rova_hal_flash_program_otp_block(0x0BFA0008, data, 16), testing::ExitedWithCode(75), "");
    EXPECT_EXIT(rova_hal_flash_program_otp_block(0x0BFA0200, data, 16), testing::ExitedWithCode(75), "");
    EXPECT_EXIT(rova_hal_flash_program_otp_block(0x0BFA01F0, data, 32), testing::ExitedWithCode(75), "");
    EXPECT_EXIT(rova_hal_flash_program_otp_block(0x0BFA0000, nullptr, 16), testing::ExitedWithCode(75), "");
    EXPECT_EXIT(rova_hal_flash_otp_get_block_address(RovaHalOtpBlock(5)), testing::ExitedWithCode(75), "");
    // Unlocking flash that is already unlocked ends the process, so each unlock must be paired
    // with a lock before the next one.
    EXPECT_EXIT(rova_hal_flash_unlock(); rova_hal_flash_unlock(), testing::ExitedWithCode(75), "");
}

} // namespace
