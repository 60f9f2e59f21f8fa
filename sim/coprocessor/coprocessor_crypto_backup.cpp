// The co-processor's user-data area and its answers on the CryptoBackup
// channel.
#include "coprocessor/coprocessor_crypto_backup.h"
#include "intercom_protocol/intercom_channels.h"

#include "peer_api/control_commands.h"
#include "peer_api/peer_wire.h"
#include "intercom_protocol/crypto_backup_frame.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>

#include <sys/stat.h>

namespace {

constexpr uint8_t CryptoBackupChannel = IntercomChannelIdCryptoBackup;
constexpr const char* AreaFile = "crypto_user_data.bin";

using Area = std::array<uint8_t, CRYPTO_BACKUP_USER_DATA_SIZE>;

// The mutex guards all the other members, and functions named _locked expect the caller to hold
// it. The area stays unset until first use. The session flag is set by NwpInit and cleared by
// NwpDeinit; reads, writes and wipes are refused without it.
struct State {
    std::mutex mutex;
    std::optional<std::string> dir; // set by the caller
    std::optional<Area> area;
    bool session = false;
    CoprocessorCryptoBackupScript script;
};

State& state() {
    static State s;
    return s;
}

// A directory set by the caller wins over the board's state directory, even when it is empty. An
// empty result means there is no file, and the area lives in memory only.
std::string area_path_locked(State& s) {
    std::string dir = s.dir ? *s.dir : std::string();
    if(!s.dir) {
        const std::string board_dir = board::peer_wire().state_dir();
        if(!board_dir.empty()) dir = board_dir + "/coprocessor";
    }
    return dir.empty() ? std::string() : dir + "/" + AreaFile;
}

void store_locked(State& s) {
    const std::string path = area_path_locked(s);
    if(path.empty()) return;
    const std::string dir = path.substr(0, path.rfind('/'));
    // Without a state directory (a unit test's board) the area lives in
    // memory only.
    struct stat parent;
    // For /a/b/coprocessor/crypto_user_data.bin this looks at /a/b. mkdir makes just the last
    // level, so a missing parent ends the store quietly instead of printing an error on each
    // write.
    if(stat(dir.substr(0, dir.rfind('/')).c_str(), &parent) != 0) return;
    if((mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) ||
       !board::peer_wire().write_file(path, s.area->data(), s.area->size()))
        fprintf(stderr, "coprocessor: cannot store the user data in %s\n", path.c_str());
}

// The area, loaded or made on first use. A factory-new part holds key
// material of its own: bytes that differ from device to device.
Area& area_locked(State& s) {
    if(s.area) return *s.area;
    const std::string path = area_path_locked(s);
    Area area{};
    std::ifstream file(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    // A missing, short or overlong file is treated alike: its bytes are ignored and a new area is
    // made and stored below.
    if(!path.empty() && bytes.size() == area.size()) {
        memcpy(area.data(), bytes.data(), area.size());
        s.area = area;
        return *s.area;
    }
    // The path seeds the generator, so two state directories normally get different bytes. The
    // lowest bit is forced on because a zero seed would stay zero through the shifts and fill the
    // area with zeros.
    uint32_t seed = uint32_t(std::hash<std::string>{}(path)) | 1u;
    for(uint8_t& byte : area) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        byte = uint8_t(seed);
    }
    s.area = area;
    // Stored at once, so the next run loads these bytes instead of making them anew.
    store_locked(s);
    return *s.area;
}

void send_event(Coprocessor& coprocessor, const CryptoBackupEvent& event) {
    // The struct travels as its raw bytes, so both ends must share its layout and byte order.
    std::array<uint8_t, sizeof(event)> bytes;
    memcpy(bytes.data(), &event, sizeof(event));
    coprocessor.send(CryptoBackupChannel, bytes);
}

void reply(Coprocessor& coprocessor, CryptoBackupCmd cmd) {
    CryptoBackupEvent event{};
    event.cmd = cmd;
    send_event(coprocessor, event);
}

// The data replies of a Read, taken under the lock and sent after it.
std::vector<CryptoBackupEvent> read_chunks_locked(State& s) {
    const Area& area = area_locked(s);
    std::vector<CryptoBackupEvent> chunks;
    // A scripted limit can shorten a read but not take it past the end of the area.
    const uint32_t limit = std::min<uint32_t>(s.script.read_limit, CRYPTO_BACKUP_USER_DATA_SIZE);
    for(uint32_t offset = 0; offset < limit; offset += CRYPTO_BACKUP_EVENT_DATA_SIZE) {
        CryptoBackupEvent event{};
        event.cmd = CryptoBackupCmdRead;
        event.address = offset;
        // The last event carries the remainder: if an event held 128 bytes, a limit of 300 would
        // give 128, 128 and 44. The unused tail stays zero from the initialiser.
        event.data_size = std::min<uint32_t>(CRYPTO_BACKUP_EVENT_DATA_SIZE, limit - offset);
        memcpy(event.data, area.data() + offset, event.data_size);
        chunks.push_back(event);
    }
    return chunks;
}

// The answer to one request; Read's data replies go to `chunks`.
CryptoBackupCmd answer_locked(State& s, const CryptoBackupEvent& request, std::vector<CryptoBackupEvent>& chunks) {
    // Checked before the switch, so a command scripted to fail changes neither the session nor the
    // area.
    if(request.cmd == s.script.nack_cmd) return CryptoBackupCmdNack;
    switch(request.cmd) {
    case CryptoBackupCmdNwpInit:
        // A repeated init is accepted; a second deinit is not.
        s.session = true;
        return CryptoBackupCmdAsk;
    case CryptoBackupCmdNwpDeinit:
        if(!s.session) return CryptoBackupCmdNack;
        s.session = false;
        return CryptoBackupCmdAsk;
    case CryptoBackupCmdRead:
        if(!s.session) return CryptoBackupCmdNack;
        chunks = read_chunks_locked(s);
        return CryptoBackupCmdAsk;
    case CryptoBackupCmdUserDataWipe:
        if(!s.session) return CryptoBackupCmdNack;
        // Wiped bytes read as 0xFF, not zero, and the wipe reaches the file before it is
        // acknowledged.
        area_locked(s).fill(0xFF);
        store_locked(s);
        return CryptoBackupCmdAsk;
    case CryptoBackupCmdWrite: {
        // The size is checked before it is subtracted, and the address is compared with the
        // difference because a sum of a huge address and a size could wrap round and pass.
        if(!s.session || request.data_size > CRYPTO_BACKUP_EVENT_DATA_SIZE ||
           request.address > CRYPTO_BACKUP_USER_DATA_SIZE - request.data_size)
            return CryptoBackupCmdNack;
        Area& area = area_locked(s);
        memcpy(area.data() + request.address, request.data, request.data_size);
        store_locked(s);
        return CryptoBackupCmdAsk;
    }
    default:
        return CryptoBackupCmdNack;
    }
}

} // namespace

