// The boot into the updater stage: a card whose pointer file, manifest and
// stage pass every check starts the stage (a small shell script of the
// test's own, which leaves a marker); every other card returns to the caller,
// which resets into a normal boot. Each attempt runs in a child process,
// because a started stage replaces the process.
#include "prestart_support.h"

#include "digest/crc32_calc.h"
#include "card_image/card_image.h"
#include "chips/host_chips.h"
#include "peripherals/host_power.h"
#include "rova_hal/rova_hal.h"
#include "board/testing/temporary_state_dir.h"
#include "update_util/update_config.h"
#include "update_util/update_manifest.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr uint32_t BkpSectors = 0x80000;
constexpr uint32_t ExtSectors = 0x100000;
constexpr int StageExit = 42;
constexpr int NormalBootExit = 7;

std::vector<uint8_t> bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

// Where a started stage leaves its marker. A death test's child runs the
// test again in a process of its own, with a state directory of its own, so
// the marker goes where the parent looks: its own state directory, named to
// the child through the environment.
constexpr const char* MarkerVariable = "OVRELTA_TEST_STAGE_MARKER";

// A stage of exactly `size` bytes (at least the script itself) that records
// its first argument and whether the second is a directory; the padding
// after "exit" is never read by the shell.
std::vector<uint8_t> stage_script(size_t size) {
    std::string script = "#!/bin/sh\necho \"$1 $([ -d \"$2\" ] && echo directory)\" > \"$" +
                         std::string(MarkerVariable) + "\"\nexit " + std::to_string(StageExit) + "\n#";
    if(script.size() < size) script.append(size - script.size(), 'x');
    return bytes(script);
}

std::string manifest_json(const std::string& stage, uint32_t crc, size_t size = 0) {
    char text[256];
    snprintf(text, sizeof(text), "{\"version\": 1, \"updater_stage\": \"%s\", \"updater_stage_crc32\": %" PRIu32 "}",
             stage.c_str(), crc);
    std::string json = text;
    // Whitespace after the object keeps it the same manifest.
    if(json.size() < size) json.append(size - json.size(), ' ');
    return json;
}

// Public: the cases of a table spoil the card through it.
class BootToUpdate : public testing::Test {
  public:
    void SetUp() override {
        prestart_once();
        if(GTEST_FLAG_GET(internal_run_death_test).empty()) {
            ASSERT_EQ(setenv(MarkerVariable, state.path("stage-ran").c_str(), 1), 0);
        }
        std::string error;
        ASSERT_TRUE(card_image::make_card(state.path("card.img"), BkpSectors + ExtSectors, error)) << error;
        ASSERT_TRUE(host_chips_sd_card().insert(state.path("card.img"), SdCardKind::Emmc, 0, error)) << error;
    }
    void TearDown() override {
        host_chips_sd_card().set_absent(false);
        host_chips_sd_card().remove();
    }

    // Writes a file of the card by its storage path ("/ext/..." or "/bkp/...")
    // on the image, which the card in the slot reads.
    void put(const std::string& path, const std::vector<uint8_t>& data) {
        card_image::MountedCard card(state.path("card.img"), true);
        const std::string file = card_image::drive_path(path);
        std::string error;
        ASSERT_TRUE(card_image::make_dirs(file.substr(0, file.rfind('/')), error)) << error;
        ASSERT_TRUE(card_image::write_file(file, std::string(data.begin(), data.end()), error)) << error;
    }
    void remove(const std::string& path) {
        card_image::MountedCard card(state.path("card.img"), true);
        std::string error;
        ASSERT_TRUE(card_image::remove_tree(card_image::drive_path(path), error)) << error;
    }
    // A complete update in `dir`, named by the pointer file.
    void put_update(const std::string& dir, const std::vector<uint8_t>& stage) {
        put(dir + "/stage.bin", stage);
        put(dir + "/update.json", bytes(manifest_json("stage.bin", crc32_calc_buffer(0, stage.data(), stage.size()))));
        put("/ext/.sys_update.txt", bytes(dir + "/update.json"));
    }

    // Whether the attempt started the stage (with a state directory) or
    // returned for a normal boot.
    void expect_stage_started() {
        EXPECT_EXIT(attempt(), testing::ExitedWithCode(StageExit), "");
        ASSERT_TRUE(state.exists("stage-ran"));
        const std::vector<uint8_t> args = state.read("stage-ran");
        EXPECT_EQ(std::string(args.begin(), args.end()), "--state directory\n");
    }
    void expect_normal_boot(const std::string& why) {
        EXPECT_EXIT(attempt(), testing::ExitedWithCode(NormalBootExit), "") << why;
        EXPECT_FALSE(state.exists("stage-ran")) << why;
    }
    static void attempt() {
        platform_boot_to_update();
        _exit(NormalBootExit);
    }

