/* The record of the intercom channel CryptoBackup, shared by both ends: one
 * 524-byte layout in both directions (little-endian, packed). */
#pragma once

#include <stddef.h>
#include <stdint.h>

/* The size of the co-processor's user-data area: its key material and
 * device data. */
#define CRYPTO_BACKUP_USER_DATA_SIZE 20480
#define CRYPTO_BACKUP_EVENT_DATA_SIZE 512
#define CRYPTO_BACKUP_EVENT_SIZE 524

typedef enum : uint32_t {
    CryptoBackupCmdRead = 0, /* request: send the whole area; replies with it carry data */
    CryptoBackupCmdWrite = 1,
    CryptoBackupCmdNwpInit = 2,
    CryptoBackupCmdNwpDeinit = 3,
    CryptoBackupCmdUserDataWipe = 4,
    CryptoBackupCmdAsk = 5,  /* acknowledge */
    CryptoBackupCmdNack = 6, /* refusal */
    CryptoBackupCmdMax = 7,
    CryptoBackupCmdError = 0xFFFFFFFF,
} CryptoBackupCmd;

typedef struct {
    CryptoBackupCmd cmd;
    uint32_t address;   /* byte offset in the user-data area (Write) */
    uint32_t data_size; /* bytes used in `data` */
    uint8_t data[CRYPTO_BACKUP_EVENT_DATA_SIZE];
} CryptoBackupEvent;

#ifdef __cplusplus
static_assert(sizeof(CryptoBackupEvent) == CRYPTO_BACKUP_EVENT_SIZE);
static_assert(offsetof(CryptoBackupEvent, data) == 12);
static_assert(CRYPTO_BACKUP_USER_DATA_SIZE % CRYPTO_BACKUP_EVENT_DATA_SIZE == 0);
#endif
