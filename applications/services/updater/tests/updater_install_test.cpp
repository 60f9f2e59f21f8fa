// Verification, unpacking and preparation of update bundles: what a good
// bundle leaves for the boot stage, and each bad bundle refused before the
// pointer file is written.
#include "updater_test_support.h"

#include "digest/sha256_calc.h"
#include "update_util/update_config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

using updater_test::UpdaterFixture;

// Packs small bundles with the host's tar, puts them on the test card and drives the updater
// through the order an installation needs: session start, unpack, prepare, session stop. A good
// bundle must leave a pointer file and a session file behind. For a bad one the status names the
// reason and the pointer file must be absent. The later tests cover the digest check and the final
// step, which switches the boot mode and reboots. This string is the stage file packed into the
// bundles, and the manifests carry a CRC computed from it.
const std::string Stage = "#!/bin/sh\nexit 0\n";

// A plain tar of `files` written straight into the card's user partition.
void make_tar(UpdaterFixture& device, const std::string& volume_path,
              const std::vector<std::pair<std::string, std::string>>& files) {
    const std::filesystem::path source = device.card().root() + "/tar-source";
    const std::string target = device.card().root() + "/tar.tar";
    // Cleared first, so that files of an earlier call cannot slip into this archive; the table
    // tests call this helper several times on one card.
    std::filesystem::remove_all(source);
    for(const auto& [name, content] : files) {
        // A name may contain directories, so its parent is created before the file is opened; a
        // stream does not create directories itself.
        std::filesystem::create_directories((source / name).parent_path());
        std::ofstream(source / name, std::ios::binary) << content;
    }
    // With -C and "." the members are named relative to the source directory, so update.json lands
    // at the top of the staging directory and not below a host path. The quotes keep a root path
    // with spaces in one piece.
    const std::string command = "tar -cf '" + target + "' -C '" + source.string() + "' .";
    ASSERT_EQ(std::system(command.c_str()), 0);
    ASSERT_TRUE(device.card().copy_in(target, volume_path));
    // Both leftovers lie under the card's own root directory, so they are removed once the archive
    // has been copied to its place.
    std::filesystem::remove_all(source);
    std::filesystem::remove(target);
}

// Runs the steps the way a caller must and returns the first status that is not Ok. Prepare only
// runs after a successful unpack, and the session is stopped on both paths, so the next case of a
// table can open its own. The start is checked with EXPECT because gtest's ASSERT macros cannot be
// used in a function that returns a value.
UpdaterStatus install_steps(Updater* updater, const char* tar) {
    EXPECT_EQ(updater_session_start(updater), UpdaterStatusOk);
    UpdaterStatus status = updater_unpack(updater, tar, nullptr, nullptr, true);
    if(status == UpdaterStatusOk) status = updater_installation_prepare(updater, nullptr, true);
    updater_session_stop(updater);
    return status;
}

TEST(UpdaterInstall, AGoodBundleLeavesSessionAndPointerFiles) {
    UpdaterFixture device;
    // Left from an earlier bundle: the unpack starts from an empty staging.
    ASSERT_TRUE(device.write("/ext/update/staging/stale.txt", "old"));
    // The extra keys name an MCU image, a co-processor image and resources, but no radio stack.
    // The session file checked below has to reflect exactly that choice.
    make_tar(device, "ext/update/bundle.tar",
             {{"update.json", updater_test::manifest_json(Stage, 0xF,
                                                          ",\"updater_dfu\":\"ovrelta\",\"updater_sil_fw\":\"m4.rps\","
                                                          "\"updater_resources\":\"resources.tar\"")},
              {"stage.bin", Stage},
              {"ovrelta", "mcu image"},
              {"m4.rps", "m4 image"},
              {"resources.tar", "resources"}});
    ASSERT_EQ(updater_session_start(device.updater()), UpdaterStatusOk);
    RovaString* manifest = rova_string_alloc();
    // The null archive path makes the updater take its default, which is where make_tar has put
    // the bundle. The null staging path likewise gives /ext/update/staging, as the returned
    // manifest path shows.
    EXPECT_EQ(updater_unpack(device.updater(), nullptr, nullptr, manifest, true), UpdaterStatusOk);
    EXPECT_STREQ(rova_string_get_cstr(manifest), "/ext/update/staging/update.json");
    EXPECT_FALSE(device.card().exists("ext/update/staging/stale.txt"));
    EXPECT_EQ(updater_installation_prepare(device.updater(), rova_string_get_cstr(manifest), true), UpdaterStatusOk);
    updater_session_stop(device.updater());
    rova_string_free(manifest);

    // An exact comparison: the pointer file holds the bare manifest path, with no line end after
    // it.
    EXPECT_EQ(device.card().read("ext/.sys_update.txt"), "/ext/update/staging/update.json");
    const std::string session = device.card().read("ext/.update_session.json");
    // The tab after each colon is part of the match, so the formatting of the session file is
    // pinned along with its values.
    for(const char* expected : {"\"do_update_u5_firmware\":\ttrue", "\"do_update_917_firmware\":\ttrue",
                                "\"do_update_917_radio_stack\":\tfalse", "\"do_update_resources\":\ttrue"})
        EXPECT_NE(session.find(expected), std::string::npos) << expected << " in " << session;
}

