// A storage service of the test's own: a card image in a temporary
// directory in the board's card slot, the
// record "power" played by the power module's stand-in (or the real service,
// when the test runs it), and the service thread started on it.
//
// The records "power" and "storage" exist once per process, so a test
// binary that uses this runs one case per process (as ctest runs them).
#pragma once

#include "power/testing/power_stand_in.h"
#include "rova/testing/scratch_dirs.h"
#include "storage_api/storage_api.h"

#include "card_image/testing/slot_card.h"
#include "ff.h"
#include "rova_hal/rova_hal_sdmmc.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace storage_test {

// 256 MiB backup partition, 512 MiB user partition (the image is sparse, so
// size costs little).
constexpr uint32_t BackupSectors = 0x80000;
constexpr uint32_t ExternalSectors = 0x100000;

// Publishes the power events the storage service follows, on the record
// "power" of the process: the real service's when the test started it, or
// else the power module's stand-in, made here if nobody made it yet.
class FakePower {
  public:
    FakePower() : pubsub_(power_test::power_test_event_pubsub()) {}
    void publish(PowerEventType type) {
        const PowerEvent event{uint8_t(type)};
        rova_pubsub_publish(pubsub_, &event);
    }

  private:
    RovaPubSub* pubsub_;
};

// A card image kept in a temporary directory and put in the board's slot,
// removed afterwards.
class TestCard {
  public:
    TestCard() {
        std::string pattern = (std::filesystem::temp_directory_path() / "ovrelta-card-XXXXXX").string();
        if(!mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp failed";
        root_ = pattern;
        // A service kept for the whole process never destroys its card.
        scratch_dirs_keep(root_);
    }
    ~TestCard() {
        host_chips_sd_card().set_absent(false);
        host_chips_sd_card().remove();
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
        scratch_dirs_forget(root_);
    }
    TestCard(const TestCard&) = delete;
    TestCard& operator=(const TestCard&) = delete;

    // A new card of two empty partitions of the given sizes (the first
    // starts at 1 MiB, as the device's do), in the slot as an eMMC.
    bool insert(uint32_t first_sectors, uint32_t second_sectors) {
        std::string error;
        if(!card_image::slot_new_card(image(), first_sectors, second_sectors, error)) {
            ADD_FAILURE() << error;
            return false;
        }
        return true;
    }
    const std::string& root() const {
        return root_;
    }
    std::string image() const {
        return root_ + "/card.img";
    }
    // The service has shut down and serves nothing more: the card's files
    // are then read from its image, as a computer reads the card.
    void service_stopped() {
        service_stopped_ = true;
    }
    // The card's files, through the service while it runs: paths as
    // "ext/apps_data/x" (no leading "/").
    bool exists(const std::string& volume_path) const {
        if(service_stopped_) {
            card_image::MountedCard card(image(), false);
            FILINFO info{};
            return card.ok() && f_stat(card_image::drive_path(device(volume_path)).c_str(), &info) == FR_OK;
        }
        return with_storage(
            [&](Storage* storage) { return storage_common_exists(storage, device(volume_path).c_str()); });
    }
    std::string read(const std::string& volume_path) const {
        std::string content;
        if(service_stopped_) {
            card_image::MountedCard card(image(), false);
            std::string error;
            if(!card.ok() ||
               !card_image::read_file(card_image::drive_path(device(volume_path)), content, uint64_t(1) << 30, error))
                ADD_FAILURE() << (card.ok() ? error : card.error());
            return content;
        }
        with_storage([&](Storage* storage) {
            File* file = storage_file_alloc(storage);
            if(storage_file_open(file, device(volume_path).c_str(), FSAM_READ, FSOM_OPEN_EXISTING)) {
                char chunk[4096];
                for(size_t got; (got = storage_file_read(file, chunk, sizeof(chunk))) > 0;)
                    content.append(chunk, got);
            }
            storage_file_free(file);
            return true;
        });
        return content;
    }
    // Writes the whole file, making the directories it needs.
    bool write(const std::string& volume_path, const std::string& content) const {
        const std::string path = device(volume_path);
        return make_dirs(path.substr(1, path.rfind('/') - 1)) && with_storage([&](Storage* storage) {
                   File* file = storage_file_alloc(storage);
                   bool ok = storage_file_open(file, path.c_str(), FSAM_WRITE, FSOM_CREATE_ALWAYS) &&
                             storage_file_write(file, content.data(), content.size()) == content.size();
                   ok = storage_file_close(file) && ok;
                   storage_file_free(file);
                   return ok;
               });
    }
    bool make_dirs(const std::string& volume_path) const {
        const std::string path = device(volume_path);
        return with_storage([&](Storage* storage) {
            for(size_t at = path.find('/', 5);; at = path.find('/', at + 1)) {
                const FS_Error made = storage_common_mkdir(storage, path.substr(0, at).c_str());
                if(made != FSE_OK && made != FSE_EXIST) return false;
                if(at == std::string::npos) return true;
            }
        });
    }
    bool remove(const std::string& volume_path) const {
        return with_storage(
            [&](Storage* storage) { return storage_simply_remove_recursive(storage, device(volume_path).c_str()); });
    }
    // The names in a directory, in the card's order ("d/" for a directory).
    std::vector<std::string> list(const std::string& volume_path) const {
        std::vector<std::string> names;
        with_storage([&](Storage* storage) {
            File* dir = storage_file_alloc(storage);
            if(storage_dir_open(dir, device(volume_path).c_str())) {
                FileInfo info{};
                char name[256];
                while(storage_dir_read(dir, &info, name, sizeof(name)))
                    names.push_back(std::string(name) + (file_info_is_dir(&info) ? "/" : ""));
            }
            storage_dir_close(dir);
            storage_file_free(dir);
            return true;
        });
        return names;
    }
    // A host file or tree onto the card at `volume_path`, and back.
    bool copy_in(const std::filesystem::path& host, const std::string& volume_path) const {
        if(std::filesystem::is_directory(host)) {
            if(!make_dirs(volume_path)) return false;
            for(const auto& entry : std::filesystem::directory_iterator(host))
                if(!copy_in(entry.path(), volume_path + "/" + entry.path().filename().string())) return false;
            return true;
        }
        std::ifstream file(host, std::ios::binary);
        return write(volume_path, {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()});
    }
    bool copy_out(const std::string& volume_path, const std::filesystem::path& host) const {
        bool is_dir = volume_path == "ext" || volume_path == "bkp";
        const bool found = is_dir || with_storage([&](Storage* storage) {
                               FileInfo info{};
                               if(storage_common_stat(storage, device(volume_path).c_str(), &info) != FSE_OK)
                                   return false;
                               is_dir = file_info_is_dir(&info);
                               return true;
                           });
        if(!found) return false;
        if(!is_dir) {
            std::filesystem::create_directories(host.parent_path());
            std::ofstream(host, std::ios::binary | std::ios::trunc) << read(volume_path);
            return true;
        }
        std::filesystem::create_directories(host);
        for(const std::string& name : list(volume_path)) {
            const std::string bare = name.ends_with('/') ? name.substr(0, name.size() - 1) : name;
            if(!copy_out(volume_path + "/" + bare, host / bare)) return false;
        }
        return true;
    }

  private:
    static std::string device(const std::string& volume_path) {
        return "/" + volume_path;
    }
    template <typename Body> static bool with_storage(Body body) {
        auto* storage = static_cast<Storage*>(rova_record_open(RECORD_STORAGE));
        const bool ok = body(storage);
        rova_record_close(RECORD_STORAGE);
        return ok;
    }
    std::string root_;
    bool service_stopped_ = false;
};

struct ServiceOptions {
    uint32_t backup_sectors = BackupSectors;
    uint32_t external_sectors = ExternalSectors;
    bool insert_card = true;
    bool dead_card = false; // inserted, but answers nothing
};

// The service on a fresh card. Construct it once per test, on a firmware
// thread; it opens the record "storage" (waiting for the start-up mounts).
class StorageService {
  public:
    explicit StorageService(ServiceOptions options = {}) {
        if(options.insert_card) {
            EXPECT_TRUE(card_.insert(options.backup_sectors, options.external_sectors));
        }
        host_chips_sd_card().set_absent(options.dead_card);
        thread_ = rova_thread_alloc_ex("StorageSrv", 8192, storage_srv, nullptr);
        rova_thread_set_appid(thread_, "storage");
        rova_thread_start(thread_);
        storage_ = static_cast<Storage*>(rova_record_open(RECORD_STORAGE));
    }
    ~StorageService() {
        // The service thread stays blocked at its gate until the process ends.
        if(!stopped_) shutdown();
        rova_record_close(RECORD_STORAGE);
    }
    StorageService(const StorageService&) = delete;
    StorageService& operator=(const StorageService&) = delete;

