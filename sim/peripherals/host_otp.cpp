// Host-facing half of the OTP area and the unique id.
#include "peripherals/host_otp.h"

#include "state/host_state.h"
#include "sim_log/sim_log.h"
#include "rova_hal/rova_hal_flash_otp.h"
#include "rova_hal/rova_hal_version.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace {

// Keeps the factory data and unique id in memory as an image of otp.bin in the state directory.
// Attaching loads the file, provisions a new one if none exists, or falls back to a blank image if
// it cannot be used. Programming goes through a second image: begin copies the current one, quads
// are checked and placed in the copy, and commit writes it to disk before it becomes current.
// Provisioning values must be set before the attach that creates the file.
constexpr const char* TAG = "HostOtp";

using FactoryArea = std::array<uint8_t, HostOtpFileSize>;

board::OtpProvisioning provisioning;
FactoryArea area;
FactoryArea staging;
// The file on disk did not look like ours: it is never overwritten.
bool file_rejected = false;
// What attach said about the file, for host_otp_report.
char attach_problem[256];

// Unprogrammed OTP reads as 0xFF, which host_otp_program_quad relies on; the unique id is zero
// instead.
void make_blank(FactoryArea& blank) {
    blank.fill(0xFF);
    memset(blank.data() + HostOtpUidOffset, 0, HostOtpUidSize);
}

template <typename Record> void put_record(FactoryArea& factory, RovaHalOtpBlock block, const Record& record) {
    static_assert(sizeof(Record) <= ROVA_HAL_FLASH_OTP_BLOCK_SIZE);
    // Blocks count from 1, so block 2 starts one block size into the image. The assertion keeps a
    // record from running into the next block.
    memcpy(factory.data() + ROVA_HAL_FLASH_OTP_BLOCK_SIZE * (block - 1), &record, sizeof(record));
}

RovaHalFlashOtpHeader header(RovaHalOtpBlock block) {
    return RovaHalFlashOtpHeader{ROVA_HAL_FLASH_OTP_MAGIC, uint8_t(block), 1};
}

// The MAC the firmware derives from the unique id, so that a provisioned
// device and a blank one of the same id agree.
std::array<uint8_t, 6> mac_from_uid(const uint8_t* uid) {
    return {ROVA_HAL_VERSION_MAC_PREFIX_0,
            ROVA_HAL_VERSION_MAC_PREFIX_1,
            ROVA_HAL_VERSION_MAC_PREFIX_2,
            uid[2],
            uid[0],
            uid[6]};
}

void provision(FactoryArea& factory) {
    make_blank(factory);
    uint8_t* uid = factory.data() + HostOtpUidOffset;
    // A unique id for this state directory; urandom never runs dry.
    if(getrandom(uid, HostOtpUidSize, 0) != ssize_t(HostOtpUidSize)) {
        // Only the first four bytes come from the time; make_blank left the id's other bytes zero.
        uint32_t t = uint32_t(time(nullptr));
        memcpy(uid, &t, sizeof(t));
    }
    uint32_t now = uint32_t(time(nullptr));

    Otp1Data otp1 = {};
    otp1.header = header(RovaHalOtpBlockOtp1);
    otp1.hw_timestamp = now;
    // The unique id must be in place by now: without a configured MAC, this one is derived from
    // it, and the OTP4 record copies it below.
    auto mac = provisioning.usb_mac.value_or(mac_from_uid(uid));
    memcpy(otp1.u5_usb_mac, mac.data(), mac.size());
    // A longer model name is cut to the field and then has no terminating zero; a shorter one is
    // padded with zeros.
    memcpy(otp1.hw_model, provisioning.model.data(), std::min(provisioning.model.size(), sizeof(otp1.hw_model)));
    otp1.hw_version = provisioning.hw_version;
    otp1.hw_target = provisioning.hw_target;
    otp1.hw_body = provisioning.hw_body;
    otp1.hw_connect = provisioning.hw_connect;
    put_record(factory, RovaHalOtpBlockOtp1, otp1);

    Otp2Data otp2 = {};
    otp2.header = header(RovaHalOtpBlockOtp2);
    otp2.hw_timestamp_qc = now;
    otp2.hw_color = provisioning.color;
    otp2.hw_region = provisioning.region;
    put_record(factory, RovaHalOtpBlockOtp2, otp2);

    Otp3Data otp3 = {};
    otp3.header = header(RovaHalOtpBlockOtp3);
    // Without a key the record still gets its header, with curve and key left zero.
    if(provisioning.public_key) {
        otp3.hw_otp3_curve = RovaHalVersionKeyCurveSecp224r1;
        memcpy(otp3.hw_otp3_pkey, provisioning.public_key->data(), sizeof(otp3.hw_otp3_pkey));
    }
    put_record(factory, RovaHalOtpBlockOtp3, otp3);

    // The factory's signing key is not on this machine and nothing on the
    // device checks the signatures, so they stay zero.
    Otp4Data otp4 = {};
    otp4.header = header(RovaHalOtpBlockOtp4);
    // The record holds the id in reverse byte order: its byte 0 is the last byte of the id.
    for(size_t i = 0; i < HostOtpUidSize; i++)
        otp4.hw_otp4_mcu_uid[i] = uid[HostOtpUidSize - 1 - i];
    put_record(factory, RovaHalOtpBlockOtp4, otp4);
}

