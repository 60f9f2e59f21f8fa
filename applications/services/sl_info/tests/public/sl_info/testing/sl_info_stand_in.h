// The co-processor information as other modules' tests need it without a
// link: facts the test adds, and the ready mark it sets. The record exists
// once per process, so a test binary using it runs one case per process.
#pragma once

#include "sl_info/sl_info_internal.h"

#include "rova/rova.h"

#include <string>

namespace sl_info_test {

class SlInfoStandIn {
  public:
    SlInfoStandIn() {
        rova_record_create(RECORD_SL_INFO, &info_);
    }
    // Before ready() only, as the receiver appends.
    void add(const std::string& key, const std::string& value) {
        info_.items.push_back({key, value});
    }
    void ready() {
        info_.is_ready.store(true);
    }

  private:
    static inline SlInfo info_{};
};

} // namespace sl_info_test
