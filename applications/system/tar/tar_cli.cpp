// The "tar" command: packs a directory tree into a plain tar archive or
// unpacks an archive (plain, gzip or heatshrink) into a directory, on either
// partition. Driven by a host tool, so every run ends with "RET: 0" or
// "RET: 1".
#include "text/args.h"
#include "storage_api/storage_api.h"
#include "tar/tar_archive.h"

#include <stdio.h>
#include <string.h>

#include <cinttypes>

// Reads a sub-command and an archive path from the front of the argument string, takes what
// remains as the directory, and finds the sub-command in a table of actions. Storage is opened
// only after both paths have been checked. Each action prints its progress and ends through one
// helper that writes the result line for the host tool.
extern "C" void tar_command(PipeSide* pipe, RovaString* args, void* context);

namespace {

constexpr const char* ExtPrefix = "/ext";
constexpr const char* BkpPrefix = "/bkp";

using TarAction = bool (*)(Storage* storage, const char* archive_path, const char* directory);

struct TarCommand {
    const char* name;
    const char* help;
    TarAction action;
};

// The words carry terminal colour codes, green for success and red for failure, each followed by a
// reset.
const char* result_word(bool ok) {
    return ok ? "\033[32msuccess\033[0m" : "\033[31mfailed\033[0m";
}

// Hands ok back so that an action can print its result line and return in one statement.
bool finish(bool ok) {
    printf("RET: %d\r\n", ok ? 0 : 1);
    return ok;
}

bool pack(Storage* storage, const char* archive_path, const char* directory) {
    // Checked before the archive is opened for writing, so a missing source leaves no new archive
    // behind.
    if(!storage_dir_exists(storage, directory)) {
        printf("\033[31mError: Destination directory does not exist: %s\r\n\033[0m", directory);
        return finish(false);
    }
    TarArchive* archive = tar_archive_alloc(storage);
    if(!tar_archive_open(archive, archive_path, TarOpenModeWrite)) {
        printf("\033[31mError: Failed to open archive for writing\r\n\033[0m");
        tar_archive_free(archive);
        return finish(false);
    }
    printf("Compressing directory %s to %s\r\n", directory, archive_path);
    const uint32_t start = rova_get_tick();
    // The end of the archive is written only if the whole tree was added. The empty prefix stores
    // entries relative to the directory: /ext/src/notes.txt becomes notes.txt.
    const bool ok = tar_archive_add_dir(archive, directory, "") && tar_archive_finalize(archive);
    tar_archive_free(archive);
    // The unsigned difference stays right when the tick counter wraps once. Dividing by the ticks
    // in one millisecond gives milliseconds: 500 ticks at 2 per ms print as 250.
    printf("Compression %s in %" PRIu32 " ms \r\n", result_word(ok), (rova_get_tick() - start) / rova_ms_to_ticks(1));
    return finish(ok);
}

bool unpack(Storage* storage, const char* archive_path, const char* directory) {
    // Creates missing parents as well, and does so before the archive is opened, so the directory
    // exists even if the opening then fails.
    if(!storage_simply_mkpath(storage, directory)) {
        printf("\033[31mError: Failed to create directory: %s\r\n\033[0m", directory);
        return finish(false);
    }
    TarArchive* archive = tar_archive_alloc(storage);
    // The mode finds out for itself whether the archive is plain or compressed, so the command
    // needs no flag for it.
    if(!tar_archive_open(archive, archive_path, TarOpenModeReadAuto)) {
        printf("\033[31mError: Failed to open archive for reading\r\n\033[0m");
        tar_archive_free(archive);
        return finish(false);
    }
    printf("Extracting archive %s to %s\r\n", archive_path, directory);
    const uint32_t start = rova_get_tick();
    const bool ok = tar_archive_unpack_to(archive, directory, nullptr);
    tar_archive_free(archive);
    printf("Decompression %s in %" PRIu32 " ms \r\n", result_word(ok), (rova_get_tick() - start) / rova_ms_to_ticks(1));
    return finish(ok);
}

// Serves both lookup and usage text; a new row appears in each without further changes.
constexpr TarCommand commands[] = {
    {"c", "Compress directory to tar archive, <path> is the destination path, <args> is the source directory", pack},
    {"x", "Extract files from tar archive, <path> is the tar file path, <args> is the destination directory", unpack},
};

void print_usage() {
    printf("Usage:\r\n");
    printf("tar <cmd> <path> <args>\r\n");
    printf("The path must start with /bkp or /ext\r\n");
    printf("Cmd list:\r\n");
    for(const auto& row : commands)
        printf("\t%s%s - %s\r\n", row.name, strlen(row.name) <= 8 ? "\t" : "\t\t", row.help);
}

// The slash after the name is part of the match: "/extra/a.tar" is refused, and so is "/ext"
// alone. Shorter strings are no problem, as strncmp stops at their end.
bool on_a_partition(const char* path) {
    return strncmp(path, "/ext/", 5) == 0 || strncmp(path, "/bkp/", 5) == 0;
}

// Both paths on a partition; prints what is wrong otherwise.
bool paths_checked(const TarCommand& command, const char* archive_path, const char* directory) {
    bool ok = true;
    if(!on_a_partition(archive_path)) {
        printf("\033[31mError: Destination path must start with %s or %s: %s\r\n\033[0m", ExtPrefix, BkpPrefix,
               archive_path);
        ok = false;
    } else if(!on_a_partition(directory)) {
        printf("\033[31mError: Source path must start with %s or %s: %s\r\n\033[0m", ExtPrefix, BkpPrefix, directory);
        ok = false;
    }
    if(!ok) {
        printf("Example: tar %s /ext/backup.tar /ext/mydir\r\n", command.name);
        finish(false);
    }
    return ok;
}

const TarCommand* find_command(const RovaString* name) {
    for(const auto& row : commands)
        if(rova_string_equal_str(name, row.name)) return &row;
    return nullptr;
}

} // namespace

void tar_command(PipeSide* pipe, RovaString* args, void* context) {
    (void)pipe;
    (void)context;
    RovaString* name = rova_string_alloc();
    RovaString* archive_path = rova_string_alloc();
    const TarCommand* command = nullptr;
    // Each read takes its word off args, so the rest is the directory, which may hold spaces
    // without quotes. A missing path or an unclosed quote leaves command null and leads to the
    // usage text.
    if(args_read_string_and_trim(args, name) && args_read_probably_quoted_string_and_trim(args, archive_path))
        command = find_command(name);
    if(!command) {
        print_usage();
    } else if(paths_checked(*command, rova_string_get_cstr(archive_path), rova_string_get_cstr(args))) {
        auto* storage = static_cast<Storage*>(rova_record_open(RECORD_STORAGE));
        command->action(storage, rova_string_get_cstr(archive_path), rova_string_get_cstr(args));
        rova_record_close(RECORD_STORAGE);
    }
    rova_string_free(archive_path);
    rova_string_free(name);
}
