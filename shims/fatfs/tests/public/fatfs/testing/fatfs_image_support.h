// A volume of the test's own in an image file, and the standard tools'
// verdict on it.
#pragma once

#include "ff.h"
#include "fatfs/testing/fatfs_image_disk.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// Keeps one or two volumes in an image file inside a temporary directory. A test first calls
// format_whole or partition, which attach the image, format it and mount the result; then it works
// through the file helpers or has fsck run the host's checker on the image. The drive mapping in
// VolToPart is global, so it is set before each test and put back after it.
class ImageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "ovrelta-image-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        image = dir + "/card.img";
        VolToPart[0] = {0, 1};
        VolToPart[1] = {0, 2};
    }
    void TearDown() override {
        // The volumes are unregistered before the image goes, since the library keeps pointers to
        // vol0 and vol1, which end with the fixture.
        f_mount(nullptr, "0:", 0);
        f_mount(nullptr, "1:", 0);
        image_detach();
        VolToPart[0] = {0, 1};
        VolToPart[1] = {0, 2};
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    // The whole image as one volume of `opt`, mounted as "0:".
    void format_whole(uint32_t sectors, BYTE opt, DWORD au = 0) {
        // Partition 0 ties "0:" to the drive itself and not to an entry of its partition table.
        VolToPart[0] = {0, 0};
        ASSERT_TRUE(image_attach(image, sectors));
        std::array<uint8_t, 512> work{};
        ASSERT_EQ(f_mkfs("0:", opt, au, work.data(), UINT(work.size())), FR_OK);
        ASSERT_EQ(f_mount(&vol0, "0:", 1), FR_OK);
    }
    // Two partitions as the firmware makes them, both exFAT and mounted.
    void partition(uint32_t sectors, uint32_t first) {
        ASSERT_TRUE(image_attach(image, sectors));
        std::array<uint8_t, 512> work{};
        // The second size asks for the whole image, more than is left after the first; f_fdisk
        // cuts it to the rest.
        const DWORD table[4] = {first, sectors, 0, 0};
        ASSERT_EQ(f_fdisk(0, table, work.data()), FR_OK);
        ASSERT_EQ(f_mkfs("0:", FM_EXFAT, 0, work.data(), UINT(work.size())), FR_OK);
        ASSERT_EQ(f_mkfs("1:", FM_EXFAT, 0, work.data(), UINT(work.size())), FR_OK);
        ASSERT_EQ(f_mount(&vol0, "0:", 1), FR_OK);
        ASSERT_EQ(f_mount(&vol1, "1:", 1), FR_OK);
    }

    // Start and size of partition `n` (1 to 4) in the image's table.
    std::pair<uint32_t, uint32_t> partition_range(int n) {
        uint8_t mbr[512] = {};
        std::ifstream(image, std::ios::binary).read(reinterpret_cast<char*>(mbr), sizeof(mbr));
        // The table starts at byte 446 with 16 bytes an entry. For n = 2 the entry is at 462, its
        // start sector at 470 and its size at 474, both little-endian.
        const uint8_t* e = mbr + 446 + 16 * (n - 1);
        const auto ld32 = [](const uint8_t* p) {
            // The top byte is widened before the shift, as 0x80 << 24 does not fit an int.
            return uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24);
        };
        return {ld32(e + 8), ld32(e + 12)};
    }
    std::string fsck_partition(BYTE fs_type, int n) {
        const auto [start, size] = partition_range(n);
        return fsck(fs_type, start, size);
    }

    static std::string run(const std::string& command, int& status) {
        std::string out;
        FILE* pipe = popen((command + " 2>&1").c_str(), "r");
        if(!pipe) return "cannot run " + command;
        std::array<char, 512> buffer{};
        while(fgets(buffer.data(), int(buffer.size()), pipe))
            out += buffer.data();
        // This is a wait status, not an exit code; the caller has to take it apart.
        status = pclose(pipe);
        return out;
    }

    // What the standard checker finds wrong with the volume of `fs_type`
    // at `start` (in sectors) of the image: empty when it is clean.
    std::string fsck(BYTE fs_type, uint64_t start = 0, uint64_t sectors = 0) {
        std::string target = image;
        if(start || sectors) {
            // The checkers expect a volume at the first byte of their file, so a partition is
            // copied out first. One starting at sector 2048 is read from byte 1048576.
            target = dir + "/part.img";
            std::ifstream in(image, std::ios::binary);
            std::ofstream out(target, std::ios::binary | std::ios::trunc);
            in.seekg(std::streamoff(start * 512));
            std::vector<char> chunk(1 << 20);
            for(uint64_t left = sectors * 512; left > 0 && in;) {
                const size_t n = size_t(std::min<uint64_t>(left, chunk.size()));
                in.read(chunk.data(), std::streamsize(n));
                out.write(chunk.data(), in.gcount());
                // Counts what was really read, so an image that ends early stops the loop through
                // the stream's state.
                left -= uint64_t(in.gcount());
            }
        }
        const std::string tool = fs_type == FS_EXFAT ? "fsck.exfat -n " : "fsck.fat -n ";
        int status = 0;
        const std::string out = run(tool + target, status);
        // Output counts only when the tool fails. A tool that is not installed also ends with an
        // error, so the shell's message is returned and the volume does not pass as clean.
        return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? std::string() : out;
    }

    FRESULT write_file(const char* path, const std::string& bytes) {
        FIL file;
        FRESULT res = f_open(&file, path, FA_WRITE | FA_CREATE_ALWAYS);
        if(res != FR_OK) return res;
        UINT written = 0;
        res = f_write(&file, bytes.data(), UINT(bytes.size()), &written);
        const FRESULT closed = f_close(&file);
        // Closing writes out what is still buffered, so its failure counts as a failed write, but
        // an earlier error is kept.
        if(res == FR_OK) res = closed;
        return res == FR_OK && written != bytes.size() ? FR_DENIED : res;
    }
    std::string read_file(const char* path) {
        FIL file;
        if(f_open(&file, path, FA_READ) != FR_OK) return "<none>";
        std::string out(size_t(f_size(&file)), '\0');
        UINT read = 0;
        const FRESULT res = f_read(&file, out.data(), UINT(out.size()), &read);
        f_close(&file);
        // Keeps a failed read apart from a file that cannot be opened.
        if(res != FR_OK) return "<error>";
        out.resize(read);
        return out;
    }
    std::vector<std::string> list(const char* path) {
        std::vector<std::string> names;
        DIR d;
        FILINFO info;
        // A marker, so that a directory that cannot be opened differs from an empty one.
        if(f_opendir(&d, path) != FR_OK) return {"<none>"};
        while(f_readdir(&d, &info) == FR_OK && info.fname[0])
            names.push_back(info.fname);
        f_closedir(&d);
        return names;
    }

    std::string dir, image;
    FATFS vol0{}, vol1{};
};