void coprocessor_crypto_backup_set_state_dir(const std::string& dir) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.dir = dir;
    // Dropping the cached area makes the next use load or create the one in the new directory. The
    // session and the script carry on.
    s.area.reset();
}

std::vector<uint8_t> coprocessor_crypto_backup_area() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    const Area& area = area_locked(s);
    return {area.begin(), area.end()};
}

void coprocessor_crypto_backup_set_area(std::span<const uint8_t> bytes) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    Area& area = area_locked(s);
    // Shorter input leaves zeros behind it, and longer input is cut at the area's size.
    area.fill(0);
    memcpy(area.data(), bytes.data(), std::min(bytes.size(), area.size()));
    store_locked(s);
}

void coprocessor_crypto_backup_set_script(const CoprocessorCryptoBackupScript& script) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.script = script;
}

void coprocessor_crypto_backup_receive(Coprocessor& coprocessor, std::span<const uint8_t> record, void*) {
    if(record.size() != sizeof(CryptoBackupEvent)) return;
    CryptoBackupEvent request;
    memcpy(&request, record.data(), sizeof(request));
    State& s = state();
    std::vector<CryptoBackupEvent> chunks;
    CryptoBackupCmd cmd;
    {
        std::lock_guard lock(s.mutex);
        // A silent co-processor does not carry the request out either: a write received now is
        // lost.
        if(s.script.silent) return;
        cmd = answer_locked(s, request, chunks);
    }
    // The acknowledgement goes first, then the data in rising address order. Both are sent after
    // the lock is released, from copies taken under it.
    reply(coprocessor, cmd);
    for(const CryptoBackupEvent& chunk : chunks)
        send_event(coprocessor, chunk);
}

namespace {

std::string crypto_backup_command(std::span<const std::string_view> args, void*) {
    constexpr const char* Usage = "usage: crypto-backup normal|silent|read-limit BYTES|nack CMD";
    // Starts from the defaults each time, so modes replace one another: "nack 3" after "silent"
    // answers again. "normal" installs the defaults untouched.
    CoprocessorCryptoBackupScript script;
    if(args.size() == 1 && args[0] == "normal") {
    } else if(args.size() == 1 && args[0] == "silent") {
        script.silent = true;
    } else if(args.size() == 2 && (args[0] == "read-limit" || args[0] == "nack")) {
        uint32_t value = 0;
        // The whole word must be a decimal number that fits 32 bits; otherwise the script in force
        // stays.
        auto [end, ec] = std::from_chars(args[1].data(), args[1].data() + args[1].size(), value);
        if(args[1].empty() || ec != std::errc() || end != args[1].data() + args[1].size())
            return board::control_reply_error(Usage);
        if(args[0] == "read-limit")
            script.read_limit = value;
        else
            script.nack_cmd = value;
    } else {
        return board::control_reply_error(Usage);
    }
    coprocessor_crypto_backup_set_script(script);
    return board::control_reply_ok();
}

constexpr board::ControlCommand commands[] = {{"crypto-backup", crypto_backup_command}};

} // namespace

void coprocessor_crypto_backup_commands_add(board::ControlCommandTable& control) {
    control.add(commands, nullptr);
}
