// The register models' write log.
#include "peripherals/host_register_log.h"

#include <atomic>
#include <mutex>
#include <utility>

namespace {

// Collects register writes between start and stop, in the order they took the lock; start drops
// earlier entries, and stop hands the list over and leaves it empty.
std::atomic<bool> running{false};
std::mutex log_mutex;
std::vector<HostRegisterWrite> writes;

} // namespace

void host_register_log_write(std::string_view name, uint32_t value) {
    if(!running.load(std::memory_order_relaxed)) return;
    std::lock_guard lock(log_mutex);
    // Checked again under the lock, since a stop may have come after the first, unlocked check.
    if(running) writes.push_back({name, value});
}

void host_register_log_start() {
    std::lock_guard lock(log_mutex);
    writes.clear();
    running = true;
}

std::vector<HostRegisterWrite> host_register_log_stop() {
    std::lock_guard lock(log_mutex);
    running = false;
    return std::exchange(writes, {});
}
