// The boot into the updater stage. Runs once, before the scheduler, when the
// NVM boot mode was Update: straight on FatFs it follows the pointer file to
// the update manifest, loads the stage image the manifest names, checks its
// size and CRC-32 and hands the core over to it. Every failure is silent and
// returns, and main resets into a normal boot (the boot mode is already
// Normal again).
#include "rova_hal/rova_hal.h"

#include "cmsis/cmsis_host.h"
#include "rova/core/check.h"
#include "digest/crc32_calc.h"
#include "ff.h"
#include "peripherals/host_boot_stage.h"
#include "rova_hal/rova_hal_clock.h"
#include "rova_hal/rova_hal_interrupt.h"
#include "rova_hal/rova_hal_mpu.h"
#include "rova_hal/rova_hal_sdmmc.h"
#include "update_util/update_config.h"
#include "update_util/update_manifest.h"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr const char* PointerFilePath = "1:/.sys_update.txt";
constexpr size_t PointerBufferSize = UPDATE_POINTER_PATH_MAX_LENGTH + 1;
constexpr size_t MountPathSize = 256;

struct MountPoint {
    FATFS fs;
    char path[MountPathSize];
};

// Index 0 is "0:/" (/bkp), 1 is "1:/" (/ext).
std::array<std::unique_ptr<MountPoint>, 2> mount_points;

struct ManifestDeleter {
    void operator()(UpdateManifest* manifest) const {
        updater_manifest_free(manifest);
    }
};
using ManifestOwner = std::unique_ptr<UpdateManifest, ManifestDeleter>;

// Closes the file whatever the step answered.
class OpenFile {
  public:
    explicit OpenFile(const char* path) {
        open_ = f_open(&file_, path, FA_READ | FA_OPEN_EXISTING) == FR_OK;
    }
    ~OpenFile() {
        if(open_) f_close(&file_);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    bool is_open() const {
        return open_;
    }
    FSIZE_t size() {
        return f_size(&file_);
    }
    // True only when exactly `size` bytes were read.
    bool read_exactly(void* buffer, UINT size) {
        UINT read = 0;
        return f_read(&file_, buffer, size, &read) == FR_OK && read == size;
    }
    std::optional<UINT> read_some(void* buffer, UINT size) {
        UINT read = 0;
        if(f_read(&file_, buffer, size, &read) != FR_OK) return std::nullopt;
        return read;
    }

  private:
    FIL file_{};
    bool open_ = false;
};

void platform_boot_update_sys_init() {
    rova_hal_mpu_init_early();
    rova_hal_clock_init();
    rova_hal_interrupt_init();
    rova_hal_sdmmc_init(false);
    for(uint8_t unit = 0; unit < mount_points.size(); unit++) {
        mount_points[unit] = std::make_unique<MountPoint>();
        fatfs_init(mount_points[unit]->path, unit);
    }
}

void platform_boot_update_sys_deinit() {
    // Also after a mount that failed half-way: a volume still mounted must
    // not outlive its object.
    f_mount(nullptr, mount_points[1]->path, 0);
    f_mount(nullptr, mount_points[0]->path, 0);
    for(auto& mount_point : mount_points)
        mount_point.reset();
}

bool platform_boot_update_mount_fs() {
    if(rova_hal_sdmmc_init_card() != RovaHalSdErrorNone) return false;
    for(auto& mount_point : mount_points)
        if(f_mount(&mount_point->fs, mount_point->path, 1) != FR_OK) return false;
    for(auto& mount_point : mount_points) {
        DWORD free_clusters = 0;
        FATFS* fs = nullptr;
        if(f_getfree(mount_point->path, &free_clusters, &fs) != FR_OK) return false;
    }
    return true;
}

// The manifest path of the pointer file, with its volume as a drive number.
std::optional<std::string> platform_boot_read_manifest_path() {
    OpenFile file(PointerFilePath);
    if(!file.is_open()) return std::nullopt;
    std::array<char, PointerBufferSize> buffer{};
    const std::optional<UINT> read = file.read_some(buffer.data(), UINT(buffer.size()));
    if(!read || *read == 0 || *read >= buffer.size()) return std::nullopt;
    std::string path(buffer.data(), *read);
    if(path.starts_with("/ext"))
        path.replace(0, 4, "1:/");
    else if(path.starts_with("/bkp"))
        path.replace(0, 4, "0:/");
    return path;
}

ManifestOwner platform_boot_load_update_config(const std::string& manifest_path) {
    OpenFile file(manifest_path.c_str());
    if(!file.is_open()) return nullptr;
    const FSIZE_t size = file.size();
    if(size == 0 || size > UPDATE_MANIFEST_MAX_SIZE) return nullptr;
    std::vector<char> text(size_t(size) + 1, '\0');
    if(!file.read_exactly(text.data(), UINT(size))) return nullptr;
    ManifestOwner manifest(updater_manifest_alloc());
    if(!updater_manifest_init_from_memory(manifest.get(), text.data(), size_t(size))) return nullptr;
    // The manifest's paths are relative to its own directory.
    const size_t slash = manifest_path.rfind('/');
    const std::string directory = slash == std::string::npos ? std::string() : manifest_path.substr(0, slash);
    updater_manifest_prefix_paths(manifest.get(), directory.c_str());
    return manifest;
}

// The stage image, or nothing when it is missing, of a size the boot cannot
// take, short or not the one the manifest vouches for.
std::vector<uint8_t> platform_boot_load_and_verify_stage(const UpdateManifest& manifest) {
    const RovaString* stage_path = updater_manifest_get_path(&manifest, UpdateManifestPathStage);
    if(!stage_path || rova_string_empty(stage_path)) return {};
    OpenFile file(rova_string_get_cstr(stage_path));
    if(!file.is_open()) return {};
    const FSIZE_t size = file.size();
    if(size == 0 || size > UPDATE_STAGE_MAX_SIZE) return {};
    std::vector<uint8_t> image(static_cast<size_t>(size));
    if(!file.read_exactly(image.data(), UINT(size))) return {};
    if(crc32_calc_buffer(0, image.data(), image.size()) != updater_manifest_get_updater_stage_crc32(&manifest))
        return {};
    return image;
}

[[noreturn]] void platform_boot_jump_to_stage(const std::vector<uint8_t>& image) {
    __disable_irq();
    // The host's SRAM for the stage is a sealed copy of the checked image,
    // started in place of this process.
    host_boot_stage_enter(image.data(), image.size());
    rova_crash("Jump failed");
}

void platform_boot_exec_update() {
    if(!platform_boot_update_mount_fs()) return;
    const std::optional<std::string> manifest_path = platform_boot_read_manifest_path();
    if(!manifest_path) return;
    ManifestOwner manifest = platform_boot_load_update_config(*manifest_path);
    if(!manifest) return;
    const std::vector<uint8_t> image = platform_boot_load_and_verify_stage(*manifest);
    if(!image.empty()) platform_boot_jump_to_stage(image);
}

} // namespace

void platform_boot_to_update(void) {
    platform_boot_update_sys_init();
    platform_boot_exec_update();
    platform_boot_update_sys_deinit();
}
