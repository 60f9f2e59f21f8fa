// The updater service on a card of the test's own, with the power service
// and the co-processor information played by the test. The records exist
// once per process, so each test binary runs one case per process.
#pragma once

#include "power/testing/power_stand_in.h"
#include "sl_info/testing/sl_info_stand_in.h"
#include "storage/testing/storage_test_support.h"
#include "rova/testing/test_support.h"
#include "../updater_internal.h"

#include "digest/crc32_calc.h"
#include "rova_hal/rova_hal_nvm.h"
#include "rova_hal/rova_hal_version.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace updater_test {

// Answers the calls the updater makes of the power service (the battery,
// USB and reboots) through the power module's stand-in: full, unplugged.
class FakePowerService {
  public:
    FakePowerService() : stand_in_(power_test::power_stand_in()) {
        set_charge(100);
    }
    void set_charge(uint8_t charge) {
        stand_in_.set(charge, false);
    }
    void set_usb_connected(bool connected) {
        stand_in_.set_usb_connected(connected);
    }
    int reboots() const {
        return stand_in_.reboots();
    }
    void publish(PowerEventType type) {
        stand_in_.publish(type);
    }

  private:
    power_test::PowerStandIn& stand_in_;
};

// The co-processor's facts; not ready until `ready()`.
using FakeSlInfo = sl_info_test::SlInfoStandIn;

// The device of this build's simulated co-processor: signed and encrypted.
inline void add_secure_facts(FakeSlInfo& info) {
    info.add("sl_nwp_firmware", "1ab.2.11.1.4.0.0");
    info.add("sl_nwp_signature", "true");
    info.add("sl_m4_signature", "true");
    info.add("sl_nwp_encrypt", "true");
    info.add("sl_m4_encrypt", "true");
}

inline uint32_t crc_of(const std::string& data) {
    return crc32_calc_buffer(0, data.data(), data.size());
}

// A manifest of this device naming `stage` (relative to its directory).
inline std::string manifest_json(const std::string& stage_bytes, uint32_t security_flags = 0xF,
                                 const std::string& extra = "") {
    return "{\"version\":1,\"target\":" + std::to_string(rova_hal_version_get_hw_target()) +
           ",\"updater_stage\":\"stage.bin\",\"updater_stage_crc32\":" + std::to_string(crc_of(stage_bytes)) +
           ",\"security_flags\":" + std::to_string(security_flags) + extra + "}";
}

// Storage, power and co-processor facts, then the service itself.
class UpdaterFixture {
  public:
    explicit UpdaterFixture(bool facts_ready = true) {
        add_secure_facts(sl_info_);
        if(facts_ready) sl_info_.ready();
        storage_ = std::make_unique<storage_test::StorageService>();
        start_service_thread("UpdaterSvc", "updater", updater_srv, 16384);
        updater_ = static_cast<Updater*>(rova_record_open(RECORD_UPDATER));
    }
    Updater* updater() const {
        return updater_;
    }
    Storage* storage() const {
        return storage_->storage();
    }
    storage_test::TestCard& card() {
        return storage_->card();
    }
    FakePowerService& power() {
        return power_;
    }
    FakeSlInfo& sl_info() {
        return sl_info_;
    }
    bool write(const std::string& path, const std::string& content) {
        const size_t slash = path.rfind('/');
        storage_simply_mkpath(storage(), path.substr(0, slash).c_str());
        return storage_test::write_file(storage(), path.c_str(), content);
    }

  private:
    FakePowerService power_;
    FakeSlInfo sl_info_;
    std::unique_ptr<storage_test::StorageService> storage_;
    Updater* updater_ = nullptr;
};

// Every publication of the update state, in order.
class StateRecorder {
  public:
    explicit StateRecorder(Updater* updater) {
        sub_ = rova_state_subscribe(updater_get_update_state(updater), record, this);
    }
    ~StateRecorder() {
        rova_state_unsubscribe(sub_);
    }
    std::vector<UpdaterUpdateState> states() {
        std::lock_guard lock(mutex_);
        return states_;
    }

  private:
    static void record(const void* value, void* context) {
        auto* self = static_cast<StateRecorder*>(context);
        std::lock_guard lock(self->mutex_);
        self->states_.push_back(*static_cast<const UpdaterUpdateState*>(value));
    }
    std::mutex mutex_;
    std::vector<UpdaterUpdateState> states_;
    RovaStateSub* sub_ = nullptr;
};

} // namespace updater_test
