// The register writes of the models that keep a log, in the order the
// firmware made them, for tests that compare a set-up with its sequence.
// Nothing is kept unless a test started the log.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

struct HostRegisterWrite {
    std::string_view name; // the register's name, "RCC_CR", "OTG_GRSTCTL"
    uint32_t value;        // the whole register as written
    bool operator==(const HostRegisterWrite&) const = default;
};

// Models: one write, kept only while the log runs. Any thread.
void host_register_log_write(std::string_view name, uint32_t value);

// Tests: starts an empty log; stop hands over what it kept and ends it.
void host_register_log_start();
std::vector<HostRegisterWrite> host_register_log_stop();
