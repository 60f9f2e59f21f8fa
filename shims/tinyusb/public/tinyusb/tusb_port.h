/*
 * The controller port under our TinyUSB stand-in: what the board gives the
 * stack and what it feeds into it. Our own interface (TinyUSB's is the
 * controller driver of each chip); the board implements the transmit side
 * and raises the USB interrupt after each delivery.
 *
 * The wire between board and USB host is a sequence of packets, one a
 * datagram, each a kind byte and its payload:
 *   Frame    (0)  an Ethernet frame on the NCM data interface, both ways
 *   Attach   (1)  host -> device: cable in, bus reset
 *   Detach   (2)  host -> device: cable out
 *   Suspend  (3)  host -> device: bus suspended
 *   Resume   (4)  host -> device: bus resumed
 *   Setup    (5)  host -> device: an 8-byte setup packet (then data for OUT)
 *   Reply    (6)  device -> host: status byte (0 ok, 1 stall), then data
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

enum class TusbPortPacket : uint8_t {
    Frame = 0,
    Attach = 1,
    Detach = 2,
    Suspend = 3,
    Resume = 4,
    Setup = 5,
    Reply = 6,
};
constexpr uint8_t TusbPortReplyOk = 0;
constexpr uint8_t TusbPortReplyStall = 1;
// The largest frame the NCM data interface carries.
constexpr size_t TusbPortMaxFrame = 1514;

// Sends one packet to the host; false when nothing takes it.
using TusbPortTransmit = bool (*)(std::span<const uint8_t> packet, void* context);

// Board side, before tusb_init or with the stack idle: where packets go.
void tusb_port_set_transmit(TusbPortTransmit transmit, void* context);
// Board side, any host thread: one packet from the host, queued for the
// interrupt. Malformed packets are dropped here.
void tusb_port_deliver(std::span<const uint8_t> packet);
// True while packets wait for the interrupt.
bool tusb_port_pending();