    Storage* storage() const {
        return storage_;
    }
    TestCard& card() {
        return card_;
    }
    FakePower& power() {
        return power_;
    }

    // The power service's shutdown: returns once the service has synced.
    void shutdown() {
        stopped_ = true;
        power_.publish(PowerEventShutdown);
        card_.service_stopped();
    }

  private:
    TestCard card_;
    FakePower power_;
    RovaThread* thread_ = nullptr;
    Storage* storage_ = nullptr;
    bool stopped_ = false;
};

// Runs `body` on a thread of its own with the given app id and waits for it.
inline void run_as_app(const char* appid, std::function<void()> body) {
    RovaThread* thread = rova_thread_alloc_ex(
        "AppThread", 8192,
        [](void* context) -> int32_t {
            (*static_cast<std::function<void()>*>(context))();
            return 0;
        },
        &body);
    rova_thread_set_appid(thread, appid);
    rova_thread_start(thread);
    rova_thread_join(thread);
    rova_thread_free(thread);
}

// Writes a whole file through the service.
inline bool write_file(Storage* storage, const char* path, const std::string& content) {
    return storage_simply_write_entire_file(storage, path, content.data(), content.size());
}

inline std::string read_file(Storage* storage, const char* path, size_t limit = 1 << 20) {
    RovaString* text = storage_simply_read_entire_file_to_string(storage, path, limit);
    if(!text) return "<missing>";
    std::string result = rova_string_get_cstr(text);
    rova_string_free(text);
    return result;
}

} // namespace storage_test