// Reads the whole file; false (with `error` set) unless it has our size.
bool read_file(const std::string& path, FactoryArea& factory, int& error) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if(fd < 0) {
        error = errno;
        return false;
    }
    struct stat info;
    bool ok = fstat(fd, &info) == 0 && size_t(info.st_size) == HostOtpFileSize;
    size_t done = 0;
    while(ok && done < factory.size()) {
        ssize_t n = read(fd, factory.data() + done, factory.size() - done);
        if(n < 0 && errno == EINTR) continue;
        if(n <= 0) break;
        done += size_t(n);
    }
    close(fd);
    // Zero tells the caller that the file opened but its size or content was not usable, as
    // opposed to an errno from open.
    error = 0;
    return ok && done == factory.size();
}

} // namespace

void host_otp_set_provisioning(const board::OtpProvisioning& values) {
    provisioning = values;
}

void host_otp_attach() {
    host_otp_detach();
    std::string path = board::host_state_path("otp.bin");
    int error = 0;
    if(read_file(path, area, error)) return;
    // Only a missing file is created. If writing it fails, file_rejected stays false, so a later
    // commit tries to write the whole image again.
    if(error == ENOENT) {
        provision(area);
        if(!board::host_state_write_file(path, area.data(), area.size()))
            sim_log_error(TAG, "%s: cannot be written; the factory data is lost at the next reset", path.c_str());
        return;
    }
    // A failed read may have left part of the file in the area.
    make_blank(area);
    file_rejected = true;
    if(error)
        snprintf(attach_problem, sizeof(attach_problem), "%s: %s; the OTP area reads as blank", path.c_str(),
                 strerror(error));
    else
        snprintf(attach_problem, sizeof(attach_problem),
                 "%s: not %zu bytes of factory data; left untouched, the OTP area reads as blank", path.c_str(),
                 HostOtpFileSize);
    sim_log_error(TAG, "%s", attach_problem);
}

void host_otp_report(const bool (&valid)[4]) {
    if(attach_problem[0]) {
        sim_log_error(TAG, "%s", attach_problem);
        return;
    }
    std::string missing;
    // Entry 0 stands for OTP1: with only the second and fourth entries false, the text is "OTP2,
    // OTP4".
    for(int block = 0; block < 4; block++)
        if(!valid[block]) missing += (missing.empty() ? "OTP" : ", OTP") + std::to_string(block + 1);
    if(!missing.empty())
        sim_log_error(TAG, "%s: no valid factory record %s; the device runs without that factory data",
                      board::host_state_path("otp.bin").c_str(), missing.c_str());
}

void host_otp_detach() {
    make_blank(area);
    file_rejected = false;
    attach_problem[0] = 0;
}

const uint8_t* host_otp_area() {
    return area.data();
}

const uint8_t* host_otp_uid() {
    return area.data() + HostOtpUidOffset;
}

void host_otp_program_begin() {
    staging = area;
}

bool host_otp_program_quad(size_t offset, const uint8_t* quad) {
    // Offset 8 is refused as unaligned; the last offset accepted is the OTP size less 16.
    if(offset % 16 || offset + 16 > ROVA_HAL_FLASH_OTP_SIZE) return false;
    for(size_t i = 0; i < 16; i++)
        if(staging[offset + i] != 0xFF) return false;
    memcpy(staging.data() + offset, quad, 16);
    return true;
}

bool host_otp_program_commit() {
    if(file_rejected) return false;
    // The file goes first: if it cannot be written, the area the device reads stays as it was.
    if(!board::host_state_write_file(board::host_state_path("otp.bin"), staging.data(), staging.size())) return false;
    area = staging;
    return true;
}
