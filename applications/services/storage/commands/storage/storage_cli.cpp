// The "storage" command: the storage API's file and partition operations for
// a command-line user, each subcommand a handler over the connection's pipe.
#include "storage_cli.h"

#include "text/args.h"
#include "storage_utils/dir_walk.h"
#include "rova_hal/rova_hal_nvm.h"
#include "power_api/power_api.h"
#include "digest/md5_calc.h"
#include "storage_api/storage_handles.h"
#include "rova/core/lock.h"
#include "text/strint.h"
#include "tar/tar_archive.h"

#include <cinttypes>
#include <stdio.h>
#include <string.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The most write_chunk takes from the pipe before it writes: a count of 2500 goes as 1024, 1024
// and 452 bytes.
constexpr size_t kChunkBufferSize = 1024;
constexpr size_t kReadBlockSize = 128;
// write collects this many typed bytes for one storage write, rather than calling the service for
// each key.
constexpr size_t kWriteBufferSize = 512;
constexpr uint16_t kNameBufferSize = 255;
// A block size comes from the user; the bytes of one block pass through a
// buffer of this size, so the memory used does not follow the request.
constexpr size_t kReadChunkPieceSize = 4096;
// Time for the last lines to leave through the pipe before mkfs asks for the reboot.
constexpr uint32_t kRebootDelayMs = 100;
constexpr char kCtrlC = 0x03;

using Handler = void (*)(PipeSide* pipe, const char* path, RovaString* args);

// One row serves both the lookup and the usage text, so the two cannot disagree about which
// subcommands exist.
struct Subcommand {
    const char* name;
    const char* help;
    Handler handler;
};

void print_error(FS_Error error) {
    printf("Storage error: %s\r\n", storage_error_get_desc(error));
}

void print_file_error(File* file) {
    print_error(storage_file_get_error(file));
}

// Declared early to break a circle: handlers print the usage, the usage walks kSubcommands, and
// that table names the handlers.
void print_usage();

// The command's input is the pipe; fewer bytes than asked mean it ended.
size_t receive(PipeSide* pipe, void* data, size_t size) {
    return pipe_receive(pipe, data, size);
}

// Bytes exactly as they are, zeros included.
void print_bytes(const void* data, size_t size) {
    fwrite(data, 1, size, stdout);
}

// Accepts only text that is a number to its last character: "12ab" converts to 12 but leaves end
// at "a", so it is refused. The caller must not use value after a false.
bool parse_decimal_u32(const char* text, uint32_t* value) {
    char* end = nullptr;
    if(strint_to_uint32(text, &end, value, 10) != StrintParseNoError) return false;
    return *end == '\0';
}

// Appends exactly the announced number of raw bytes. The count is checked before the file is
// opened, so a bad one leaves no new file behind. A count of 0 prints "Ready" and writes nothing.
void handle_write_chunk(PipeSide* pipe, const char* path, RovaString* args) {
    uint32_t remaining = 0;
    if(!parse_decimal_u32(rova_string_get_cstr(args), &remaining)) {
        print_usage();
        return;
    }
    StorageRecord storage;
    StorageFileHandle file(storage_file_alloc(storage.get()));
    if(!storage_file_open(file.get(), path, FSAM_WRITE, FSOM_OPEN_APPEND)) {
        print_file_error(file.get());
        return;
    }
    // Sent only once the file is open. A client that waits for this line never sends data after a
    // refusal, when the shell would read those bytes as typed input.
    puts("Ready\r");
    fflush(stdout);
    std::vector<uint8_t> buffer(kChunkBufferSize);
    while(remaining > 0) {
        size_t n = remaining < kChunkBufferSize ? remaining : kChunkBufferSize;
        // A short chunk is dropped whole, while the chunks already written stay. If the input ends
        // after 2000 of 3000 bytes, the file gains 1024 and the other 976 are lost.
        if(receive(pipe, buffer.data(), n) != n) break;
        if(storage_file_write(file.get(), buffer.data(), n) != n) {
            print_file_error(file.get());
            break;
        }
        remaining -= uint32_t(n);
    }
}

