// The co-processor information as other modules' tests need it without a
// link: facts the test adds, and the ready mark it sets. The record exists
// once per process, so a test binary using it runs one case per process.
#pragma once

#include "sl_info/sl_info.h"

#include <string>

namespace sl_info_test {

class SlInfoStandIn {
  public:
    // Creates the record "sl_info", with no facts and not ready.
    SlInfoStandIn();
    // Before ready() only, as the receiver appends.
    void add(const std::string& key, const std::string& value);
    void ready();
};

} // namespace sl_info_test
