// The simulated co-processor's user-data area on the CryptoBackup channel:
// 20480 bytes of key material and device data, made on first use and kept in
// its state directory when it has one (in memory otherwise). A session opens
// with NwpInit and closes with NwpDeinit; inside it Read sends Ask and then
// the whole area in 512-byte data replies, UserDataWipe clears it and Write
// stores one chunk. Every other request, and any request outside a session,
// is refused with Nack; records of another size are dropped.
//
// One area a process. Every call may come from any host thread.
#pragma once

#include "peer_api/control_commands.h"
#include "coprocessor/coprocessor.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace board {
class ControlSocket;
}

// The directory of the area's file, before its first use. Unset, the
// in-process co-processor uses "coprocessor" in the board's state directory.
void coprocessor_crypto_backup_set_state_dir(const std::string& dir);

// The area as it stands, and a replacement for it (tests).
std::vector<uint8_t> coprocessor_crypto_backup_area();
void coprocessor_crypto_backup_set_area(std::span<const uint8_t> area);

struct CoprocessorCryptoBackupScript {
    bool silent = false;              // answers nothing
    uint32_t read_limit = UINT32_MAX; // a Read sends at most this many data bytes
    uint32_t nack_cmd = UINT32_MAX;   // the request answered with Nack
};
void coprocessor_crypto_backup_set_script(const CoprocessorCryptoBackupScript& script);

// The channel handler of the co-processor's table.
void coprocessor_crypto_backup_receive(Coprocessor& coprocessor, std::span<const uint8_t> record, void* context);

// The row "crypto-backup normal|silent|read-limit BYTES|nack CMD".
void coprocessor_crypto_backup_commands_add(board::ControlCommandTable& control);