    TemporaryStateDir state;
};

} // namespace

TEST_F(BootToUpdate, GoodStageIsStartedWithTheStateDirectory) {
    put_update("/ext/update/staging", stage_script(0));
    expect_stage_started();
}

TEST_F(BootToUpdate, StageOfTheLargestSizeIsStartedAndOneByteMoreIsNot) {
    put_update("/ext/update/staging", stage_script(UPDATE_STAGE_MAX_SIZE));
    expect_stage_started();
    std::filesystem::remove(state.path("stage-ran"));
    put_update("/ext/update/staging", stage_script(UPDATE_STAGE_MAX_SIZE + 1));
    expect_normal_boot("stage one byte over the limit");
}

TEST_F(BootToUpdate, ManifestOnTheBackupVolumeIsFollowed) {
    put_update("/bkp/update", stage_script(0));
    expect_stage_started();
}

TEST_F(BootToUpdate, PointerOfTheLongestLengthIsFollowedAndOneLongerIsNot) {
    const std::string stage_name = "stage.bin";
    const std::vector<uint8_t> stage = stage_script(0);
    // Directories that make the manifest path 255 and 256 bytes long.
    const std::string tail = "/update.json";
    const std::string longest_dir = "/ext/" + std::string(UPDATE_POINTER_PATH_MAX_LENGTH - 5 - tail.size(), 'd');
    const std::string too_long_dir = longest_dir + "d";
    ASSERT_EQ((longest_dir + tail).size(), UPDATE_POINTER_PATH_MAX_LENGTH);
    put_update(too_long_dir, stage);
    expect_normal_boot("pointer of 256 bytes");
    put_update(longest_dir, stage);
    expect_stage_started();
}

TEST_F(BootToUpdate, ManifestOfTheLargestSizeIsReadAndOneByteMoreIsNot) {
    const std::vector<uint8_t> stage = stage_script(0);
    const uint32_t crc = crc32_calc_buffer(0, stage.data(), stage.size());
    put("/ext/u/stage.bin", stage);
    put("/ext/.sys_update.txt", bytes("/ext/u/update.json"));
    put("/ext/u/update.json", bytes(manifest_json("stage.bin", crc, UPDATE_MANIFEST_MAX_SIZE + 1)));
    expect_normal_boot("manifest one byte over the limit");
    put("/ext/u/update.json", bytes(manifest_json("stage.bin", crc, UPDATE_MANIFEST_MAX_SIZE)));
    expect_stage_started();
}

TEST_F(BootToUpdate, CardsThatFailACheckBootNormally) {
    const std::vector<uint8_t> stage = stage_script(0);
    const uint32_t crc = crc32_calc_buffer(0, stage.data(), stage.size());
    struct Case {
        const char* why;
        std::function<void(BootToUpdate&)> spoil;
    };
    const Case cases[] = {
        {"no pointer file", [](BootToUpdate& t) { t.remove("/ext/.sys_update.txt"); }},
        {"empty pointer file", [](BootToUpdate& t) { t.put("/ext/.sys_update.txt", {}); }},
        {"pointer to nothing", [](BootToUpdate& t) { t.put("/ext/.sys_update.txt", bytes("/ext/u/none.json")); }},
        {"empty manifest", [](BootToUpdate& t) { t.put("/ext/u/update.json", {}); }},
        {"manifest not JSON", [](BootToUpdate& t) { t.put("/ext/u/update.json", bytes("{\"version\": 1,")); }},
        {"manifest without a stage",
         [crc](BootToUpdate& t) { t.put("/ext/u/update.json", bytes(manifest_json("", crc))); }},
        {"stage missing", [](BootToUpdate& t) { t.remove("/ext/u/stage.bin"); }},
        {"empty stage",
         [](BootToUpdate& t) {
             t.put("/ext/u/stage.bin", {});
             t.put("/ext/u/update.json", bytes(manifest_json("stage.bin", 0)));
         }},
        {"stage CRC one bit off",
         [crc](BootToUpdate& t) { t.put("/ext/u/update.json", bytes(manifest_json("stage.bin", crc ^ 1u))); }},
        {"card does not answer", [](BootToUpdate&) { host_chips_sd_card().set_absent(true); }},
    };
    for(const Case& c : cases) {
        host_chips_sd_card().set_absent(false);
        put_update("/ext/u", stage);
        c.spoil(*this);
        expect_normal_boot(c.why);
    }
}

TEST_F(BootToUpdate, StageThatPassesTheChecksButCannotRunCrashes) {
    put_update("/ext/u", bytes("not a program"));
    EXPECT_EXIT(attempt(), testing::ExitedWithCode(HostExitReset), "Jump failed");
}
