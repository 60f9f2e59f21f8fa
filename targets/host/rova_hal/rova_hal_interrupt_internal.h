// The fault handlers' decoded causes, apart from the handlers so that the
// texts can be checked without a crash.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <string_view>

// A fixed buffer: the fault path may run with the heap exhausted.
class RovaHalFaultText {
  public:
    void append(std::string_view text);
    void append_hex32(uint32_t value);
    // 8 digits for an address that fits the device's 32 bits, else 16 (a
    // host address).
    void append_address(uint64_t address);
    std::string_view view() const {
        return std::string_view(buffer_.data(), length_);
    }
    const char* c_str() const {
        return buffer_.data();
    }

  private:
    std::array<char, 512> buffer_{};
    size_t length_ = 0;
};

// cfsr: the configurable fault status register; the address is the one of
// the fault's own kind (MMFAR or BFAR), as wide as the host's addresses.
void rova_hal_interrupt_describe_mem_fault(uint32_t cfsr, uint64_t address, RovaHalFaultText& text);
void rova_hal_interrupt_describe_bus_fault(uint32_t cfsr, uint64_t address, RovaHalFaultText& text);
void rova_hal_interrupt_describe_usage_fault(uint32_t cfsr, RovaHalFaultText& text);
