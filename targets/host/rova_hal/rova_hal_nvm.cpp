// The NVM record, over the backup SRAM of host_backup_sram.
#include "rova_hal/rova_hal_nvm.h"

#include "peripherals/host_backup_sram.h"
#include "rova_hal/rova_hal_debug.h"
#include "rova_hal/rova_hal_flash.h"

#include "rova/core/check.h"
#include "rova/core/log.h"
#include "version/version.h"

#include <cstddef>
#include <iterator>

namespace {

// Keeps a small versioned record in backup SRAM: flags, boot mode, fault data and the offset of
// the version record. Early init attaches the SRAM, then rebuilds an invalid record or migrates an
// older one, and finally applies the debug flag; the accessors rely on that attach. The later init
// only logs what happened. Accessors go straight to the SRAM through atomic loads and stores, with
// no cached copy.
constexpr const char* TAG = "RovaHalNvm";

// These asserts pin the layout, because a record left by another build is read back through this
// struct. Moving a field needs a new version and a migration step.
static_assert(sizeof(NvmData) == 28 && sizeof(NvmData) <= HostBackupSramSize);
static_assert(offsetof(NvmData, flags) == 8 && offsetof(NvmData, boot_mode) == 12);
static_assert(offsetof(NvmData, fault_data) == 16 && offsetof(NvmData, switch_pos) == 20);
static_assert(offsetof(NvmData, version) == 24);

struct NvmMigration {
    void (*migrate_callback)(NvmData* data, void* context);
    void* context;
};

// Set when the record was rebuilt in this boot, for the report on "Init".
bool data_was_reset = false;

NvmData* record() {
    return reinterpret_cast<NvmData*>(host_backup_sram());
}

// Word and byte accesses as the SRAM takes them; relaxed atomics because
// several threads and the crash path share the record without a lock.
uint32_t load(const uint32_t& word) {
    return __atomic_load_n(&word, __ATOMIC_RELAXED);
}

void store(uint32_t& word, uint32_t value) {
    __atomic_store_n(&word, value, __ATOMIC_RELAXED);
}

void store_byte(uint8_t& byte, uint8_t value) {
    __atomic_store_n(&byte, value, __ATOMIC_RELAXED);
}

// Writes the lowest byte first: 0x11223344 goes out as 0x44, 0x33, 0x22, 0x11, which a
// little-endian load reads back as the same word. The four stores are separate, so a concurrent
// reader can see a partly written value.
void store_bytes(uint32_t& word, uint32_t value) {
    auto* bytes = reinterpret_cast<uint8_t*>(&word);
    for(unsigned i = 0; i < 4; i++)
        store_byte(bytes[i], uint8_t(value >> (8 * i)));
}

// 32 bits cannot hold a host address: the record keeps the version record's
// offset from the image base, as the crash path does for its message.
uint32_t version_record_address() {
    return uint32_t(reinterpret_cast<uintptr_t>(version_get()) - rova_hal_flash_get_base());
}

void migrate_v1_to_v2(NvmData* data, void*) {
    store(data->version, version_record_address());
}

// Entry v - 1 lifts a record from version v to v + 1, so new steps go at the end.
constexpr NvmMigration nvm_migrations[] = {
    {migrate_v1_to_v2, nullptr}, // version 1 to 2
};

// Raising the version without adding its step fails to compile.
static_assert(std::size(nvm_migrations) == ROVA_HAL_NVM_VERSION - 1);

// Runs from early init only; changing the flag later leaves the debug port and log level alone
// until the next early init.
void apply_debug_flag() {
    if(rova_hal_nvm_is_flag_set(RovaHalNvmFlagDebug)) {
        rova_hal_debug_enable();
        rova_log_set_level(RovaLogLevelDebug);
    } else {
        rova_hal_debug_disable();
        rova_log_set_level(RovaLogLevelDefault);
    }
}

} // namespace

