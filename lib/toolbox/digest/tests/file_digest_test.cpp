// CRC-32, MD5 and SHA-256 of storage files against the buffer forms and
// published check values, with progress and the errors of a missing file.
#include "digest/crc32_calc.h"
#include "digest/md5_calc.h"
#include "digest/sha256_calc.h"

#include "storage/testing/storage_test_support.h"
#include "text/testing/test_string.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using storage_test::StorageService;

// The low byte of i * 31 repeats every 256 bytes, which alone would make all 512-byte pieces
// equal. The i >> 9 term changes with each piece (0, 1, 2 for 1536 bytes), so a piece skipped,
// repeated or swapped changes the checksum.
std::string pattern(size_t size) {
    std::string data;
    for(size_t i = 0; i < size; i++)
        data.push_back(char((i * 31) ^ (i >> 9)));
    return data;
}

TEST(FileDigest, CrcOfFilesWithProgress) {
    StorageService service;
    Storage* storage = service.storage();
    File* file = storage_file_alloc(storage);
    for(size_t size : {size_t(0), size_t(100), size_t(512), size_t(1536), size_t(70000)}) {
        const std::string data = pattern(size);
        if(size > 0) {
            ASSERT_TRUE(storage_test::write_file(storage, "/ext/c", data));
        } else {
            storage_simply_write_entire_file(storage, "/ext/c", "", 0); // answers false, creates it
        }
        ASSERT_TRUE(storage_file_open(file, "/ext/c", FSAM_READ, FSOM_OPEN_EXISTING));
        // From the start, wherever the file stands.
        storage_file_seek(file, uint32_t(size / 2), true);
        std::vector<int> progress;
        const uint32_t crc = crc32_calc_file(
            file, [](uint8_t percent, void* context) { static_cast<std::vector<int>*>(context)->push_back(percent); },
            &progress);
        EXPECT_EQ(crc, crc32_calc_buffer(0, data.data(), data.size())) << size;
        // Only whole pieces report: none for 100 bytes, 3 for 1536, and 136 for 70000, whose last
        // 368 bytes go unreported.
        EXPECT_EQ(progress.size(), size / 512) << size;
        if(!progress.empty()) {
            // For 70000 bytes the last report covers 136 * 512 = 69632 bytes, and 6963200 / 70000
            // rounds down to 99; 100 is reached only when the size is a multiple of 512.
            EXPECT_EQ(progress.back(), size % 512 == 0 ? 100 : int(size / 512 * 512 * 100 / size)) << size;
        }
        EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end())) << size;
        // The first call left the file at its end, so an equal result shows that the second call
        // seeks back by itself; it also covers the NULL callback.
        EXPECT_EQ(crc32_calc_file(file, nullptr, nullptr), crc) << size;
        storage_file_close(file);
    }
    ASSERT_TRUE(storage_test::write_file(storage, "/ext/c", "123456789"));
    ASSERT_TRUE(storage_file_open(file, "/ext/c", FSAM_READ, FSOM_OPEN_EXISTING));
    EXPECT_EQ(crc32_calc_file(file, nullptr, nullptr), 0xCBF43926u);
    storage_file_free(file);
}

TEST(FileDigest, Md5AndSha256OfFiles) {
    StorageService service;
    Storage* storage = service.storage();
    struct Case {
        std::string data;
        const char* md5;
        const char* sha256;
    } cases[] = {
        {"abc", "900150983cd24fb0d6963f7d28e17f72", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // Across several pieces of both digests.
        {std::string(100000, 'a'), "1af6d6f2f682f76f80e606aeaaee1680",
         "6d1cf22d7cc09b085dfc25ee1a1f3ae0265804c607bc2074ad253bcc82fd81ee"},
    };
    File* file = storage_file_alloc(storage);
    for(const Case& c : cases) {
        // Both cases write the same path, so the 100000-byte content is what remains for the last
        // read of this test.
        ASSERT_TRUE(storage_test::write_file(storage, "/ext/d", c.data));
        TestString md5, sha;
        // Starts as an error so that the FSE_OK expected below must have been stored by the call.
        FS_Error error = FSE_INTERNAL;
        EXPECT_TRUE(md5_string_calc_file(file, "/ext/d", md5.get(), &error));
        EXPECT_EQ(error, FSE_OK);
        EXPECT_FALSE(storage_file_is_open(file));
        EXPECT_TRUE(sha256_string_calc_file(file, "/ext/d", sha.get(), nullptr));
        EXPECT_EQ(md5.str(), c.md5);
        EXPECT_EQ(sha.str(), c.sha256);
        uint8_t raw[32];
        EXPECT_TRUE(sha256_calc_file(file, "/ext/d", raw, nullptr));
        // The raw and the text form must agree: the first two hex characters, read as base 16, are
        // the first byte.
        EXPECT_EQ(raw[0], uint8_t(std::stoul(sha.str().substr(0, 2), nullptr, 16)));
    }

    // A missing file: false, its error, and the handle usable again.
    TestString out("stale");
    FS_Error error = FSE_OK;
    EXPECT_FALSE(md5_string_calc_file(file, "/ext/missing", out.get(), &error));
    EXPECT_EQ(error, FSE_NOT_EXIST);
    // The old text must be gone, so that a caller who ignores the result does not take it for a
    // digest.
    EXPECT_EQ(out.str(), "");
    uint8_t raw[32];
    // Set back to OK, or the error left by the MD5 call would satisfy the next check.
    error = FSE_OK;
    EXPECT_FALSE(sha256_calc_file(file, "/ext/missing", raw, &error));
    EXPECT_EQ(error, FSE_NOT_EXIST);
    // Works on the same handle because the digest call closes it even after a refused open.
    EXPECT_TRUE(sha256_calc_file(file, "/ext/d", raw, nullptr));
    storage_file_free(file);
}

} // namespace
