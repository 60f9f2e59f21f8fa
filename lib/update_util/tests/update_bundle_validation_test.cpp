// Validation of an unpacked bundle on storage and the boot pointer file,
// against a storage service on a temporary card.
#include "update_util/update_config.h"

#include "digest/crc32_calc.h"
#include "rova/testing/log_capture.h"
#include "rova_hal/rova_hal_version.h"
#include "storage/testing/storage_test_support.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <string>

namespace {

using storage_test::StorageService;

constexpr const char* Staging = "/ext/update/staging";
constexpr const char* StagingManifest = "/ext/update/staging/update.json";

const std::string StageImage = "stage image bytes, any content will do";

uint32_t crc_of(const std::string& data) {
    return crc32_calc_buffer(0, data.data(), data.size());
}

// The extra text goes in just before the closing brace, so it must be empty or start with a comma.
// The default checksum fits StageImage; a test that writes another image has to pass its own. The
// target is that of the running hardware, so the target check passes.
std::string manifest_json(const std::string& extra, uint32_t crc = crc_of(StageImage)) {
    return "{\"version\":1,\"target\":" + std::to_string(rova_hal_version_get_hw_target()) +
           ",\"updater_stage_crc32\":" + std::to_string(crc) + extra + "}";
}

// A manifest of exactly `size` bytes: the valid one padded with blanks.
std::string padded_manifest(size_t size) {
    std::string json = manifest_json(",\"updater_stage\":\"updater.bin\"");
    // The blanks go in right after the opening brace, where JSON allows white space, so the size
    // grows and the content stays the same. The requested size must not be below the unpadded
    // length, or the unsigned subtraction wraps.
    json.insert(1, size - json.size(), ' ');
    return json;
}

// Puts files into the staging directory, which the constructor creates. It borrows the storage
// pointer, so the StorageService has to be declared before it and outlive it. Nothing is removed
// on destruction.
class Bundle {
  public:
    explicit Bundle(Storage* storage) : storage_(storage) {
        EXPECT_TRUE(storage_simply_mkpath(storage, Staging));
    }
    void write(const std::string& name, const std::string& content) {
        const std::string path = std::string(Staging) + "/" + name;
        // Empty content takes a path of its own: opening with FSOM_CREATE_ALWAYS and writing
        // nothing leaves a file of zero bytes, even where a longer one stood before.
        if(content.empty()) {
            File* file = storage_file_alloc(storage_);
            EXPECT_TRUE(storage_file_open(file, path.c_str(), FSAM_WRITE, FSOM_CREATE_ALWAYS));
            storage_file_free(file);
        } else {
            EXPECT_TRUE(storage_test::write_file(storage_, path.c_str(), content));
        }
    }
    void remove(const std::string& name) {
        EXPECT_TRUE(storage_simply_remove(storage_, (std::string(Staging) + "/" + name).c_str()));
    }

