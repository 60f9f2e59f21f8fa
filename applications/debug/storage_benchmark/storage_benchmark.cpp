// The "storage_benchmark" command: checks that the user partition answers,
// counts what it holds and times file writes and reads of several sizes.
// Every failure is reported in red and the run goes on with the next step.
#include "storage_utils/dir_walk.h"
#include "rova_hal/rova_hal_cpu.h"
#include "storage_api/storage_api.h"

#include <stdio.h>

#include <cinttypes>
#include <memory>

// Opens the storage record, stops early when the card does not report FSE_OK, then counts the tree
// and runs a write and a read for each block count. Each read works on the file the write just
// before it left at BenchmarkPath, so the two go in that order. Two buffers sized for the largest
// transfer are made once and lent to both tests. Times come from the CPU cycle counter, averaged
// over the repeats.
extern "C" void storage_benchmark(PipeSide* pipe, RovaString* args, void* context);

namespace {

constexpr const char* BenchmarkPath = "/ext/benchmark.bin";
constexpr size_t BlockSize = 512;
// Transfers follow one another in the file with no seek between them, so a size of 512 bytes
// leaves a file of 5120 bytes.
constexpr size_t Repeats = 10;
// Keep the largest count last: the buffers are sized from the last entry, and a larger one before
// it would run past their end.
constexpr size_t BlockCounts[] = {1, 2, 5, 10, 50, 64, 128, 256};

// Runs before the first write, so a card without the benchmark file does not count it, while a
// later run does.
void count_tree(Storage* storage) {
    printf("Listing /ext directory\r\n");
    DirWalk* walk = dir_walk_alloc(storage);
    dir_walk_set_recursive(walk, true);
    uint32_t files = 0;
    uint32_t directories = 0;
    if(dir_walk_open(walk, "/ext")) {
        FileInfo info{};
        // The path is not needed, so null is passed for it; the info alone tells a directory from
        // a file.
        while(dir_walk_read(walk, nullptr, &info) == DirWalkOK) {
            if(file_info_is_dir(&info))
                directories++;
            else
                files++;
        }
    } else {
        printf("\033[31mStorage error: %s\r\n\033[0m", storage_error_get_desc(dir_walk_get_error(walk)));
    }
    dir_walk_close(walk);
    dir_walk_free(walk);
    printf("Total files: %" PRIu32 "\r\n", files);
    printf("Total directories: %" PRIu32 "\r\n", directories);
}

// The seconds of one of the `Repeats` transfers since `start`.
double seconds_per_transfer(uint32_t start) {
    // At least one cycle: a transfer faster than the counter is no division
    // by zero.
    const uint32_t cycles = rova_hal_cpu_get_cycle_count() - start;
    // Cycles over cycles per microsecond give microseconds, then seconds, then the share of one
    // transfer. With 160 cycles per microsecond, 1600000 cycles are 10000 us or 0.01 s, which is
    // 0.001 s for each of the ten.
    return double(cycles ? cycles : 1) / double(rova_hal_cpu_get_cycles_per_us()) / 1000000.0 / double(Repeats);
}

// Takes the size and time of one transfer: 512 bytes in 0.001 s print as 1.000 ms, 500.00 KiB/s
// and 0.49 MiB/s.
void print_speed(const char* what, size_t size, double seconds) {
    const double kib_per_s = double(size) / seconds / 1024.0;
    printf("%s %zu bytes took %0.3f ms, speed %0.2f KiB/s (%0.2f MiB/s)\r\n", what, size, seconds * 1000.0, kib_per_s,
           kib_per_s / 1024.0);
}

void write_test(Storage* storage, const uint8_t* buffer, size_t blocks) {
    const size_t size = blocks * BlockSize;
    File* file = storage_file_alloc(storage);
    if(!storage_file_open(file, BenchmarkPath, FSAM_WRITE, FSOM_CREATE_ALWAYS)) {
        printf("\033[31mFailed to open file\r\n\033[0m");
        storage_file_free(file);
        return;
    }
    // The clock starts after the open, so only the transfers are measured.
    const uint32_t start = rova_hal_cpu_get_cycle_count();
    bool ok = true;
    for(size_t i = 0; ok && i < Repeats; i++) {
        const size_t wrote = storage_file_write(file, buffer, size);
        // A short count is a failure: it ends the loop and no speed is printed for this size.
        if(wrote != size) {
            printf("\033[31mTried to write %zu bytes, wrote %zu\r\n\033[0m", size, wrote);
            printf("\033[31mFailed to write %zu blocks\r\n\033[0m", blocks);
            ok = false;
        }
    }
    // The cycle count is read here, before the file is freed, so the cost of freeing it is left
    // out.
    if(ok) print_speed("Write", size, seconds_per_transfer(start));
    storage_file_free(file);
}

void read_test(Storage* storage, uint8_t* buffer, size_t blocks) {
    const size_t size = blocks * BlockSize;
    File* file = storage_file_alloc(storage);
    if(!storage_file_open(file, BenchmarkPath, FSAM_READ, FSOM_OPEN_EXISTING)) {
        printf("\033[31mFailed to open file\r\n\033[0m");
        storage_file_free(file);
        return;
    }
    const uint32_t start = rova_hal_cpu_get_cycle_count();
    bool ok = true;
    for(size_t i = 0; ok && i < Repeats; i++) {
        // Each pass overwrites the buffer, so the check below sees the last chunk. Every chunk was
        // written from the same pattern, so its expected bytes do not depend on the pass.
        const size_t read = storage_file_read(file, buffer, size);
        if(read != size) {
            printf("\033[31mTried to read %zu bytes, read %zu\r\n\033[0m", size, read);
            printf("\033[31mFailed to read %zu blocks\r\n\033[0m", blocks);
            ok = false;
        }
    }
    if(ok) {
        print_speed("Read", size, seconds_per_transfer(start));
        // Compared after the time was taken, so checking does not slow the result. Byte 300, for
        // example, must hold 300 % 256 = 44.
        for(size_t j = 0; j < size; j++) {
            if(buffer[j] != uint8_t(j % 256)) {
                printf("\033[31mData mismatch at address %zu: %u != %u\r\n\033[0m", j, unsigned(buffer[j]),
                       unsigned(j % 256));
                // One line is enough: a bad block would otherwise print a line for each wrong
                // byte.
                break;
            }
        }
    }
    storage_file_free(file);
}

} // namespace

void storage_benchmark(PipeSide* pipe, RovaString* args, void* context) {
    (void)pipe;
    (void)args;
    (void)context;
    auto* storage = static_cast<Storage*>(rova_record_open(RECORD_STORAGE));
    if(storage_sd_status(storage, "/ext") != FSE_OK) {
        printf("\033[31mSD card is dead\r\n\033[0m");
        rova_record_close(RECORD_STORAGE);
        return;
    }
    printf("SD card is alive\r\n");
    count_tree(storage);

    // 256 blocks of 512 bytes make 131072 bytes, and two such buffers are held for the whole run.
    constexpr size_t Largest = BlockCounts[std::size(BlockCounts) - 1] * BlockSize;
    auto pattern = std::make_unique<uint8_t[]>(Largest);
    auto readback = std::make_unique<uint8_t[]>(Largest);
    // A byte depends only on its offset, so the front part of this one buffer serves each smaller
    // size as well.
    for(size_t i = 0; i < Largest; i++)
        pattern[i] = uint8_t(i % 256);
    for(size_t blocks : BlockCounts) {
        write_test(storage, pattern.get(), blocks);
        read_test(storage, readback.get(), blocks);
    }
    rova_record_close(RECORD_STORAGE);
}
