// A card of the test's own in a temporary directory, both volumes mounted.
#pragma once

#include "ff.h"
#include "fatfs/ff_host.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

// Gives each test a fresh temporary directory on the host, where an inserted card holds two
// volumes, mounted as "0:" in bkp and "1:" in ext. The card has to be in before the mounts. The
// file helpers go through the f_ calls, while root lets a test look at the same card from the
// host's side.
class FatfsCard : public ::testing::Test {
  protected:
    static constexpr uint32_t kBkpSectors = 2048; // 1 MiB
    static constexpr uint32_t kExtSectors = 4096; // 2 MiB

    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "ovrelta-card-XXXXXX").string();
        // mkdtemp fills in the X's within the string itself, so root is copied from it afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
        ASSERT_TRUE(ff_host_card_insert(root, kBkpSectors, kExtSectors));
        ASSERT_EQ(f_mount(&bkp, "0:/", 1), FR_OK);
        ASSERT_EQ(f_mount(&ext, "1:/", 1), FR_OK);
    }
    void TearDown() override {
        ff_host_card_remove();
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }

    FRESULT write_file(const char* path, const std::string& bytes) {
        FIL file;
        FRESULT res = f_open(&file, path, FA_WRITE | FA_CREATE_ALWAYS);
        if(res != FR_OK) return res;
        UINT written = 0;
        res = f_write(&file, bytes.data(), UINT(bytes.size()), &written);
        f_close(&file);
        // A short write still answers FR_OK, so the count decides.
        return res == FR_OK && written != bytes.size() ? FR_DENIED : res;
    }
    std::string read_file(const char* path) {
        FIL file;
        if(f_open(&file, path, FA_READ) != FR_OK) return "<none>";
        std::string out(size_t(f_size(&file)), '\0');
        UINT read = 0;
        f_read(&file, out.data(), UINT(out.size()), &read);
        f_close(&file);
        out.resize(read);
        return out;
    }

    std::string root;
    FATFS bkp{}, ext{};
};
