// The "crypto_backup" command: keeps a copy of the co-processor's user-data
// area (its key material) in a file on the backup partition and writes it
// back. Driven by a host tool, so every subcommand ends with "RET: 0" or
// "RET: 1".
#include "crypto_backup_client.h"

#include "text/args.h"
#include "storage_api/storage_api.h"

#include <stdio.h>
#include <string.h>

#include <memory>

// Parses the first word of the command line, looks it up in a table and runs the matching handler
// with the rest of the arguments. The handlers move one whole area between the co-processor,
// through crypto_backup_client.h, and the backup file, through the storage record. Each handler
// holds that record only around its file work and leaves through finish(), which prints the status
// line the host reads.
#define TAG "CryptoBackup"

// Declared here with C linkage, which the definition at the end of the file then takes on.
extern "C" void crypto_backup_client_command(PipeSide* pipe, RovaString* args, void* context);

namespace {

constexpr const char* BackupPath = "/bkp/crypto_backup.bin";

using Subcommand = bool (*)(RovaString* args);

struct CryptoBackupClient {
    const char* command;
    const char* help;
    Subcommand implementation;
};

// The file: written whole or not at all, and never over an existing one.
bool write_backup(Storage* storage, const CryptoBackupArea& area) {
    File* file = storage_file_alloc(storage);
    bool ok = storage_file_open(file, BackupPath, FSAM_WRITE, FSOM_CREATE_NEW);
    // Leaves before the clean-up below: on FSE_EXIST the path names an earlier backup, which must
    // not be removed.
    if(!ok) {
        if(storage_file_get_error(file) == FSE_EXIST)
            ROVA_LOG_E(TAG, "File already exists");
        else
            ROVA_LOG_E(TAG, "Failed to open file");
        storage_file_free(file);
        return false;
    }
    ok = storage_file_write(file, area.data(), area.size()) == area.size();
    if(!ok) ROVA_LOG_E(TAG, "Failed to write data to file");
    // The close comes first in the expression so that it runs even after a short write; its own
    // failure also makes the backup count as failed.
    ok = storage_file_close(file) && ok;
    storage_file_free(file);
    // A partial copy of the key material is worse than none: it would be
    // restored as if it were whole.
    if(!ok) storage_simply_remove(storage, BackupPath);
    return ok;
}

// The file must hold exactly one area: anything else is not a backup.
bool read_backup(Storage* storage, CryptoBackupArea& area) {
    File* file = storage_file_alloc(storage);
    bool ok = storage_file_open(file, BackupPath, FSAM_READ, FSOM_OPEN_EXISTING);
    if(!ok) {
        ROVA_LOG_E(TAG, "Failed to open file");
    } else {
        // The size test rejects a file that is too long, which the read alone would accept. On
        // failure `area` may be partly filled, so callers must not use it.
        ok = storage_file_size(file) == area.size() && storage_file_read(file, area.data(), area.size()) == area.size();
        if(!ok) ROVA_LOG_E(TAG, "Failed to read data from file");
    }
    storage_file_free(file);
    return ok;
}

// Passes its argument through, so a handler can print the status and return in one statement. It
// has to be the last output.
bool finish(bool ok) {
    printf("RET: %d\r\n", ok ? 0 : 1);
    return ok;
}

// The areas live on the heap: the command's stack is 4096 bytes.
std::unique_ptr<CryptoBackupArea> new_area() {
    return std::make_unique<CryptoBackupArea>();
}

bool create(RovaString*) {
    auto area = new_area();
    // The area is read in full before the file is created, so a failed transfer leaves no file
    // behind.
    bool ok = crypto_backup_read_area(*area);
    if(ok) {
        auto* storage = static_cast<Storage*>(rova_record_open(RECORD_STORAGE));
        ok = write_backup(storage, *area);
        rova_record_close(RECORD_STORAGE);
    }
    if(ok)
        printf("\033[32mData successfully created to %s\r\n\033[0m", BackupPath);
    else
        printf("\033[31mError: Failed to create to %s\r\n\033[0m", BackupPath);
    return finish(ok);
}

// Inside this namespace the name hides the stdio.h function that takes a path. The rest of the
// arguments must be exactly "Yes": `crypto_backup remove Yes` deletes the file, while `yes` or
// nothing prints the warning and RET: 1.
bool remove(RovaString* args) {
    if(!rova_string_equal_str(args, "Yes")) {
        printf("\033[31mDeleting this file in the future may result in the device not functioning properly.\r\n"
               "\033[0m");
        return finish(false);
    }
    auto* storage = static_cast<Storage*>(rova_record_open(RECORD_STORAGE));
    const bool ok = storage_simply_remove(storage, BackupPath);
    rova_record_close(RECORD_STORAGE);
    if(ok) {
        printf("\033[32mFile %s removed successfully\r\n\033[0m", BackupPath);
    } else {
        ROVA_LOG_E(TAG, "Failed to delete file");
        printf("\033[31mError: Failed to remove file %s\r\n\033[0m", BackupPath);
    }
    return finish(ok);
}

bool restore(RovaString*) {
    auto area = new_area();
    auto* storage = static_cast<Storage*>(rova_record_open(RECORD_STORAGE));
    const bool read = read_backup(storage, *area);
    rova_record_close(RECORD_STORAGE);
    // The file is checked whole before the area is wiped.
    if(!read) {
        printf("\033[31mError: Failed to read data from %s\r\n\033[0m", BackupPath);
        return finish(false);
    }
    // The backup file is only read here, so after a failed write it is still there for another
    // restore.
    const bool ok = crypto_backup_write_area(*area);
    if(ok)
        printf("\033[32mData successfully restored to %s\r\n\033[0m", BackupPath);
    else
        printf("\033[31mError: Failed to restore data to %s\r\n\033[0m", BackupPath);
    return finish(ok);
}

bool verify(RovaString*) {
    auto area = new_area();
    auto file = new_area();
    bool ok = crypto_backup_read_area(*area);
    if(!ok) {
        printf("\033[31mError: Failed to read user data\r\n\033[0m");
    } else {
        auto* storage = static_cast<Storage*>(rova_record_open(RECORD_STORAGE));
        ok = read_backup(storage, *file);
        rova_record_close(RECORD_STORAGE);
        if(!ok) printf("\033[31mError: Failed to read data from file\r\n\033[0m");
    }
    // The buffers are compared only when both reads succeeded; otherwise one of them holds no real
    // data. A failed read therefore prints two errors, its own and the general one below.
    ok = ok && *area == *file;
    if(ok)
        printf("\033[32mData verification successful to %s\r\n\033[0m", BackupPath);
    else
        printf("\033[31mError: Data verification failed to %s\r\n\033[0m", BackupPath);
    return finish(ok);
}

// A new subcommand needs only a row here: both the lookup and the usage text walk this table.
constexpr CryptoBackupClient subcommands[] = {
    {"create", "create user_data NWP", create},
    {"remove", "remove user_data NWP", remove},
    {"restore", "restore user_data NWP", restore},
    {"verify", "verify user_data NWP", verify},
};

void print_usage() {
    printf("Usage:\r\n");
    printf("crypto_backup <cmd> <args>\r\n");
    printf("Cmd list:\r\n");
    // The tabs line up the help column: "create" starts at column 8 and ends at 14, and two tabs
    // take it to 16 and then 24.
    for(const auto& row : subcommands)
        printf("\t%s%s - %s\r\n", row.command, strlen(row.command) <= 8 ? "\t\t" : "\t", row.help);
}

} // namespace

void crypto_backup_client_command(PipeSide* pipe, RovaString* args, void* context) {
    (void)pipe;
    (void)context;
    RovaString* word = rova_string_alloc();
    const CryptoBackupClient* chosen = nullptr;
    // With no word to read, or one that matches no row, `chosen` stays null and the usage is
    // printed without a RET line.
    if(args_read_string_and_trim(args, word)) {
        for(const auto& row : subcommands)
            if(rova_string_equal_str(word, row.command)) chosen = &row;
    }
    // `word` can go before the handler runs, since `chosen` points into the constant table and not
    // into the string.
    rova_string_free(word);
    if(chosen)
        chosen->implementation(args);
    else
        print_usage();
}
