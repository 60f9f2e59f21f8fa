// The Matter service with everything it stands on, once per test process:
// the board's serial ports, the simulated co-processor with its Matter node
// and control socket, the intercom link, a storage card holding the
// certification declarations the test asks for, a stand-in power service,
// and the service thread.
#pragma once

#include "../matter_internal.h"

#include "control_socket/control_socket.h"
#include "coprocessor/coprocessor.h"
#include "coprocessor/coprocessor_commands.h"
#include "power/testing/power_stand_in.h"
#include "storage/testing/storage_test_support.h"
#include "rova/testing/log_capture.h"
#include "board/testing/serial_test_support.h"
#include "rova/testing/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace matter_test {

struct WorldOptions {
    // Declaration files by name ("production", "dev", "certification").
    std::vector<std::pair<std::string, std::string>> declarations = {{"production", std::string(300, '\x30')}};
    // The selection file's content, when any.
    std::optional<std::string> selection;
    uint32_t response_timeout_ms = 2000;
};

class MatterWorld {
  public:
    explicit MatterWorld(WorldOptions options = {}) {
        serial_board_once();
        Coprocessor& peer = Coprocessor::install();
        std::string error;
        control_ = board::ControlSocket::open("unix:/tmp/ovrelta-matter-control-" + std::to_string(getpid()), error);
        EXPECT_TRUE(control_) << error;
        if(control_) coprocessor_commands_add(*control_, peer);
        power_ = &power_test::power_stand_in();
        storage_ = std::make_unique<storage_test::StorageService>();
        for(const auto& [name, bytes] : options.declarations)
            write("ext/apps_assets/matter/cd-" + name + ".der", bytes);
        // As on every device: the services' data directories live here.
        EXPECT_TRUE(storage_->card().make_dirs("ext/apps_data"));
        if(options.selection) write("ext/apps_data/matter/cd_selection.txt", *options.selection);
        rova_thread_start(rova_thread_alloc_service("IntercomSrv", 2048, intercom_srv, nullptr));
        start_service_thread("MatterSrv", "matter", matter_srv);
        matter_ = static_cast<Matter*>(rova_record_open(RECORD_MATTER));
        matter_set_response_timeout(matter_, options.response_timeout_ms);
    }

    Matter* matter() const {
        return matter_;
    }
    Coprocessor& peer() {
        return Coprocessor::install();
    }
    power_test::PowerStandIn& power() {
        return *power_;
    }
    storage_test::StorageService& storage() {
        return *storage_;
    }
    std::string control(const std::string& line) {
        return control_ ? control_->handle_line(line) : "<none>";
    }
    MatterSwitchState switch_state() {
        MatterSwitchState state = MatterSwitchStateUnknown;
        rova_state_get(matter_get_switch_state(matter_), &state);
        return state;
    }
    bool wait_backend() {
        return wait_for([&] { return control("matter status").find("backend=up") != std::string::npos; });
    }

  private:
    void write(const std::string& relative, const std::string& bytes) {
        EXPECT_TRUE(storage_->card().write(relative, bytes));
    }

    std::unique_ptr<board::ControlSocket> control_;
    power_test::PowerStandIn* power_ = nullptr;
    std::unique_ptr<storage_test::StorageService> storage_;
    Matter* matter_ = nullptr;
};

// Keeps every Matter event it is given.
struct EventLog {
    std::mutex mutex;
    std::vector<MatterEvent> events;

    explicit EventLog(Matter* matter) {
        rova_pubsub_subscribe(matter_get_pubsub(matter), keep, this);
    }
    size_t count() {
        std::lock_guard lock(mutex);
        return events.size();
    }
    std::vector<MatterEvent> copy() {
        std::lock_guard lock(mutex);
        return events;
    }

  private:
    static void keep(const void* message, void* context) {
        auto* self = static_cast<EventLog*>(context);
        std::lock_guard lock(self->mutex);
        self->events.push_back(*static_cast<const MatterEvent*>(message));
    }
};

} // namespace matter_test
