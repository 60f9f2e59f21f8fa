// Host-facing half of the serial ports: each USART is a byte pipe with modem
// lines between the firmware and a peer on the host (a simulated
// co-processor, a test, or the log console's file). The device side models
// what the firmware sees of the USART (receive FIFO, flags, flow control,
// DMA requests); the peer side is what a program on the other end of the
// wire does.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint8_t HostSerialPortCount = 6; // RovaHalSerialId order
constexpr uint64_t HostSerialForever = UINT64_MAX;

// Line errors, with the values of the receive events.
constexpr uint32_t HostSerialErrorFrame = 4;
constexpr uint32_t HostSerialErrorNoise = 8;
constexpr uint32_t HostSerialErrorParity = 16;
constexpr uint32_t HostSerialErrorOverrun = 32;

// ---- Device side: called by the firmware-facing half. Deadlines are
// host_clock_monotonic_ns() values, HostSerialForever for none. ----

void host_usart_set_enabled(uint8_t port, bool enabled);
void host_usart_set_directions(uint8_t port, bool tx, bool rx);
void host_usart_set_flow_control(uint8_t port, bool rts, bool cts);
void host_usart_set_baud(uint8_t port, uint32_t baud);
void host_usart_set_interrupts(uint8_t port, bool rx_not_empty, bool errors);
// Sends bytes in order, each once the line has room (the peer's CTS when CTS
// flow control is on, and the peer keeping up); stops at the deadline.
// Returns the bytes sent.
size_t host_usart_transmit(uint8_t port, const uint8_t* data, size_t size, uint64_t deadline_ns);
// No DMA transmission in progress.
bool host_usart_wait_tx_complete(uint8_t port, uint64_t deadline_ns);
bool host_usart_rx_available(uint8_t port);
uint8_t host_usart_rx_read(uint8_t port);
// The line errors seen since the last call; clears them.
uint32_t host_usart_take_errors(uint8_t port);
void host_usart_flush_rx(uint8_t port);
// DMA: a transmission of a whole buffer, completed on a board thread; a
// reception that fills `buffer` from the FIFO and the line. Each ends with
// host_dma_channel_complete(channel). The buffers stay the caller's until
// then. Stopping a reception drops its buffer.
// Transmissions queue as the nodes of a linked list do: a new one while
// another runs follows it on the line without a gap, and each finished one
// counts for host_usart_dma_tx_take_completed before its channel completes.
// False, with nothing queued, when eight are waiting already.
bool host_usart_dma_tx(uint8_t port, uint32_t channel, const uint8_t* data, size_t size);
// Called after each host_usart_dma_tx, once the caller left the critical
// section it queued in: a transmission the idle line took whole at once
// completes here, its interrupt raised on the calling thread, rather than
// waking the board's DMA thread for it. From a critical section or an
// interrupt, the DMA thread completes it.
void host_usart_dma_tx_settle(uint8_t port);
// A transmission queued or on the line.
bool host_usart_dma_tx_busy(uint8_t port);
// The transmissions finished since the last call; clears the count.
uint32_t host_usart_dma_tx_take_completed(uint8_t port);
// Starts the board thread that carries the port's DMA transmissions. Called
// outside any critical section: making a host thread takes the C library's
// thread locks, and a thread freeing another's stack holds those while the
// heap takes the scheduler lock, so a first transmission made under the
// critical section could deadlock with it.
void host_usart_dma_prepare(uint8_t port);
void host_usart_dma_rx(uint8_t port, uint32_t channel, uint8_t* buffer, size_t size);
void host_usart_dma_rx_stop(uint8_t port);
// Pin levels: TX, RX, RTS (low while the device takes bytes), CTS (low while
// the peer takes bytes).
bool host_usart_pin_level(uint8_t port, uint8_t pin);
// The baud rate of the peer's frames, 0 while it sends none (automatic baud
// detection).
uint32_t host_usart_peer_frame_baud(uint8_t port);

// ---- Peer side: any host thread except in interrupt context. ----

// From now on the firmware's bytes are kept for host_serial_peer_read; until
// then they leave an unconnected line.
void host_serial_peer_connect(uint8_t port);
// Waits up to `timeout_ms` for at least one byte; returns how many it read.
size_t host_serial_peer_read(uint8_t port, uint8_t* buffer, size_t size, uint32_t timeout_ms);
// Sends bytes to the firmware. With RTS flow control on, each byte waits (up
// to `timeout_ms` for the whole call) until the device asserts RTS; without
// it a full receive FIFO loses the byte (overrun). A byte reaching an
// enabled receiver raises the port's interrupt or completes its DMA.
// Unpaced, with RTS flow control and the device receiving by DMA, bytes
// sent while the device is between DMA buffers wait in the peer's
// transmitter (up to 64 KiB) instead of in the call, and the device's next
// buffer takes them when it is armed. Returns the bytes sent.
size_t host_serial_peer_write(uint8_t port, const uint8_t* data, size_t size, uint32_t timeout_ms);
// The peer's RTS, seen at the device's CTS input: true while the peer takes
// bytes (the default).
void host_serial_peer_set_cts(uint8_t port, bool ready);
// The device's RTS: true while flow control is on and it takes bytes.
bool host_serial_peer_get_rts(uint8_t port);
// Line errors on the next reception; raises the port's interrupt when the
// device reports errors.
void host_serial_peer_inject_errors(uint8_t port, uint32_t errors);
// The baud rate the peer sends at, for the device's automatic detection.
void host_serial_peer_set_frame_baud(uint8_t port, uint32_t baud);
// The baud rate the device is set to.
uint32_t host_serial_peer_get_baud(uint8_t port);

// A peer starter is called once, on the firmware's thread, the first time
// the firmware enables the port: the board starts the program on the other
// end of the wire only when the firmware opens it. Register before that.
using HostSerialPeerStarter = void (*)(uint8_t port, void* context);
void host_serial_set_peer_starter(uint8_t port, HostSerialPeerStarter starter, void* context);

// Paces the port at `baud` with 10 bits a byte (start, 8 data, stop), both
// ways: no byte passes faster than the wire would carry it. Short bursts run
// up to a millisecond ahead, so senders sleep in batches. 0 (the default)
// passes bytes as fast as both ends take them.
void host_serial_set_pacing(uint8_t port, uint32_t baud);

// A sink takes the firmware's bytes on the transmitting thread instead of
// the peer; NULL removes it.
using HostSerialSink = void (*)(const uint8_t* data, size_t size, void* context);
void host_serial_set_sink(uint8_t port, HostSerialSink sink, void* context);

// The log console: USART6's bytes go to `path` (appended), or to the
// process's standard error when `path` is empty. False when the file cannot
// be opened.
bool host_serial_console_open(const char* path);
// From now on the console keeps the log's colour codes only when it is a
// terminal; a file or a pipe gets the plain text.
void host_serial_console_colours_on_terminal_only();
