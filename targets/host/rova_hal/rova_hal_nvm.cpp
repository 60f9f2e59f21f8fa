// The NVM record. Until the record lives in the state directory, it is kept
// in memory with its reset values.
#include "rova_hal_nvm.h"

#include <atomic>

namespace {

std::atomic<uint32_t> nvm_flags{0};
std::atomic<uint32_t> nvm_boot_mode{RovaHalNvmBootModeNormal};
std::atomic<uint32_t> nvm_fault_data{0};

} // namespace

bool rova_hal_nvm_is_flag_set(RovaHalNvmFlag flag) {
    return (nvm_flags.load() & (1u << flag)) != 0;
}

void rova_hal_nvm_set_flag(RovaHalNvmFlag flag) {
    nvm_flags.fetch_or(1u << flag);
}

void rova_hal_nvm_reset_flag(RovaHalNvmFlag flag) {
    nvm_flags.fetch_and(~(1u << flag));
}

RovaHalNvmBootMode rova_hal_nvm_get_boot_mode(void) {
    return RovaHalNvmBootMode(nvm_boot_mode.load());
}

void rova_hal_nvm_set_boot_mode(RovaHalNvmBootMode mode) {
    nvm_boot_mode.store(mode);
}

void rova_hal_nvm_set_fault_data(uint32_t value) {
    nvm_fault_data.store(value);
}

uint32_t rova_hal_nvm_get_fault_data(void) {
    return nvm_fault_data.load();
}
