/*
 * The sending side of a Kermit file transfer as the co-processor's ROM
 * bootloader takes it: one file, type-1 block checks, control-prefix
 * quoting, long packets, no windows. The sender answers the receiver's
 * packets one byte at a time; it has no timer of its own (the receiver NAKs
 * on its timeout).
 *
 * A sender belongs to one thread; it calls its io callbacks on that thread.
 * NULL arguments stop the system.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    /* The next bytes of the file; 0 at its end. */
    size_t (*src_file_read)(void* context, uint8_t* buffer, size_t length);
    /* Writes the whole packet; the bytes written. */
    size_t (*comms_send)(void* context, const uint8_t* buffer, size_t length);
} KermitIo;

typedef enum {
    KermitPacketTypeInit = 'S',
    KermitPacketTypeFile = 'F',
    KermitPacketTypeData = 'D',
    KermitPacketTypeEof = 'Z',
    KermitPacketTypeBreak = 'B',
    KermitPacketTypeAck = 'Y',
    KermitPacketTypeNak = 'N',
} KermitPacketType;

typedef enum {
    KermitFileTransferStateIdle = 0,
    KermitFileTransferStateSyncParams = 1,
    KermitFileTransferStateSendFileName = 2,
    KermitFileTransferStateSendFileData = 3,
    KermitFileTransferStateSendFileEof = 4,
    KermitFileTransferStateSendBreak = 5,
    KermitFileTransferStateDone = 6,
} KermitFileTransferState;

typedef enum {
    KermitPacketStateError = 0,
    KermitPacketStateWaitMark = 1,
    KermitPacketStateWaitLen = 2,
    KermitPacketStateWaitSeq = 3,
    KermitPacketStateWaitType = 4,
    KermitPacketStateWaitContents = 5,
    KermitPacketStateWaitChecksum = 6,
    KermitPacketStateWaitEnd = 7,
} KermitPacketState;

#define KERMIT_DEFAULT_MAX_PACKET_LENGTH 94u
#define KERMIT_DEFAULT_MAX_EXT_PACKET_LENGTH 9024u
#define KERMIT_FILE_NAME "FIRMWA.RPS"

typedef struct Kermit Kermit;

Kermit* kermit_alloc(const KermitIo* io, void* context);
void kermit_free(Kermit* kermit);
/* Sequence 0, default limits, no packet kept, transfer Idle. */
void kermit_reset_state(Kermit* kermit);
/* Sends Send-Init; false when it could not be sent whole. Idle only. */
bool kermit_start(Kermit* kermit, uint8_t timeout_seconds);
/* Feeds received bytes; false at the first byte that fails the transfer. */
bool kermit_feed_serial_data(Kermit* kermit, const uint8_t* data, size_t length);
/* True until the transfer is Done. */
bool kermit_is_active(const Kermit* kermit);
KermitFileTransferState kermit_get_state(const Kermit* kermit);

/* The wire helpers both ends share. */
static inline uint8_t kermit_tochar(uint32_t value) {
    return (uint8_t)(value + 32u);
}
static inline uint32_t kermit_unchar(uint8_t value) {
    return (uint32_t)value - 32u;
}
/* Type-1 block check of a byte sum. */
static inline uint8_t kermit_check(uint32_t sum) {
    return kermit_tochar((sum + ((sum & 192u) / 64u)) & 63u);
}
/* True for a byte sent as '#' + (byte ^ 0x40). */
static inline bool kermit_needs_control_quote(uint8_t byte) {
    return (byte & 0x60u) == 0 || byte == 0x7F;
}

#ifdef __cplusplus
}
#endif
