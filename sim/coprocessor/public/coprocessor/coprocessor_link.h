// The co-processor's wire over a local stream socket, between a firmware
// process (the board's USART1 peer side) and build/coprocessor. The serial
// bytes and the modem lines share the one stream as small messages:
//
//   'D' size_lo size_hi byte...   serial bytes, either way (1..4096 a message)
//   'C' 0|1                       co-processor to MCU: its RTS, 1 while it
//                                 takes bytes (the MCU's CTS low)
//   'R' 0|1                       MCU to co-processor: the reset line, 1 while
//                                 held low
//
// The MCU's RTS needs no message: the firmware side hands the co-processor's
// bytes to the port only as fast as the device takes them, and the stream's
// own flow control then holds the co-processor back. build/coprocessor
// listens; the firmware connects when it opens the port, and a closed
// connection is a co-processor without power.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

enum CoprocessorLinkType : uint8_t {
    CoprocessorLinkTypeData = 'D',
    CoprocessorLinkTypeCts = 'C',
    CoprocessorLinkTypeReset = 'R',
};

constexpr size_t CoprocessorLinkDataMax = 4096;

// Splits the stream back into messages, across reads of any size.
class CoprocessorLinkDecoder {
  public:
    using DataSink = std::function<void(const uint8_t* data, size_t size)>;
    using LineSink = std::function<void(CoprocessorLinkType type, bool level)>;

    // False at the first byte that breaks the protocol (an unknown type, a
    // size out of range, a line level other than 0 or 1); the stream is then
    // of no further use.
    bool feed(const uint8_t* bytes, size_t size, const DataSink& on_data, const LineSink& on_line);

  private:
    uint8_t header_[3] = {};
    size_t header_filled_ = 0;
    size_t data_left_ = 0;
};

// One whole message (data split into as many as needed); false when the
// socket failed. Callers serialise their sends.
bool coprocessor_link_send_data(int fd, const uint8_t* data, size_t size);
bool coprocessor_link_send_line(int fd, CoprocessorLinkType type, bool level);

// A listening socket at `path` (a stale socket there is replaced, any other
// file is left alone), reachable by this user only; -1 with the reason in
// `error`.
int coprocessor_link_listen(const std::string& path, std::string& error);
// -1 when nobody listens at `path`.
int coprocessor_link_connect(const std::string& path);
