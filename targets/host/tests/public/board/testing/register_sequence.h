// A register model's write log compared with the sequence a set-up must
// write: per write the register and the bits that step sets or clears.
#pragma once

#include "peripherals/host_register_log.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

struct RegisterStep {
    std::string_view name;
    uint32_t mask;  // the bits this step is about
    uint32_t value; // what they must hold in the written value
};

inline std::string register_log_text(const std::vector<HostRegisterWrite>& writes) {
    std::string text;
    for(const HostRegisterWrite& write : writes) {
        char value[16];
        std::snprintf(value, sizeof(value), "%08x", unsigned(write.value));
        text += std::string(write.name) + " " + value + "\n";
    }
    return text;
}

inline void expect_register_steps(const std::vector<HostRegisterWrite>& writes,
                                  const std::vector<RegisterStep>& steps) {
    ASSERT_EQ(writes.size(), steps.size()) << register_log_text(writes);
    for(size_t i = 0; i < steps.size(); i++) {
        EXPECT_EQ(writes[i].name, steps[i].name) << "write " << i << "\n" << register_log_text(writes);
        EXPECT_EQ(writes[i].value & steps[i].mask, steps[i].value) << "write " << i << " (" << steps[i].name << ")\n"
                                                                   << register_log_text(writes);
    }
}
