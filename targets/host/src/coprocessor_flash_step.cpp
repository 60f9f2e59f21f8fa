/*
 * Flashes the co-processor images named by a JSON request in the state directory, then resets the
 * device. The start function reads and removes the request on the caller's thread and, if there is
 * one, hands it to a new thread, which owns it from then on and deletes it. Without a request no
 * thread starts and no reset follows.
 */
#include "coprocessor_flash_step.h"

#include "state/host_state.h"
#include "rova/rova.h"
#include "rova_hal/rova_hal_power.h"
#include "sl_updater/sl_updater.h"

#include <cjson/cJSON.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#define TAG "CoprocFlash"

namespace {

constexpr uint32_t StackSize = 4096;
constexpr int Attempts = 3;
constexpr uint8_t M4InstallTimeoutSeconds = 15;
constexpr uint8_t StackInstallTimeoutSeconds = 30;

struct Request {
    std::string m4;
    std::string nwp;
};

// The caller owns the result. It is null if the file is missing or is not JSON; a key that is
// absent or not a string leaves its path empty, and flash_thread skips it.
Request* take_request() {
    const std::string path = board::host_state_path("coprocessor_flash.json");
    std::ifstream file(path, std::ios::binary);
    if(!file) return nullptr;
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Taken once: a flash that crashes the device is not tried at every boot.
    std::remove(path.c_str());
    cJSON* root = cJSON_ParseWithLength(text.data(), text.size());
    if(!root) return nullptr;
    auto* request = new Request;
    const cJSON* m4 = cJSON_GetObjectItemCaseSensitive(root, "m4");
    const cJSON* nwp = cJSON_GetObjectItemCaseSensitive(root, "nwp");
    if(cJSON_IsString(m4)) request->m4 = m4->valuestring;
    if(cJSON_IsString(nwp)) request->nwp = nwp->valuestring;
    cJSON_Delete(root);
    return request;
}

// Each attempt gets a new flasher and its own number, 0 to 2. A missing file ends the loop early,
// as another try would not find it either.
bool flash(const std::string& path, bool is_stack_image) {
    const uint8_t timeout = is_stack_image ? StackInstallTimeoutSeconds : M4InstallTimeoutSeconds;
    for(int attempt = 0; attempt < Attempts; attempt++) {
        SlUpdater* flasher = sl_updater_alloc();
        const SlUpdaterStatus status = sl_updater_run(flasher, path.c_str(), is_stack_image, timeout, uint8_t(attempt));
        sl_updater_free(flasher);
        if(status == SlUpdaterStatusOk) return true;
        if(status == SlUpdaterStatusFileNotFound) break;
    }
    ROVA_LOG_E(TAG, "Cannot flash %s", path.c_str());
    return false;
}

int32_t flash_thread(void* context) {
    auto* request = static_cast<Request*>(context);
    if(!request->m4.empty() && flash(request->m4, false)) ROVA_LOG_I(TAG, "Co-processor firmware flashed");
    if(!request->nwp.empty() && flash(request->nwp, true)) ROVA_LOG_I(TAG, "Co-processor radio stack flashed");
    delete request;
    // The reset also follows a failed flash. The request file is already gone, so the next boot
    // does not flash again.
    ROVA_LOG_I(TAG, "Resetting to start both chips anew");
    rova_delay_ms(100);
    rova_hal_power_reset();
    return 0;
}

} // namespace

void coprocessor_flash_step_start(void) {
    Request* request = take_request();
    if(!request) return;
    ROVA_LOG_I(TAG, "Flashing the co-processor images of the update");
    RovaThread* thread = rova_thread_alloc_ex("CoprocFlash", StackSize, flash_thread, request);
    rova_thread_start(thread);
}
