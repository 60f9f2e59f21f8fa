// Host-facing half of UCPD1: the register file, the two DMA channels as the
// port uses them, the CC lines as the attached partner pulls them, and the
// wire. The wire is a board thread of its own: messages the sink sends reach
// the partner there, the partner's messages reach the receiver there, and
// UCPD1's interrupt runs there, so neither side ever re-enters the other.
#pragma once

#include "rova_hal/rova_hal_ucpd.h"

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

// The far end of the cable. Its calls come on the wire thread.
class HostUcpdPartner {
  public:
    virtual ~HostUcpdPartner() = default;
    // A message the sink transmitted: ordered set (UCPD_RX_ORDSET_*) and the
    // bytes, header first.
    virtual void on_sink_message(uint8_t ord_set, std::span<const uint8_t> bytes) = 0;
    virtual void on_sink_hard_reset() = 0;
};

// Register access for the firmware-facing half. Any thread.
uint32_t host_ucpd_read(RovaHalUcpdReg reg);
void host_ucpd_write(RovaHalUcpdReg reg, uint32_t value);
void host_ucpd_set_dead_battery_disabled(bool disabled);
void host_ucpd_dma_configure(uint32_t channel, RovaHalUcpdDmaDirection direction);
void host_ucpd_dma_suspend_reset(uint32_t channel);
void host_ucpd_dma_start(uint32_t channel, void* memory, size_t length);

// Board side, any thread.
// Plugs a partner whose pull-ups show the sink these Type-C voltage states
// (0 open, 1 default USB, 2 1.5 A, 3 3.0 A) on CC1 and CC2; nullptr with 0, 0
// unplugs.
void host_ucpd_attach(HostUcpdPartner* partner, uint8_t cc1_state, uint8_t cc2_state);
// The partner transmits; delivered on the wire thread after what is queued.
// `crc_error` marks the message as received with a bad CRC.
void host_ucpd_send_to_sink(uint8_t ord_set, std::vector<uint8_t> bytes, bool crc_error = false);
void host_ucpd_send_hard_reset_to_sink();
// Runs `work` on the wire thread after `delay_ms`.
void host_ucpd_run_later(uint32_t delay_ms, std::function<void()> work);
// Waits until nothing due within `horizon_ms` is left on the wire.
void host_ucpd_wait_idle(uint32_t horizon_ms = 0);
// Back to reset values, partner unplugged, wire emptied (tests).
void host_ucpd_reset();

// What the port was set to, for tests.
bool host_ucpd_dead_battery_disabled();
// Messages that reached the port while its receiver was off or its DMA was
// not armed, and so were lost.
uint32_t host_ucpd_lost_messages();
