/* The sink's object and queue messages, for the sink itself and its tests. */
#pragma once

#include "usb_pd/power_usb_pd.h"

#include <atomic>
#include <cstdint>

typedef enum : uint8_t {
    PdEventIdCCState = 0,
    PdEventIdRxDone = 1,
    PdEventIdRxError = 2,
    PdEventIdHrst = 3,
    PdEventIdCCPoll = 4,
    PdEventIdStart = 5,
    PdEventIdRequest = 6,
    PdEventIdPpsKeepAlive = 7,
} PdEventId;

#define PD_MESSAGE_DATA_SIZE 32

typedef struct {
    uint8_t event; /* PdEventId */
    union {
        struct {
            uint8_t cc1;
            uint8_t cc2;
        } cc_state;
        struct {
            uint8_t ord_set_type;
            uint8_t data[PD_MESSAGE_DATA_SIZE]; /* header first */
        } rx_done;
        struct {
            uint32_t voltage_mv;
            uint32_t current_ma;
        } request_power;
    };
} PdMessage;

struct PowerUsbPd {
    RovaMessageQueue* message_queue;
    PowerUsbPdUpdateCallback update;
    void* update_context;
    RovaTimer* cc_poll_timer;
    RovaTimer* pps_keep_alive_timer;
    RovaSemaphore* tx_idle_sem;
    RovaMutex* cap_mutex;
    PowerUsbPdCapability caps;
    uint8_t req_cap_id;
    uint32_t req_voltage;
    uint32_t req_current;
    uint32_t rx_dma_ch;
    uint32_t tx_dma_ch;
    uint8_t cc_line;
    uint8_t cc_line_level;
    uint8_t cc_irq_last;
    PdMessage rx_msg;
    uint8_t rx_irq_ord_set;
    uint8_t tx_buf[32];
    uint8_t tx_len;
    uint8_t tx_ord_set;
    uint8_t tx_msg_id;
    /* Written by the interrupt from the source's headers, read by the
     * thread when it builds its own. */
    std::atomic<uint8_t> src_rev_id;
    uint8_t hrst_count;
    bool started;
    bool pps_keep_alive;
    /* The interrupt's GoodCRC has a buffer of its own: it may come while
     * the thread is filling `tx_buf` for its next message. */
    uint8_t goodcrc_buf[2];
    /* The thread that allocated the sink and serves its queue. */
    RovaThreadId loop_thread;
};

/* The supplies of a received Source_Capabilities message: `data` is the
 * message (header first) with `count` objects after the header, as its
 * header says (at most 7, so within PD_MESSAGE_DATA_SIZE). Fixed and
 * programmable supplies are kept in order, others skipped; the number kept.
 * Pure: any thread. */
size_t power_usb_pd_parse_source_capabilities(const uint8_t* data, uint8_t count,
                                              PowerUsbPdCapabilityEntry (&out)[POWER_USB_PD_CAP_MAX]);
