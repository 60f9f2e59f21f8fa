// The information store's stand-in: one store per process behind the record.
#include "sl_info/testing/sl_info_stand_in.h"

#include "../sl_info_internal.h"

#include "rova/rova.h"

namespace sl_info_test {

namespace {

SlInfo& info() {
    static SlInfo instance;
    return instance;
}

} // namespace

SlInfoStandIn::SlInfoStandIn() {
    rova_record_create(RECORD_SL_INFO, &info());
}

void SlInfoStandIn::add(const std::string& key, const std::string& value) {
    info().items.push_back({key, value});
}

void SlInfoStandIn::ready() {
    info().is_ready.store(true);
}

} // namespace sl_info_test