TEST(UpdaterInstall, BadBundlesAreRefusedBeforeThePointerFile) {
    UpdaterFixture device;
    // Only the target is off, by one from this device's. The stage name, its CRC and the flags are
    // right, so no other check can be the cause of the refusal.
    const std::string wrong_target =
        "{\"version\":1,\"target\":" + std::to_string(rova_hal_version_get_hw_target() + 1) +
        ",\"updater_stage\":\"stage.bin\",\"updater_stage_crc32\":" + std::to_string(updater_test::crc_of(Stage)) +
        ",\"security_flags\":15}";
    std::string oversized = updater_test::manifest_json(Stage);
    // Spaces after the opening brace pad the text to exactly 2048 bytes. The JSON stays valid, so
    // the size alone is what gets it refused.
    oversized.insert(1, 2048 - oversized.size(), ' ');
    const struct {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;
        UpdaterStatus expected;
    } cases[] = {
        {"wrong target",
         {{"update.json", wrong_target}, {"stage.bin", Stage}},
         UpdaterStatusInstallationPrepareManifestInvalid},
        {"wrong stage CRC",
         {{"update.json", updater_test::manifest_json(Stage)}, {"stage.bin", Stage + " "}},
         UpdaterStatusInstallationPrepareManifestInvalid},
        {"security mismatch",
         {{"update.json", updater_test::manifest_json(Stage, 0x7)}, {"stage.bin", Stage}},
         UpdaterStatusInstallationPrepareSecurityMismatch},
        {"manifest of 2048 bytes",
         {{"update.json", oversized}, {"stage.bin", Stage}},
         UpdaterStatusInstallationPrepareManifestInvalid},
        {"no manifest", {{"stage.bin", Stage}}, UpdaterStatusInstallationPrepareManifestNotFound},
        {"not a tar", {}, UpdaterStatusUnpackArchiveUnpackFailure},
    };
    // The cases share one card, and their order adds to the test: "no manifest" follows bundles
    // that did unpack an update.json, so it only reports a missing manifest if the unpack emptied
    // the staging directory.
    for(const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // An empty file list marks the case whose bundle is not an archive at all.
        if(c.files.empty())
            ASSERT_TRUE(device.write("/ext/update/bundle.tar", "plain text, no archive"));
        else
            make_tar(device, "ext/update/bundle.tar", c.files);
        EXPECT_EQ(install_steps(device.updater(), nullptr), c.expected);
        EXPECT_FALSE(device.card().exists("ext/.sys_update.txt"));
    }
}

// The boot code follows a pointer of at most 255 bytes: a longer manifest
// path is refused before anything is written, not left to boot the old
// firmware quietly.
TEST(UpdaterInstall, AManifestPathTheBootCannotFollowIsRefused) {
    UpdaterFixture device;
    std::string staging = "/ext/update";
    // Each round adds 41 bytes to the 11 of "/ext/update". After six rounds the directory has 257
    // bytes, and with the 12 of "/update.json" the manifest path comes to 269, beyond the limit.
    while(staging.size() + std::strlen("/update.json") < 256)
        staging += "/" + std::string(40, 'd');
    make_tar(device, "ext/update/bundle.tar",
             {{"update.json", updater_test::manifest_json(Stage)}, {"stage.bin", Stage}});
    ASSERT_EQ(updater_session_start(device.updater()), UpdaterStatusOk);
    RovaString* manifest = rova_string_alloc();
    // Unpacking to such a deep directory has to succeed, so that the refusal below comes from
    // prepare.
    ASSERT_EQ(updater_unpack(device.updater(), nullptr, staging.c_str(), manifest, true), UpdaterStatusOk);
    EXPECT_GE(rova_string_size(manifest), 256u);
    EXPECT_EQ(updater_installation_prepare(device.updater(), rova_string_get_cstr(manifest), true),
              UpdaterStatusInstallationPrepareManifestInvalid);
    rova_string_free(manifest);
    updater_session_stop(device.updater());
    EXPECT_FALSE(device.card().exists("ext/.sys_update.txt"));
    // The session file must be absent too: the length is checked before either file is written.
    EXPECT_FALSE(device.card().exists("ext/.update_session.json"));
}