void rova_hal_nvm_init_early(void) {
    data_was_reset = false;
    host_backup_sram_attach();
    // A record with a version above ROVA_HAL_NVM_VERSION takes neither branch and is kept as it
    // is.
    if(!rova_hal_nvm_is_valid()) {
        rova_hal_nvm_reset();
    } else if(load(record()->header.version) < ROVA_HAL_NVM_VERSION) {
        rova_hal_nvm_migrate(load(record()->header.version));
    }
    // Refreshed on every boot, as the offset belongs to the running image and a reset leaves it 0.
    store(record()->version, version_record_address());
    apply_debug_flag();
}

void rova_hal_nvm_init(void) {
    if(data_was_reset) ROVA_LOG_W(TAG, "Data was reset");
    ROVA_LOG_I(TAG, "Init OK");
}

bool rova_hal_nvm_is_valid(void) {
    const NvmData* data = record();
    // A zero version counts as invalid even with the right magic, which rova_hal_nvm_reset()
    // relies on while it rebuilds.
    return load(data->header.magic) == ROVA_HAL_NVM_MAGIC && load(data->header.version) != 0;
}

void rova_hal_nvm_reset(void) {
    NvmData* data = record();
    // Clearing magic and version first marks the record invalid while the other fields are wiped.
    // The magic returns before the version, so a rebuild that stops between the two still fails
    // the validity check.
    store(data->header.magic, 0);
    store(data->header.version, 0);
    store(data->flags, 0);
    store_byte(data->boot_mode, 0);
    for(uint8_t& byte : data->padding)
        store_byte(byte, 0);
    store(data->fault_data, 0);
    store(data->switch_pos, 0);
    store(data->version, 0);
    store_bytes(data->header.magic, ROVA_HAL_NVM_MAGIC);
    store_bytes(data->header.version, ROVA_HAL_NVM_VERSION);
    store(data->flags, 0);
    for(uint8_t& byte : data->padding)
        store_byte(byte, 0);
    store_byte(data->boot_mode, RovaHalNvmBootModeNormal);
    data_was_reset = true;
}

void rova_hal_nvm_migrate(uint32_t source_version) {
    // Version 0 is an invalid record, rebuilt and never migrated.
    rova_check(source_version >= 1);
    NvmData* data = record();
    // Steps run in order from the source version: 1 runs entry 0 and ends at 2. A source already
    // at the current version runs none.
    for(uint32_t v = source_version; v < ROVA_HAL_NVM_VERSION; v++) {
        const NvmMigration& migration = nvm_migrations[v - 1];
        if(migration.migrate_callback) migration.migrate_callback(data, migration.context);
    }
    // Written after the steps, so a migration cut short starts again from the old version.
    store_bytes(data->header.version, ROVA_HAL_NVM_VERSION);
}

bool rova_hal_nvm_is_flag_set(RovaHalNvmFlag flag) {
    rova_check(flag < RovaHalNvmFlagCount);
    // The flag is a bit number: RovaHalNvmFlagRebootIntoShippingMode, 3, tests mask 0x8.
    return (load(record()->flags) & (1u << flag)) != 0;
}

void rova_hal_nvm_set_flag(RovaHalNvmFlag flag) {
    rova_check(flag < RovaHalNvmFlagCount);
    // One atomic read-modify-write, so threads setting different flags do not lose each other's
    // bits.
    __atomic_fetch_or(&record()->flags, 1u << flag, __ATOMIC_RELAXED);
    rova_check(rova_hal_nvm_is_flag_set(flag));
}

void rova_hal_nvm_reset_flag(RovaHalNvmFlag flag) {
    rova_check(flag < RovaHalNvmFlagCount);
    __atomic_fetch_and(&record()->flags, ~(1u << flag), __ATOMIC_RELAXED);
    rova_check(!rova_hal_nvm_is_flag_set(flag));
}

RovaHalNvmBootMode rova_hal_nvm_get_boot_mode(void) {
    return RovaHalNvmBootMode(__atomic_load_n(&record()->boot_mode, __ATOMIC_RELAXED));
}

void rova_hal_nvm_set_boot_mode(RovaHalNvmBootMode mode) {
    store_byte(record()->boot_mode, uint8_t(mode));
}

void rova_hal_nvm_set_fault_data(uint32_t value) {
    store(record()->fault_data, value);
}

uint32_t rova_hal_nvm_get_fault_data(void) {
    return load(record()->fault_data);
}