// Sends a file at the client's pace: the size first, then "Ready?" before each block, which goes
// out after one byte of answer. The block size is the user's, while the memory used is bounded by
// kReadChunkPieceSize.
void handle_read_chunks(PipeSide* pipe, const char* path, RovaString* args) {
    uint32_t block_size = 0;
    if(sscanf(rova_string_get_cstr(args), "%" SCNu32, &block_size) != 1) {
        print_usage();
        return;
    }
    StorageRecord storage;
    StorageFileHandle file(storage_file_alloc(storage.get()));
    if(!storage_file_open(file.get(), path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        print_file_error(file.get());
        return;
    }
    uint64_t remaining = storage_file_size(file.get());
    printf("Size: %" PRIu64 "\r\n", remaining);
    // A block size of 0 asks for the size alone. Without this test the buffer would be empty and
    // no block could ever move forward.
    if(block_size != 0) {
        // A block of 10000 passes through 4096 bytes of memory as pieces of 4096, 4096 and 1808,
        // and a block of 100 gets a buffer of just 100.
        std::vector<uint8_t> buffer(block_size < kReadChunkPieceSize ? block_size : kReadChunkPieceSize);
        while(remaining > 0) {
            puts("\r\nReady?\r");
            fflush(stdout);
            uint8_t answer;
            // Any byte counts as the go-ahead, since its value is not looked at. An ended input
            // stops the transfer.
            if(receive(pipe, &answer, 1) != 1) break;
            uint64_t block_read = 0;
            // Ends at a full block or at the end of the file. A block of 4000000000 on a 3000 byte
            // file asks for 4096, gets 3000 and is done after one answer.
            while(block_read < block_size && block_read < remaining) {
                uint64_t want = block_size - block_read;
                if(want > buffer.size()) want = buffer.size();
                size_t got = storage_file_read(file.get(), buffer.data(), size_t(want));
                print_bytes(buffer.data(), got);
                block_read += got;
                if(got < want) break;
            }
            // A read that moves nothing before the end would ask forever.
            if(block_read == 0) {
                print_file_error(file.get());
                break;
            }
            // Capped because remaining is unsigned and a piece is not cut to it. Had the file
            // grown from 3000 to 3500 bytes, the read could return 3500, and a plain subtraction
            // would wrap to a huge count.
            remaining -= block_read < remaining ? block_read : remaining;
        }
    }
    puts("\r");
}

// The root is not a directory the storage service is asked about here. Its two entries are fixed
// text, which handle_tree prints on its own between its walks.
void print_partitions_root() {
    puts("\t[D] bkp\r");
    puts("\t[D] ext\r");
}

void handle_list(PipeSide*, const char* path, RovaString*) {
    if(strcmp(path, "/") == 0) {
        print_partitions_root();
        return;
    }
    StorageRecord storage;
    StorageFileHandle dir(storage_file_alloc(storage.get()));
    if(!storage_dir_open(dir.get(), path)) {
        print_file_error(dir.get());
        return;
    }
    std::array<char, kNameBufferSize> name{};
    FileInfo info{};
    // Tells a directory without entries, which prints "Empty", from one that was listed.
    bool any = false;
    while(storage_dir_read(dir.get(), &info, name.data(), kNameBufferSize)) {
        any = true;
        if(file_info_is_dir(&info)) {
            printf("\t[D] %s\r\n", name.data());
        } else {
            printf("\t[F] %s %" PRIu32 "b\r\n", name.data(), uint32_t(info.size));
        }
    }
    if(!any) puts("\tEmpty\r");
    storage_dir_close(dir.get());
}

// The file is handed over unopened, and the digest helper gets the path with it. The digest is
// printed only on success, otherwise the error it reported.
void handle_md5(PipeSide*, const char* path, RovaString*) {
    StorageRecord storage;
    StorageFileHandle file(storage_file_alloc(storage.get()));
    RovaString* digest = rova_string_alloc();
    FS_Error error = FSE_OK;
    if(md5_string_calc_file(file.get(), path, digest, &error)) {
        printf("%s\r\n", rova_string_get_cstr(digest));
    } else {
        print_error(error);
    }
    rova_string_free(digest);
}

// Three kinds of path: "/" has no storage behind it and gets a fixed word, the two partition roots
// report their space, and anything else is looked up as a file or directory.
void handle_stat(PipeSide*, const char* path, RovaString*) {
    if(strcmp(path, "/") == 0) {
        puts("Storage\r");
        return;
    }
    StorageRecord storage;
    // The whole path must match, so "/ext" reports the partition while "/ext/dir" goes on to the
    // ordinary lookup.
    if(strcmp(path, STORAGE_EXT_PATH_PREFIX) == 0 || strcmp(path, STORAGE_BKP_PATH_PREFIX) == 0) {
        uint64_t total = 0;
        uint64_t free_space = 0;
        bool read_only = false;
        FS_Error error = storage_common_fs_info(storage.get(), path, &total, &free_space, &read_only);
        if(error != FSE_OK) {
            print_error(error);
            return;
        }
        // Dividing to KiB before narrowing lets 32 bits hold sizes just short of 4 TiB, where a
        // count of bytes would stop at 4 GiB.
        printf("Storage%s, %" PRIu32 "KiB total, %" PRIu32 "KiB free\r\n", read_only ? ", read-only" : "",
               uint32_t(total / 1024), uint32_t(free_space / 1024));
        return;
    }
    FileInfo info{};
    FS_Error error = storage_common_stat(storage.get(), path, &info);
    if(error != FSE_OK) {
        print_error(error);
    } else if(file_info_is_dir(&info)) {
        puts("Directory\r");
    } else {
        printf("File, size: %" PRIu32 "b\r\n", uint32_t(info.size));
    }
}

void handle_info(PipeSide*, const char* path, RovaString*) {
    StorageRecord storage;
    SDInfo info{};
    FS_Error error = storage_sd_info(storage.get(), path, &info);
    if(error != FSE_OK) {
        print_error(error);
        return;
    }
    // The card's short texts are fixed-size fields, not always terminated.
    std::string oem(info.oem_id, strnlen(info.oem_id, sizeof(info.oem_id)));
    // strnlen stops at the end of the field when no zero is found, and the copy gives printf the
    // terminated text it needs.
    std::string product(info.product_name, strnlen(info.product_name, sizeof(info.product_name)));
    printf("Label: %s\r\nType: %s\r\nTotal: %" PRIu32 "KiB\r\nFree: %" PRIu32 "KiB\r\nUsed: %" PRIu32
           "KiB\r\nID: %02x%s %s v%i.%i\r\nSN: %04" PRIx32 " %02i/%i\r\n",
           info.label, storage_sd_fs_type_get_text(info.fs_type), info.kb_total, info.kb_free,
           info.kb_total - info.kb_free, info.manufacturer_id, oem.c_str(), product.c_str(),
           int(info.product_revision_major), int(info.product_revision_minor), info.product_serial_number,
           int(info.manufacturing_month), int(info.manufacturing_year));
}

// False when the walk could not start (the error line is printed).
bool print_tree(Storage* storage, const char* path) {
    DirWalk* walk = dir_walk_alloc(storage);
    bool started = dir_walk_open(walk, path);
    if(!started) {
        print_error(dir_walk_get_error(walk));
    } else {
        RovaString* entry = rova_string_alloc();
        FileInfo info{};
        bool any = false;
        while(dir_walk_read(walk, entry, &info) == DirWalkOK) {
            any = true;
            if(file_info_is_dir(&info)) {
                printf("\t[D] %s\r\n", rova_string_get_cstr(entry));
            } else {
                printf("\t[F] %s %" PRIu32 "b\r\n", rova_string_get_cstr(entry), uint32_t(info.size));
            }
        }
        if(!any) puts("\tEmpty\r");
        rova_string_free(entry);
    }
    dir_walk_free(walk);
    return started;
}

void handle_tree(PipeSide*, const char* path, RovaString*) {
    StorageRecord storage;
    // No single walk covers the root, so each partition is walked under its own heading. The
    // results are ignored on purpose of the output: an error line for bkp does not keep ext from
    // being listed.
    if(strcmp(path, "/") == 0) {
        puts("\t[D] bkp\r");
        print_tree(storage.get(), STORAGE_BKP_PATH_PREFIX);
        puts("\t[D] ext\r");
        print_tree(storage.get(), STORAGE_EXT_PATH_PREFIX);
        return;
    }
    print_tree(storage.get(), path);
}

// Sends the whole file at once after its size, with no questions in between as read_chunks has.
// The bytes go out unchanged, so a reader needs the size to know where the content ends.
void handle_read(PipeSide*, const char* path, RovaString*) {
    StorageRecord storage;
    StorageFileHandle file(storage_file_alloc(storage.get()));
    if(!storage_file_open(file.get(), path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        print_file_error(file.get());
        return;
    }
    printf("Size: %" PRIu32 "\r\n", uint32_t(storage_file_size(file.get())));
    std::array<uint8_t, kReadBlockSize> block;
    size_t got;
    while((got = storage_file_read(file.get(), block.data(), block.size())) > 0)
        print_bytes(block.data(), got);
    puts("\r");
}

// False after a short write (the error line is printed).
bool write_buffered(File* file, const std::vector<uint8_t>& buffer) {
    if(buffer.empty()) return true;
    if(storage_file_write(file, buffer.data(), buffer.size()) == buffer.size()) return true;
    print_file_error(file);
    return false;
}

// Takes the input a byte at a time, echoes it and appends it in blocks. Of 1300 typed bytes two
// blocks of 512 are written along the way, and the last 276 wait for Ctrl+C.
void handle_write(PipeSide* pipe, const char* path, RovaString*) {
    StorageRecord storage;
    StorageFileHandle file(storage_file_alloc(storage.get()));
    if(!storage_file_open(file.get(), path, FSAM_WRITE, FSOM_OPEN_APPEND)) {
        print_file_error(file.get());
        return;
    }
    puts("Just write your text data. New line by Ctrl+Enter, exit by Ctrl+C.\r");
    fflush(stdout);
    std::vector<uint8_t> buffer;
    buffer.reserve(kWriteBufferSize);
    uint8_t byte;
    // An input that ends without Ctrl+C drops what is still buffered.
    while(receive(pipe, &byte, 1) == 1) {
        // Checked before the byte is stored, so the Ctrl+C itself is neither echoed nor written to
        // the file.
        if(byte == kCtrlC) {
            write_buffered(file.get(), buffer);
            break;
        }
        buffer.push_back(byte);
        // Echoed and flushed at once, so that the user sees each key as it is typed rather than
        // when the output buffer fills.
        putchar(byte);
        fflush(stdout);
        if(buffer.size() == kWriteBufferSize) {
            if(!write_buffered(file.get(), buffer)) break;
            // Empties the buffer but keeps its reserved memory, so the next 512 bytes need no new
            // allocation.
            buffer.clear();
        }
    }
    puts("\r");
}

// The destination of copy, rename and extract; false prints the usage.
bool read_second_path(RovaString* args, RovaString* path) {
    if(args_read_probably_quoted_string_and_trim(args, path)) return true;
    print_usage();
    return false;
}

// The common body of copy and rename. Success prints nothing, and new_path is freed at the one
// exit, after target, which points into it, was last used.
void handle_copy_or_rename(const char* path, RovaString* args, bool rename) {
    RovaString* new_path = rova_string_alloc();
    if(read_second_path(args, new_path)) {
        StorageRecord storage;
        const char* target = rova_string_get_cstr(new_path);
        FS_Error error;
        if(rename) {
            // Rename goes straight to the service. The test for two spellings of one file belongs
            // to copy alone.
            error = storage_common_rename(storage.get(), path, target);
        } else if(storage_common_equivalent_path(storage.get(), path, target)) {
            // A file copied onto itself would wait for its own open handle.
            error = FSE_EXIST;
        } else {
            error = storage_common_copy(storage.get(), path, target);
        }
        if(error != FSE_OK) print_error(error);
    }
    rova_string_free(new_path);
}

void handle_copy(PipeSide*, const char* path, RovaString* args) {
    handle_copy_or_rename(path, args, false);
}

void handle_rename(PipeSide*, const char* path, RovaString* args) {
    handle_copy_or_rename(path, args, true);
}

void handle_remove(PipeSide*, const char* path, RovaString*) {
    StorageRecord storage;
    FS_Error error = storage_common_remove(storage.get(), path);
    if(error != FSE_OK) print_error(error);
}

void handle_mkdir(PipeSide*, const char* path, RovaString*) {
    StorageRecord storage;
    FS_Error error = storage_common_mkdir(storage.get(), path);
    if(error != FSE_OK) print_error(error);
}

// Any failure, a missing path included, is reported as "Invalid arguments" instead of the storage
// error the other handlers print.
void handle_timestamp(PipeSide*, const char* path, RovaString*) {
    StorageRecord storage;
    uint32_t timestamp = 0;
    if(storage_common_timestamp(storage.get(), path, &timestamp) != FSE_OK) {
        puts("Invalid arguments\r");
    } else {
        printf("Timestamp %" PRIu32 "\r\n", timestamp);
    }
}

// The callback for entries being unpacked, giving the user one progress line each. It accepts
// every entry by returning true.
bool print_archive_entry(const char* name, bool is_directory, void*) {
    printf("\t%s %s\r\n", is_directory ? "D" : "F", name);
    return true;
}

// Each step runs only if the one before it worked: the archive is opened first, so a bad one
// creates no destination directory. The archive object is freed whatever happened.
void extract(Storage* storage, const char* path, const char* destination) {
    TarArchive* archive = tar_archive_alloc(storage);
    if(!tar_archive_open(archive, path, TarOpenModeReadAuto)) {
        puts("Failed to open archive\r");
    } else if(!storage_simply_mkpath(storage, destination)) {
        puts("Failed to create output path\r");
    } else {
        tar_archive_set_file_callback(archive, print_archive_entry, nullptr);
        printf("Unpacking to %s\r\n", destination);
        // Unpacking may take long, so the line above is pushed out before it begins.
        fflush(stdout);
        uint32_t start = rova_get_tick();
        bool unpacked = tar_archive_unpack_to(archive, destination, nullptr);
        // The unsigned difference stays right even if the tick counter wraps once in between: from
        // 0xFFFFFFF0 to 0x10 is 32 ticks.
        printf("Decompression %s in %" PRIu32 " ticks \r\n", unpacked ? "success" : "failed", rova_get_tick() - start);
    }
    tar_archive_free(archive);
}

void handle_extract(PipeSide*, const char* path, RovaString* args) {
    RovaString* destination = rova_string_alloc();
    if(read_second_path(args, destination)) {
        StorageRecord storage;
        extract(storage.get(), path, rova_string_get_cstr(destination));
    }
    rova_string_free(destination);
}

// Asks the question and waits for y or n (either case); true for yes. A no
// prints "Cancelled."; input that ends first answers nothing.
bool confirm(PipeSide* pipe, const char* question, const char* path, const char* working) {
    printf(question, path);
    fflush(stdout);
    uint8_t byte;
    while(receive(pipe, &byte, 1) == 1) {
        if(byte == 'y' || byte == 'Y') {
            puts(working);
            fflush(stdout);
            return true;
        }
        if(byte == 'n' || byte == 'N') {
            puts("Cancelled.\r");
            return false;
        }
    }
    return false;
}

// Asks before the storage record is opened, so nothing of the service is held while the user
// thinks. A no, or an ended input, returns without touching the partition.
void handle_format(PipeSide* pipe, const char* path, RovaString*) {
    if(!confirm(pipe, "Formatting \"%s\", All data will be lost! Are you sure (y/n)?\r\n", path,
                "Formatting, please wait...\r"))
        return;
    StorageRecord storage;
    FS_Error error = storage_sd_format(storage.get(), path);
    if(error != FSE_OK) {
        print_error(error);
    } else {
        puts("Patition was successfully formatted.\r");
    }
}

void handle_mkfs(PipeSide* pipe, const char* path, RovaString*) {
    if(!confirm(pipe,
                "Creating filesystem on \"%s\". All data will be lost and device will be rebooted! Are you sure "
                "(y/n)?\r\n",
                path, "Creating filesystem, please wait...\r"))
        return;
    StorageRecord storage;
    FS_Error error = storage_sd_make_filesystem(storage.get(), path);
    // A failure ends here, before the reset and the reboot below, so the user can read the error
    // and the device keeps running.
    if(error != FSE_OK) {
        print_error(error);
        return;
    }
    puts("Filesystem was successfully created.\r");
    rova_hal_nvm_reset();
    puts("Rebooting...\r");
    // The flush hands the text to the pipe and the delay gives it time to be delivered, since
    // nothing can be sent once the reboot is under way.
    fflush(stdout);
    rova_delay_ms(kRebootDelayMs);
    // Through the power service, so that its Shutdown event lets storage
    // sync first and the co-processor is reset with the microcontroller.
    RovaRecord<Power> power(RECORD_POWER);
    power_reboot(power.get(), PowerRebootNormal);
}

// The order here is the order of the usage text. A new subcommand needs its handler and a row, and
// nothing else in the lookup changes.
constexpr Subcommand kSubcommands[] = {
    {"write_chunk", "read data from cli and append it to file, <args> should contain how many bytes you want to write",
     handle_write_chunk},
    {"read_chunks",
     "read data from file and print file size and content to cli, <args> should contain how many bytes you want "
     "to read in block",
     handle_read_chunks},
    {"list", "list files and dirs", handle_list},
    {"md5", "md5 hash of the file", handle_md5},
    {"stat", "info about file or dir", handle_stat},
    {"info", "get FS info", handle_info},
    {"tree", "list files and dirs, recursive", handle_tree},
    {"read", "read text from file and print file size and content to cli", handle_read},
    {"write", "read text from cli and append it to file, stops by ctrl+c", handle_write},
    {"copy", "copy file to new file, <args> must contain new path", handle_copy},
    {"remove", "delete the file or directory", handle_remove},
    {"rename", "move file to new file, <args> must contain new path", handle_rename},
    {"mkdir", "creates a new directory", handle_mkdir},
    {"timestamp", "last modification timestamp", handle_timestamp},
    {"extract", "extract tar archive to destination", handle_extract},
    {"format", "format filesystem on specified partition", handle_format},
    {"mkfs", "create filesystem, path must be \"/\"", handle_mkfs},
};

void print_usage() {
    puts("Usage:\r");
    puts("storage <cmd> <path> <args>\r");
    puts("The path must start with /bkp or /ext\r");
    puts("Cmd list:\r");
    for(const Subcommand& row : kSubcommands) {
        // Lines up the help with tab stops of eight: "list" ends at column 12 and needs two tabs
        // to reach 24, while "timestamp" ends at 17 and needs one.
        printf("\t%s%s - %s\r\n", row.name, strlen(row.name) <= 8 ? "\t\t" : "\t", row.help);
    }
}

// Only a full name matches, so "lis" does not find list. The pointer leads into the constant table
// and stays valid.
const Subcommand* find_subcommand(const char* name) {
    for(const Subcommand& row : kSubcommands) {
        if(strcmp(row.name, name) == 0) return &row;
    }
    return nullptr;
}

} // namespace

// Takes two words off the front of args, the subcommand and the path, and leaves the rest to the
// handler. A missing part, an unclosed quote or an unknown name leaves row null and prints the
// usage.
void storage_command(PipeSide* pipe, RovaString* args, void*) {
    RovaString* name = rova_string_alloc();
    RovaString* path = rova_string_alloc();
    const Subcommand* row = nullptr;
    if(args_read_string_and_trim(args, name) && args_read_probably_quoted_string_and_trim(args, path)) {
        row = find_subcommand(rova_string_get_cstr(name));
    }
    if(row) {
        // The path points into a string that is freed right after this call, so a handler must not
        // keep it once it returns.
        row->handler(pipe, rova_string_get_cstr(path), args);
    } else {
        print_usage();
    }
    rova_string_free(name);
    rova_string_free(path);
}
