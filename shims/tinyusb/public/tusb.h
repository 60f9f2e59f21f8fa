/*
 * Our own stand-in for the TinyUSB device stack: only the calls the USB
 * network adapter makes (initialisation, the device task, the interrupt
 * entry, the CDC-NCM transmit and receive calls, control transfers) and the
 * callbacks it implements (bus events, descriptors, vendor requests, NCM
 * frames). This is not TinyUSB's code; the names and meanings follow its
 * public interface so that the real stack could take its place.
 *
 * Below the stack sits a controller port (tusb_port.h) that the board
 * provides; on the host it is a datagram socket to a program playing the
 * USB host.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    TUSB_ROLE_INVALID = 0,
    TUSB_ROLE_DEVICE = 1,
    TUSB_ROLE_HOST = 2,
} tusb_role_t;

typedef enum {
    TUSB_SPEED_FULL = 0,
    TUSB_SPEED_LOW = 1,
    TUSB_SPEED_HIGH = 2,
    TUSB_SPEED_AUTO = 0xFF,
} tusb_speed_t;

typedef struct {
    tusb_role_t role;
    tusb_speed_t speed;
} tusb_rhport_init_t;

typedef enum {
    TUSB_DESC_DEVICE = 0x01,
    TUSB_DESC_CONFIGURATION = 0x02,
    TUSB_DESC_STRING = 0x03,
    TUSB_DESC_INTERFACE = 0x04,
    TUSB_DESC_ENDPOINT = 0x05,
    TUSB_DESC_DEVICE_QUALIFIER = 0x06,
    TUSB_DESC_OTHER_SPEED_CONFIG = 0x07,
    TUSB_DESC_INTERFACE_ASSOCIATION = 0x0B,
    TUSB_DESC_BOS = 0x0F,
    TUSB_DESC_DEVICE_CAPABILITY = 0x10,
    TUSB_DESC_CS_INTERFACE = 0x24,
} tusb_desc_type_t;

typedef enum {
    TUSB_REQ_TYPE_STANDARD = 0,
    TUSB_REQ_TYPE_CLASS = 1,
    TUSB_REQ_TYPE_VENDOR = 2,
    TUSB_REQ_TYPE_INVALID = 3,
} tusb_request_type_t;

typedef enum {
    TUSB_REQ_GET_STATUS = 0,
    TUSB_REQ_SET_ADDRESS = 5,
    TUSB_REQ_GET_DESCRIPTOR = 6,
    TUSB_REQ_GET_CONFIGURATION = 8,
    TUSB_REQ_SET_CONFIGURATION = 9,
    TUSB_REQ_SET_INTERFACE = 11,
} tusb_request_code_t;

typedef enum {
    CONTROL_STAGE_IDLE = 0,
    CONTROL_STAGE_SETUP = 1,
    CONTROL_STAGE_DATA = 2,
    CONTROL_STAGE_ACK = 3,
} tusb_control_stage_t;

/* The 8-byte setup packet, little-endian on the wire. */
typedef struct __attribute__((packed)) {
    union {
        struct __attribute__((packed)) {
            uint8_t recipient : 5;
            uint8_t type : 2;
            uint8_t direction : 1;
        } bmRequestType_bit;
        uint8_t bmRequestType;
    };
    uint8_t bRequest;
    uint16_t wValue;
    uint16_t wIndex;
    uint16_t wLength;
} tusb_control_request_t;

/* ---- Stack calls ---- */

/* Starts port `rhport` in the given role. Thread context, once. */
bool tusb_init(uint8_t rhport, const tusb_rhport_init_t* init);
/* The device task: handles the events queued by the interrupt, waiting up
 * to `timeout_ms` (UINT32_MAX: without limit) for the first. Callbacks run
 * here. One thread only. */
void tud_task_ext(uint32_t timeout_ms, bool in_isr);
static inline void tud_task(void) {
    tud_task_ext(UINT32_MAX, false);
}
/* The controller interrupt: moves what the controller received to the
 * device task. Interrupt context. */
void tud_int_handler(uint8_t rhport);

/* Configured by the host and not suspended. Any thread. */
bool tud_mounted(void);
bool tud_suspended(void);
/* The bus speed the port runs at. */
tusb_speed_t tud_speed_get(void);

/* Answers a control request's data stage with `len` bytes of `buffer` (cut to
 * the request's wLength). From a control callback. */
bool tud_control_xfer(uint8_t rhport, const tusb_control_request_t* request, void* buffer, uint16_t len);

/* CDC-NCM: true when a frame of `size` bytes can be sent now. */
bool tud_network_can_xmit(uint16_t size);
/* Sends one frame: the stack calls tud_network_xmit_cb at once to copy it
 * into its transfer buffer. Only after tud_network_can_xmit said true. */
void tud_network_xmit(void* ref, uint16_t arg);
/* Arms the receiver for the next frame after tud_network_recv_cb. */
void tud_network_recv_renew(void);

/* ---- Application callbacks (defined by the firmware) ---- */

void tud_mount_cb(void);
void tud_umount_cb(void);
void tud_suspend_cb(bool remote_wakeup_en);
void tud_resume_cb(void);

const uint8_t* tud_descriptor_device_cb(void);
const uint8_t* tud_descriptor_configuration_cb(uint8_t index);
const uint8_t* tud_descriptor_device_qualifier_cb(void);
const uint8_t* tud_descriptor_other_speed_configuration_cb(uint8_t index);
const uint8_t* tud_descriptor_bos_cb(void);
/* A string descriptor (length byte, type 3, UTF-16LE), or NULL for none. */
const uint16_t* tud_descriptor_string_cb(uint8_t index, uint16_t langid);
/* A vendor control request at `stage`; false stalls it. */
bool tud_vendor_control_xfer_cb(uint8_t rhport, uint8_t stage, const tusb_control_request_t* request);

/* A received frame; the receiver stays closed until tud_network_recv_renew. */
bool tud_network_recv_cb(const uint8_t* src, uint16_t size);
/* Copies the frame `ref` into `dst` (room for the largest segment); returns
 * its size. */
uint16_t tud_network_xmit_cb(uint8_t* dst, void* ref, uint16_t arg);

#ifdef __cplusplus
}
#endif
