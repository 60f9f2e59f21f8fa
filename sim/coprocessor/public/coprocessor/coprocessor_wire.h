// What the co-processor's link logic needs of the wire to the MCU: bytes
// each way and its RTS, which the MCU sees at its CTS input. The MCU's reset
// line comes the other way, as calls to Coprocessor::set_reset_line. One
// wire runs over the board's USART1 in the same process, another over a
// local socket to a firmware process of its own.
#pragma once

#include <cstddef>
#include <cstdint>

class CoprocessorWire {
  public:
    // Waits up to `timeout_ms` for at least one byte from the MCU; returns
    // how many it read, 0 when none came.
    virtual size_t read(uint8_t* buffer, size_t size, uint32_t timeout_ms) = 0;
    // Sends bytes to the MCU; returns how many left within `timeout_ms`.
    virtual size_t write(const uint8_t* data, size_t size, uint32_t timeout_ms) = 0;
    // True while the co-processor takes bytes (the MCU's CTS low).
    virtual void set_cts(bool ready) = 0;

  protected:
    ~CoprocessorWire() = default;
};
