/* UCPD1, the USB Power Delivery port controller: its registers and bits as
 * the sink driver programs them, and the two GPDMA channels that move the
 * received and transmitted message bytes. */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    RovaHalUcpdRegCfgr1 = 0,
    RovaHalUcpdRegCfgr2,
    RovaHalUcpdRegCr,
    RovaHalUcpdRegImr,
    RovaHalUcpdRegSr,
    RovaHalUcpdRegIcr,
    RovaHalUcpdRegTxOrdsetr,
    RovaHalUcpdRegTxPayszr,
    RovaHalUcpdRegRxOrdsetr,
    RovaHalUcpdRegRxPayszr,
    RovaHalUcpdRegCount,
} RovaHalUcpdReg;

/* CFGR1 */
#define UCPD_CFGR1_HBITCLKDIV_POS 0u
#define UCPD_CFGR1_IFRGAP_POS 6u
#define UCPD_CFGR1_TRANSWIN_POS 11u
#define UCPD_CFGR1_PSC_UCPDCLK_POS 17u
#define UCPD_CFGR1_RXORDSETEN_POS 20u
#define UCPD_CFGR1_RXORDSETEN_SOP (1u << 20)
#define UCPD_CFGR1_RXORDSETEN_HRST (1u << 23)
#define UCPD_CFGR1_TXDMAEN (1u << 29)
#define UCPD_CFGR1_RXDMAEN (1u << 30)
#define UCPD_CFGR1_UCPDEN (1u << 31)

/* CR */
#define UCPD_CR_TXSEND (1u << 2)
#define UCPD_CR_TXHRST (1u << 3)
#define UCPD_CR_PHYRXEN (1u << 5)
#define UCPD_CR_PHYCCSEL (1u << 6)
#define UCPD_CR_ANASUBMODE_POS 7u
#define UCPD_CR_ANASUBMODE_MASK (3u << 7)
#define UCPD_CR_ANAMODE (1u << 9) /* set: sink (Rd) */
#define UCPD_CR_CCENABLE_CC1 (1u << 10)
#define UCPD_CR_CCENABLE_CC2 (1u << 11)
#define UCPD_CR_FRSRXEN (1u << 16)
#define UCPD_CR_CC1TCDIS (1u << 20)
#define UCPD_CR_CC2TCDIS (1u << 21)

/* SR, IMR and ICR share the bit positions of the events. */
#define UCPD_SR_TXMSGDISC (1u << 1)
#define UCPD_SR_TXMSGSENT (1u << 2)
#define UCPD_SR_HRSTSENT (1u << 5)
#define UCPD_SR_RXORDDET (1u << 9)
#define UCPD_SR_RXHRSTDET (1u << 10)
#define UCPD_SR_RXOVR (1u << 11)
#define UCPD_SR_RXMSGEND (1u << 12)
#define UCPD_SR_RXERR (1u << 13)
#define UCPD_SR_TYPECEVT1 (1u << 14)
#define UCPD_SR_TYPECEVT2 (1u << 15)
#define UCPD_SR_TYPEC_VSTATE_CC1_POS 16u
#define UCPD_SR_TYPEC_VSTATE_CC2_POS 18u
#define UCPD_SR_TYPEC_VSTATE_MASK 3u

/* RX_ORDSETR bits 2..0 */
#define UCPD_RX_ORDSET_SOP 0u
#define UCPD_RX_ORDSET_SOP1 1u
#define UCPD_RX_ORDSET_SOP2 2u
#define UCPD_RX_ORDSET_MASK 7u

/* TX_ORDSETR value of SOP (K-codes Sync-1, Sync-1, Sync-1, Sync-2). */
#define UCPD_TX_ORDSET_SOP 0x8E318u

uint32_t rova_hal_ucpd_read(RovaHalUcpdReg reg);
/* CR: TXSEND and TXHRST start their action and read back as 0. ICR clears
 * the SR bits written as 1. SR and the RX registers are read-only. */
void rova_hal_ucpd_write(RovaHalUcpdReg reg, uint32_t value);
void rova_hal_ucpd_set_bits(RovaHalUcpdReg reg, uint32_t bits);
void rova_hal_ucpd_clear_bits(RovaHalUcpdReg reg, uint32_t bits);

/* PWR UCPDR.UCPD_DBDIS: true turns the dead-battery pull-downs off. */
void rova_hal_ucpd_set_dead_battery_disabled(bool disabled);

typedef enum {
    RovaHalUcpdDmaRx = 0, /* UCPD1_RX request, RXDR to memory, destination incrementing */
    RovaHalUcpdDmaTx = 1, /* UCPD1_TX request, memory to TXDR, source incrementing */
} RovaHalUcpdDmaDirection;

/* A GPDMA1 channel taken by the caller: request line, direction, byte
 * transfers at high priority. Thread context. */
void rova_hal_ucpd_dma_configure(uint32_t channel, RovaHalUcpdDmaDirection direction);
/* Suspends the channel and resets its registers but the configuration.
 * Thread or interrupt context. */
void rova_hal_ucpd_dma_suspend_reset(uint32_t channel);
/* Points the channel at `memory` for a block of `length` bytes and enables
 * it. Thread or interrupt context. */
void rova_hal_ucpd_dma_start(uint32_t channel, void* memory, size_t length);

#ifdef __cplusplus
}
#endif
