// The "device_info" command: every fact of the registry, one per line.
#include "device_info/device_info.h"

#include "cli/cli_registry.h"
#include "rova/rova.h"

#include <stdio.h>

namespace {

void print_pair(const char* key, const char* value, bool, void*) {
    printf("%-30s: %s\r\n", key, value);
}

} // namespace

extern "C" void cli_command_device_info(PipeSide* pipe, RovaString* args, void* context) {
    (void)pipe;
    (void)args;
    (void)context;
    auto* info = static_cast<DeviceInfo*>(rova_record_open(RECORD_DEVICE_INFO));
    device_info_query(info, print_pair, '_', nullptr);
    rova_record_close(RECORD_DEVICE_INFO);
}
