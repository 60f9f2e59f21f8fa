// Start of every service and start-up hook of the generated tables.
#include "quorrel/quorrel.h"
#include "quorrel/quorrel_tables.h"

#include "rova/rova.h"

#define TAG "SvcStartup"

namespace {

int32_t hook_body(void* context) {
    static_cast<const QuorrelInternalOnStartHook*>(context)->callback();
    return 0;
}

// Hook threads are freed by whoever sees them stop: nobody joins them.
void free_when_stopped(RovaThread* thread, RovaThreadState state, void*) {
    rova_check(thread);
    if(state == RovaThreadStateStopped) rova_thread_free(thread);
}

} // namespace

void quorrel_init_services(void) {
    ROVA_LOG_I(TAG, "Starting %d services", int(QUORREL_SERVICES_COUNT));
    for(size_t i = 0; i < QUORREL_SERVICES_COUNT; i++) {
        const QuorrelInternalApplication& row = QUORREL_SERVICES[i];
        ROVA_LOG_D(TAG, "Starting service %s", row.name);
        RovaThread* thread = rova_thread_alloc_service(row.name, row.stack_size, row.app, nullptr);
        rova_thread_set_appid(thread, row.appid);
        // Above the starter's priority: it runs until it first blocks.
        rova_thread_start(thread);
    }

    ROVA_LOG_I(TAG, "Running %d startup hooks", int(QUORREL_ON_SYSTEM_START_COUNT));
    for(size_t i = 0; i < QUORREL_ON_SYSTEM_START_COUNT; i++) {
        const QuorrelInternalOnStartHook& row = QUORREL_ON_SYSTEM_START[i];
        RovaThread* thread = rova_thread_alloc_ex("Hook thread", row.stack_size, hook_body,
                                                  const_cast<QuorrelInternalOnStartHook*>(&row));
        rova_thread_set_state_callback(thread, free_when_stopped);
        rova_thread_start(thread);
    }
}