TEST(UpdaterInstall, SecurityFlagsOnlyTheLowFourBitsCount) {
    UpdaterFixture device;
    // The fixture's co-processor reports both signatures and both encryptions, which corresponds
    // to 0xF. 0x1F has a fifth bit set and still matches, since 0x1F & 0xF is 0xF; 0x7 lacks one
    // of the four bits and is refused.
    const struct {
        uint32_t manifest_flags;
        UpdaterStatus expected;
    } cases[] = {
        {0xF, UpdaterStatusOk},
        {0x1F, UpdaterStatusOk},
        {0x7, UpdaterStatusInstallationPrepareSecurityMismatch},
        {0x0, UpdaterStatusInstallationPrepareSecurityMismatch},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.manifest_flags);
        make_tar(device, "ext/update/bundle.tar",
                 {{"update.json", updater_test::manifest_json(Stage, c.manifest_flags)}, {"stage.bin", Stage}});
        EXPECT_EQ(install_steps(device.updater(), nullptr), c.expected);
    }
}

TEST(UpdaterInstall, CoprocessorFactsNotReadyRefuseTheBundleForNow) {
    UpdaterFixture device(false);
    make_tar(device, "ext/update/bundle.tar",
             {{"update.json", updater_test::manifest_json(Stage)}, {"stage.bin", Stage}});
    EXPECT_EQ(install_steps(device.updater(), nullptr), UpdaterStatusInstallationPrepareSecurityMismatch);
    EXPECT_FALSE(device.card().exists("ext/.sys_update.txt"));
    // The same bundle passes once the facts are ready, so the earlier refusal leaves nothing
    // behind that blocks a second try.
    device.sl_info().ready();
    EXPECT_EQ(install_steps(device.updater(), nullptr), UpdaterStatusOk);
}

TEST(UpdaterInstall, ShaVerificationIsExactAndLowerCase) {
    UpdaterFixture device;
    ASSERT_TRUE(device.write("/ext/update/bundle.tar", "bundle bytes"));
    RovaString* digest = rova_string_alloc();
    sha256_string_calc_buffer("bundle bytes", 12, digest);
    std::string lower = rova_string_get_cstr(digest);
    std::string upper = lower;
    for(char& c : upper)
        c = char(toupper(c));
    rova_string_free(digest);

    ASSERT_EQ(updater_session_start(device.updater()), UpdaterStatusOk);
    EXPECT_EQ(updater_verify_bundle_sha(device.updater(), nullptr, lower.c_str(), true), UpdaterStatusOk);
    // The same digest in capitals is a mismatch: callers have to pass lower-case hex.
    EXPECT_EQ(updater_verify_bundle_sha(device.updater(), nullptr, upper.c_str(), true), UpdaterStatusShaMismatch);
    // A bundle that does not exist reports the same status as a wrong digest.
    EXPECT_EQ(updater_verify_bundle_sha(device.updater(), "/ext/none.tar", lower.c_str(), true),
              UpdaterStatusShaMismatch);
    updater_session_stop(device.updater());
}

TEST(UpdaterInstall, ApplySetsTheUpdateBootModeAndReboots) {
    UpdaterFixture device;
    // Set to normal first, so that the check below proves a change. The mode is not part of the
    // fixture, so the test also puts it back at the end.
    rova_hal_nvm_set_boot_mode(RovaHalNvmBootModeNormal);
    ASSERT_EQ(updater_session_start(device.updater()), UpdaterStatusOk);
    updater_installation_apply(device.updater(), true);
    EXPECT_EQ(rova_hal_nvm_get_boot_mode(), RovaHalNvmBootModeUpdate);
    EXPECT_EQ(device.power().reboots(), 1);
    updater_session_stop(device.updater());
    rova_hal_nvm_set_boot_mode(RovaHalNvmBootModeNormal);
}

} // namespace
