// The co-processor's debug UART: the chip prints its own log lines there
// (on the board, the MCU's USART2). Where the text goes depends on the
// wire: in the firmware's process it is USART2's peer side; elsewhere it is
// dropped, as on a board with nothing on that line.
#pragma once

#include <cstddef>
#include <cstdint>

using CoprocessorDebugSink = void (*)(const uint8_t* data, size_t size, void* context);

// NULL drops the text. Any host thread.
void coprocessor_debug_log_set_sink(CoprocessorDebugSink sink, void* context);

// One line, "<ms> [917] text\r\n", with the milliseconds since the host
// process started, sent at the line's pace by a thread of its own; never
// waits. Any host thread.
void coprocessor_debug_log(const char* format, ...) __attribute__((format(printf, 1, 2)));
