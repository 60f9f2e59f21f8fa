// A storage service of the test's own: a card in a temporary directory, the
// record "power" played by the power module's stand-in (or the real service,
// when the test runs it), and the service thread started on it.
//
// The records "power" and "storage" exist once per process, so a test
// binary that uses this runs one case per process (as ctest runs them).
#pragma once

#include "power/testing/power_stand_in.h"
#include "rova/testing/scratch_dirs.h"
#include "storage_api/storage_api.h"

#include "fatfs/ff_host.h"
#include "rova_hal/rova_hal_sdmmc.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

namespace storage_test {

// 256 MiB backup partition, 512 MiB user partition (the card keeps files as
// host files, so size costs nothing).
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

// A card kept in a temporary directory, removed afterwards.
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
        ff_host_card_remove();
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
        scratch_dirs_forget(root_);
    }
    TestCard(const TestCard&) = delete;
    TestCard& operator=(const TestCard&) = delete;

    bool insert(uint32_t first_sectors, uint32_t second_sectors) {
        return ff_host_card_insert(root_, first_sectors, second_sectors);
    }
    const std::string& root() const {
        return root_;
    }
    // The host file behind a volume path, "ext/apps_data/x" (exact case).
    std::string host(const std::string& volume_path) const {
        return root_ + "/" + volume_path;
    }
    bool exists(const std::string& volume_path) const {
        return std::filesystem::exists(host(volume_path));
    }
    std::string read(const std::string& volume_path) const {
        std::ifstream file(host(volume_path), std::ios::binary);
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }

  private:
    std::string root_;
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
        ff_host_card_set_dead(options.dead_card);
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