  private:
    Storage* storage_;
};

// Runs one load on a fresh config and keeps just the result code. The manifest is gone on return,
// so a test that wants to inspect it allocates its own config.
UpdateConfigValidation load(const char* path = StagingManifest) {
    UpdateConfig* config = update_config_alloc();
    const UpdateConfigValidation result = update_config_load(config, path);
    update_config_free(config);
    return result;
}

// The rows share one bundle. Its stage file stays as it is and update.json is replaced for each
// row, so a differing result comes from the manifest alone.
TEST(UpdateBundleValidation, ResultsForEachKindOfBundle) {
    StorageService service;
    Bundle bundle(service.storage());
    bundle.write("updater.bin", StageImage);
    // The cast cuts the sum to 8 bits: 255 would become 0, which is still a different target.
    const uint8_t wrong_target = uint8_t(rova_hal_version_get_hw_target() + 1);
    const std::string stage = ",\"updater_stage\":\"updater.bin\"";

    // The two rows with a wrong or absent version also lack a stage, yet they expect the version
    // error, so the version has to be checked before the stage. Likewise the row for another
    // target carries no checksum and still expects the target error.
    const struct {
        const char* what;
        std::string manifest; // empty: no manifest file at all
        UpdateConfigValidation expected;
    } cases[] = {
        {"valid", manifest_json(stage), UpdateConfigValidationOK},
        {"stage path from the root", manifest_json(",\"updater_stage\":\"/updater.bin\""), UpdateConfigValidationOK},
        {"largest manifest", padded_manifest(UPDATE_MANIFEST_MAX_SIZE), UpdateConfigValidationOK},
        {"manifest one byte too large", padded_manifest(UPDATE_MANIFEST_MAX_SIZE + 1),
         UpdateConfigValidationManifestInvalid},
        {"not JSON", "{\"version\":1", UpdateConfigValidationManifestInvalid},
        {"stage outside the bundle", manifest_json(",\"updater_stage\":\"../staging/updater.bin\""),
         UpdateConfigValidationManifestInvalid},
        {"version 2", "{\"version\":2}", UpdateConfigValidationOutdatedManifestVersion},
        {"no version", "{\"target\":7}", UpdateConfigValidationOutdatedManifestVersion},
        {"other target", "{\"version\":1,\"target\":" + std::to_string(wrong_target) + stage + "}",
         UpdateConfigValidationTargetMismatch},
        {"no stage", manifest_json(""), UpdateConfigValidationStageMissing},
        {"stage file missing", manifest_json(",\"updater_stage\":\"other.bin\""), UpdateConfigValidationStageMissing},
        {"stage CRC one bit off", manifest_json(stage, crc_of(StageImage) ^ 0x10),
         UpdateConfigValidationStageIntegrityError},
    };
    for(const auto& c : cases) {
        bundle.write("update.json", c.manifest);
        EXPECT_EQ(load(), c.expected) << c.what;
    }

    // An empty manifest file, and none at all.
    bundle.write("update.json", "");
    // A manifest of zero bytes exists but cannot be parsed, so the result differs from that of the
    // removed file below, where the path itself is at fault.
    EXPECT_EQ(load(), UpdateConfigValidationManifestInvalid);
    bundle.remove("update.json");
    EXPECT_EQ(load(), UpdateConfigValidationManifestPathInvalid);
}

TEST(UpdateBundleValidation, KeepsTheManifestWithAbsolutePaths) {
    StorageService service;
    Bundle bundle(service.storage());
    bundle.write("updater.bin", StageImage);
    bundle.write("update.json", manifest_json(",\"updater_stage\":\"updater.bin\",\"updater_resources\":\"/res\","
                                              "\"security_flags\":5"));
    // Allocated here and not through load(), because the manifest belongs to the config and must
    // stay alive for the checks. It may not be used after update_config_free.
    UpdateConfig* config = update_config_alloc();
    // Has to exist before the load, whose log line is checked further down.
    LogCapture log;
    ASSERT_EQ(update_config_load(config, StagingManifest), UpdateConfigValidationOK);
    const UpdateManifest* manifest = update_config_get_manifest(config);
    EXPECT_STREQ(rova_string_get_cstr(updater_manifest_get_path(manifest, UpdateManifestPathStage)),
                 "/ext/update/staging/updater.bin");
    // "/res/" loses its leading and its trailing slash before it is joined to the manifest's
    // directory.
    EXPECT_STREQ(rova_string_get_cstr(updater_manifest_get_path(manifest, UpdateManifestPathResources)),
                 "/ext/update/staging/res");
    EXPECT_EQ(updater_manifest_get_security_flags(manifest), 5u);
    EXPECT_NE(log.text().find("Updater stage from manifest: /ext/update/staging/updater.bin"), std::string::npos);
    update_config_free(config);
}

TEST(UpdateBundleValidation, LogsBothChecksumsOnAMismatch) {
    StorageService service;
    Bundle bundle(service.storage());
    bundle.write("updater.bin", StageImage);
    const uint32_t good = crc_of(StageImage);
    // Flipping the lowest bit gives a checksum that is sure to differ from the real one.
    bundle.write("update.json", manifest_json(",\"updater_stage\":\"updater.bin\"", good ^ 1));
    LogCapture log;
    EXPECT_EQ(load(), UpdateConfigValidationStageIntegrityError);
    char line[128];
    // Both checksums are padded to eight uppercase digits, so 0x1a2b would read 00001A2B. They
    // differ in one bit here, so swapping expected and got in the message would fail the search.
    snprintf(line, sizeof(line),
             "Stage /ext/update/staging/updater.bin CRC mismatch: expected %08" PRIX32 ", got %08" PRIX32, good ^ 1,
             good);
    EXPECT_NE(log.text().find(line), std::string::npos) << log.text();
}

TEST(UpdateBundleValidation, StageMustFitWhatTheBootCodeLoads) {
    StorageService service;
    Bundle bundle(service.storage());
    // Exactly 2097152 bytes, which must still pass: the limit is inclusive, and one more byte is
    // refused.
    const std::string largest(UPDATE_STAGE_MAX_SIZE, '\x5a');
    const struct {
        const char* what;
        std::string image;
        UpdateConfigValidation expected;
    } cases[] = {
        {"largest", largest, UpdateConfigValidationOK},
        {"one byte more", largest + "x", UpdateConfigValidationStageIntegrityError},
        // Its CRC is 0, which a manifest without one also claims.
        {"empty", "", UpdateConfigValidationStageIntegrityError},
    };
    for(const auto& c : cases) {
        bundle.write("updater.bin", c.image);
        // The checksum is computed from the image just written, so it matches in each row and a
        // refusal can come only from the size.
        bundle.write("update.json", manifest_json(",\"updater_stage\":\"updater.bin\"", crc_of(c.image)));
        EXPECT_EQ(load(), c.expected) << c.what;
    }
}

TEST(UpdateBundleValidation, ErrorTexts) {
    EXPECT_STREQ(update_config_validation_get_error_str(UpdateConfigValidationOK), "OK");
    EXPECT_STREQ(update_config_validation_get_error_str(UpdateConfigValidationStageIntegrityError),
                 "Stage integrity error");
    EXPECT_STREQ(update_config_validation_get_error_str(UpdateConfigValidationUnspecifiedError), "Unspecified error");
    // 11 is the first value past the last enumerator, UpdateConfigValidationUnspecifiedError = 10.
    EXPECT_STREQ(update_config_validation_get_error_str(UpdateConfigValidation(11)), "Unknown error code");
    EXPECT_STREQ(update_config_validation_get_error_str(UpdateConfigValidation(255)), "Unknown error code");
}

TEST(UpdatePointerFile, HoldsExactlyTheManifestPath) {
    StorageService service;
    Storage* storage = service.storage();
    Bundle bundle(storage);
    // "{}" would fail validation for want of a version, yet the pointer is written: that call
    // needs the manifest to exist and does not judge its content.
    bundle.write("update.json", "{}");
    // A longer earlier pointer must not leave its tail behind.
    ASSERT_TRUE(storage_test::write_file(storage, UPDATE_POINTER_FILE_PATH, std::string(300, 'x')));
    ASSERT_TRUE(update_config_write_pointer_file(storage, StagingManifest));
    EXPECT_EQ(service.card().read("ext/.sys_update.txt"), StagingManifest);
}

TEST(UpdatePointerFile, RefusalsLeaveThePointerAlone) {
    StorageService service;
    Storage* storage = service.storage();
    // An earlier pointer gives the refusals something to damage. The manifest it names does not
    // have to exist.
    ASSERT_TRUE(storage_test::write_file(storage, UPDATE_POINTER_FILE_PATH, "/ext/old/update.json"));
    // The boot code reads at most 255 bytes of pointer.
    const std::string longest = "/ext/" + std::string(UPDATE_POINTER_PATH_MAX_LENGTH - 10, 'm') + ".json";
    // "/ext/" and ".json" take 5 characters each, so 245 letters between them give a path of 255,
    // and the 246 here give 256, one too many.
    const std::string too_long = "/ext/" + std::string(UPDATE_POINTER_PATH_MAX_LENGTH - 9, 'm') + ".json";
    ASSERT_EQ(longest.size(), UPDATE_POINTER_PATH_MAX_LENGTH);
    // Both manifests exist, so the longer path can be refused for its length alone and not as a
    // missing file.
    ASSERT_TRUE(storage_test::write_file(storage, longest.c_str(), "{}"));
    ASSERT_TRUE(storage_test::write_file(storage, too_long.c_str(), "{}"));

    LogCapture log;
    EXPECT_FALSE(update_config_write_pointer_file(storage, "/ext/update/missing.json"));
    EXPECT_NE(log.text().find("Manifest path '/ext/update/missing.json' does not exist"), std::string::npos);
    EXPECT_FALSE(update_config_write_pointer_file(storage, too_long.c_str()));
    EXPECT_FALSE(update_config_write_pointer_file(storage, ""));
    // Read after the three refusals, so this covers them all: a call that emptied the file before
    // checking its argument would fail here.
    EXPECT_EQ(service.card().read("ext/.sys_update.txt"), "/ext/old/update.json");

    // The longest permitted path is accepted and replaces the old pointer, which shows that the
    // refusals above did not come from storage that could not be written.
    EXPECT_TRUE(update_config_write_pointer_file(storage, longest.c_str()));
    EXPECT_EQ(service.card().read("ext/.sys_update.txt"), longest);
}

TEST(UpdatePointerFile, RefusesAliasesTheBootCodeCannotResolve) {
    StorageService service;
    Storage* storage = service.storage();
    // The manifest is written and passed on in the same app context, so it exists under this path.
    // The refusal must therefore come from the prefix, which is neither "/ext/" nor "/bkp/".
    storage_test::run_as_app("updater", [&] {
        ASSERT_TRUE(storage_test::write_file(storage, "/data/update.json", "{}"));
        EXPECT_FALSE(update_config_write_pointer_file(storage, "/data/update.json"));
    });
    // No pointer was written beforehand in this test, so the refusal must not have created one.
    EXPECT_FALSE(storage_common_exists(storage, UPDATE_POINTER_FILE_PATH));
    ASSERT_TRUE(storage_test::write_file(storage, "/ext/apps_data/updater/update.json", "{}"));
    // A path that starts with "/ext/" is accepted even when it lies outside the update directory.
    EXPECT_TRUE(update_config_write_pointer_file(storage, "/ext/apps_data/updater/update.json"));
}

} // namespace
