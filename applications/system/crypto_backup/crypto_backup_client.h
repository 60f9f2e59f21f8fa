/* The command's side of the intercom channel CryptoBackup: copies the
 * co-processor's user-data area out and back in, printing progress and
 * errors on the calling thread's output.
 *
 * Any firmware thread but the intercom's; one transfer at a time in the
 * whole system (a second caller waits for the first to end). Each step waits
 * at most 15000 ms for the co-processor, so a transfer ends within about a
 * minute whatever the peer does. */
#pragma once

#include "intercom_protocol/crypto_backup_frame.h"

#include <array>
#include <cstdint>

using CryptoBackupArea = std::array<uint8_t, CRYPTO_BACKUP_USER_DATA_SIZE>;

/* The whole area, or false after printing why not. */
bool crypto_backup_read_area(CryptoBackupArea& area);
/* Wipes the area and writes `area` over it; true only when every chunk was
 * acknowledged and the co-processor closed the session. */
bool crypto_backup_write_area(const CryptoBackupArea& area);
