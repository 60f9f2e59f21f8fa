/*
 * Plays the phone and the BLE side of the co-processor in memory. Records from the MCU enter
 * through handler(), which splits them by source into status requests and characteristic updates;
 * both change one shared Peripheral and answer with Coprocessor::send. From the other side, the
 * "ble" control command plays the phone: it connects, writes, reads and subscribes on the same
 * Peripheral. State is changed and messages are built under the Peripheral's mutex, and sending
 * happens after it is released. A phone connection needs the MCU to have enabled BLE first, and a
 * phone write needs a connection.
 */
#include "coprocessor_ble.h"
#include "intercom_protocol/intercom_channels.h"

#include "intercom_protocol/ble_frame.h"
#include "peer_api/control_commands.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>

namespace {

constexpr uint8_t BleChannel = IntercomChannelIdBle;
// Used by the connect verb when the command gives no address.
constexpr const char* DefaultPhone = "5A:3C:91:0E:47:B2";

// The GATT database: the characteristics of each mirrored service, by
// their intercom index, under the names the control socket uses.
struct CharacteristicRow {
    uint16_t service;
    uint16_t index;
    const char* name;
};
constexpr CharacteristicRow characteristic_rows[] = {
    {0, 0, "device-name"},       {0, 1, "appearance"},        {1, 0, "service-changed"}, {2, 0, "serial-number"},
    {2, 1, "hardware-revision"}, {2, 2, "software-revision"}, {3, 0, "battery-level"},   {3, 1, "battery-status"},
    {4, 0, "uart-rx"},           {4, 1, "uart-tx"},           {4, 2, "uart-cnt"},        {5, 0, "hm10-rx"},
    {5, 1, "hm10-tx"},
};
// Sizes the vectors in Peripheral, one count for each service index. It must agree with
// characteristic_rows, because read, write, subscribe and notifications index with a row's numbers
// and check no bounds: service 2 has rows 0 to 2, so its count is 3.
constexpr std::array<size_t, BleServiceIndexCount> characteristic_counts = {2, 1, 3, 2, 3, 2};

// Indexed directly by the status in status_text(), so the order has to follow the BleServiceStatus
// values.
constexpr std::array<const char*, BleServiceStatusCount> status_names = {
    "Reset", "Initialization", "Ready", "Advertising", "Connectable", "Connected", "Error",
};

// One characteristic's value and its exchange state. At most one phone write is outstanding: while
// awaiting is set, further writes queue up, and an acknowledgement from the device releases the
// next.
struct Characteristic {
    std::vector<uint8_t> value;
    // Moves on in take_entries: by one on an acknowledgement, or to one past the number the device
    // used in its own update.
    uint32_t seq = 0;                        // the next exchange's number
    bool awaiting = false;                   // a phone write not yet acknowledged
    std::deque<std::vector<uint8_t>> writes; // phone writes waiting their turn
    bool subscribed = false;
    // Values the device sent while subscribed was set, oldest first; reading them through
    // notifications() leaves them here.
    std::vector<std::vector<uint8_t>> notified;
};

// The state shared by the record handlers and the control command. The mutex guards the fields
// below it, and helpers that take a Peripheral reference expect the caller to hold it.
struct Peripheral {
    std::mutex mutex;
    BleServiceStatus status = BleServiceStatusReset;
    bool paired = false;
    bool connected = false;
    std::string address;
    // Cleared by "acks off": updates from the device are still stored, but no acknowledgement
    // entries are made for them.
    bool acknowledging = true;
    std::array<std::vector<Characteristic>, BleServiceIndexCount> services;
    // Numbers the service messages sent, one counter for each service, shared by acknowledgements
    // and phone writes.
    std::array<uint32_t, BleServiceIndexCount> frame_numbers{};

    Peripheral() {
        for(size_t i = 0; i < services.size(); i++)
            services[i].resize(characteristic_counts[i]);
    }
};

// A function-local static, so it is built on first use and that first use may come from either
// thread.
Peripheral& peripheral() {
    static Peripheral instance;
    return instance;
}

const CharacteristicRow* find_row(std::string_view name) {
    for(const CharacteristicRow& row : characteristic_rows)
        if(name == row.name) return &row;
    return nullptr;
}

// Lays out the header and then the data with no gap. data_size counts the data alone, the same
// rule handler() checks on incoming records.
std::vector<uint8_t> message(uint8_t result, uint8_t command, uint16_t service, uint32_t num, uint8_t source,
                             uint8_t type, std::span<const uint8_t> data) {
    BleIntercomFrameHeader header{};
    header.result = result;
    header.command = command;
    header.service_index = service;
    header.num = num;
    header.source = source;
    header.frame_type = type;
    header.data_size = uint32_t(data.size());
    std::vector<uint8_t> out(sizeof(header) + data.size());
    memcpy(out.data(), &header, sizeof(header));
    if(!data.empty()) memcpy(out.data() + sizeof(header), data.data(), data.size());
    return out;
}

// System messages carry service index 0 and number 0; they do not draw on frame_numbers.
std::vector<uint8_t> system_message(uint8_t type, uint8_t command, uint8_t result, std::span<const uint8_t> data) {
    return message(result, command, 0, 0, BleIntercomFrameSourceSystem, type, data);
}

// The caller holds the mutex. The address is filled in only while connected, otherwise it is an
// empty string; snprintf keeps it terminated within the field.
std::vector<uint8_t> state_bytes(const Peripheral& p) {
    BleState state{};
    state.status = p.status;
    snprintf(state.remote_device_address, sizeof(state.remote_device_address), "%s",
             p.connected ? p.address.c_str() : "");
    std::vector<uint8_t> out(sizeof(state));
    memcpy(out.data(), &state, sizeof(state));
    return out;
}

// An entry list in the device's layout; its size counts every entry's
// current value, also for acknowledgements, which carry none.
struct Entry {
    uint16_t index;
    uint8_t type;
    uint32_t seq;
    std::vector<uint8_t> value; // sent for a Request
    size_t counted;             // the size the header counts
};

// Writes the entry count, then for each entry a head, followed by the value for a Request only.
// The buffer is sized by the counted values, so acknowledgements leave zero bytes at the end: one
// that counts a 3-byte value gives 4 bytes of count, the head and 3 zeros. With several
// acknowledgements the heads stay back to back and the zeros gather after the last.
std::vector<uint8_t> encode(const std::vector<Entry>& entries) {
    size_t size = sizeof(uint32_t);
    for(const Entry& entry : entries)
        size += sizeof(BleCharacteristicData) + entry.counted;
    std::vector<uint8_t> out(size, 0);
    uint32_t count = uint32_t(entries.size());
    memcpy(out.data(), &count, sizeof(count));
    size_t at = sizeof(count);
    for(const Entry& entry : entries) {
        BleCharacteristicData head{};
        head.index = entry.index;
        head.frame_type = entry.type;
        head.seq_num = entry.seq;
        // An acknowledgement states 0 here even though its counted size enlarged the buffer, so a
        // reader steps from head to head.
        head.data_size = entry.type == BleIntercomFrameTypeRequest ? uint16_t(entry.value.size()) : 0;
        memcpy(out.data() + at, &head, sizeof(head));
        at += sizeof(head);
        if(entry.type == BleIntercomFrameTypeRequest) {
            memcpy(out.data() + at, entry.value.data(), entry.value.size());
            at += entry.value.size();
        }
    }
    return out;
}

// Takes the device's entries; returns the acknowledgements to send and, for
// each phone write the device acknowledged, the next one waiting.
bool take_entries(Peripheral& p, uint16_t service, std::span<const uint8_t> data, std::vector<Entry>& acks,
                  std::vector<Entry>& writes) {
    uint32_t count = 0;
    if(data.size() < sizeof(count)) return false;
    memcpy(&count, data.data(), sizeof(count));
    size_t at = sizeof(count);
    std::vector<Characteristic>& characteristics = p.services[service];
    for(uint32_t i = 0; i < count; i++) {
        BleCharacteristicData head;
        // at never passes data.size(), so the subtraction cannot wrap, even when count claims more
        // entries than the record holds.
        if(data.size() - at < sizeof(head)) return false;
        memcpy(&head, data.data() + at, sizeof(head));
        at += sizeof(head);
        // The index comes from the record, so it is checked before it selects a characteristic. A
        // false return keeps the changes made by earlier entries.
        if(head.index >= characteristics.size()) return false;
        Characteristic& characteristic = characteristics[head.index];
        // An acknowledgement has no value bytes behind its head, so only the head is stepped over.
        // The number advances before the next write is taken: if write 4 was outstanding, seq
        // becomes 5 and the queued write goes out as 5.
        if(head.frame_type == BleIntercomFrameTypeResponse) {
            characteristic.awaiting = false;
            characteristic.seq++;
            if(!characteristic.writes.empty()) {
                std::vector<uint8_t> next = std::move(characteristic.writes.front());
                characteristic.writes.pop_front();
                // A queued write becomes the readable value only now, when it is sent; next is
                // copied because the entry below needs it too.
                characteristic.value = next;
                characteristic.awaiting = true;
                writes.push_back({head.index, BleIntercomFrameTypeRequest, characteristic.seq, next, next.size()});
            }
            continue;
        }
        // Checked before the copy, so a data_size larger than the remaining bytes ends the parse
        // instead of reading past the record.
        if(data.size() - at < head.data_size) return false;
        characteristic.value.assign(data.begin() + at, data.begin() + at + head.data_size);
        at += head.data_size;
        if(characteristic.subscribed) characteristic.notified.push_back(characteristic.value);
        // Follows the device's numbering: after its update 7, the next phone write on this
        // characteristic uses 8.
        characteristic.seq = head.seq_num + 1;
        // The acknowledgement repeats the device's number and counts the value just stored, but
        // carries none of it.
        if(p.acknowledging)
            acks.push_back({head.index, BleIntercomFrameTypeResponse, head.seq_num, {}, characteristic.value.size()});
    }
    return true;
}

// Answers the MCU's status commands. Only requests are handled, so the MCU's responses to pushed
// status messages end here without a reply, as do unknown commands.
void handle_system(Coprocessor& coprocessor, const BleIntercomFrameHeader& header) {
    Peripheral& p = peripheral();
    std::vector<uint8_t> reply;
    std::vector<uint8_t> push;
    {
        std::lock_guard lock(p.mutex);
        if(header.frame_type != BleIntercomFrameTypeRequest) return;
        switch(header.command) {
        case BleCommandInit:
            p.status = BleServiceStatusReady;
            reply = system_message(BleIntercomFrameTypeResponse, BleCommandInit, 1, {});
            break;
        case BleCommandEnable: {
            // A remembered pairing decides the state after enabling; connect() accepts either of
            // the two.
            p.status = p.paired ? BleServiceStatusConnectable : BleServiceStatusAdvertising;
            const uint8_t status[] = {p.status};
            reply = system_message(BleIntercomFrameTypeResponse, BleCommandEnable, 1, status);
            break;
        }
        case BleCommandDisable:
            p.status = BleServiceStatusReady;
            p.connected = false;
            reply = system_message(BleIntercomFrameTypeResponse, BleCommandDisable, 1, {});
            break;
        case BleCommandGetStatus:
            reply = system_message(BleIntercomFrameTypeResponse, BleCommandGetStatus, 1, state_bytes(p));
            break;
        case BleCommandForgetPairing: {
            // Taken before the state changes. The range test relies on Advertising, Connectable
            // and Connected being neighbours in the enum.
            bool enabled = p.status >= BleServiceStatusAdvertising && p.status <= BleServiceStatusConnected;
            p.paired = false;
            p.connected = false;
            if(enabled) p.status = BleServiceStatusAdvertising;
            reply = system_message(BleIntercomFrameTypeResponse, BleCommandForgetPairing, 1, {});
            // The response to this command has no state in it, so an enabled device gets the new
            // status as a separate request. When BLE was not enabled the status stays as it was
            // and nothing is pushed.
            if(enabled) push = system_message(BleIntercomFrameTypeRequest, BleCommandSetStatus, 1, state_bytes(p));
            break;
        }
        default:
            return;
        }
    }
    // Sent with the mutex released, so a slow wire does not block the control command. The
    // response goes ahead of the push.
    coprocessor.send(BleChannel, reply);
    if(!push.empty()) coprocessor.send(BleChannel, push);
}

// Applies a service record and sends up to two messages: the acknowledgements, then any queued
// phone writes that the record released. The frame type in the header is not consulted; each
// entry's own type decides how it is taken.
void handle_service(Coprocessor& coprocessor, const BleIntercomFrameHeader& header, std::span<const uint8_t> data) {
    Peripheral& p = peripheral();
    std::vector<uint8_t> reply, next;
    {
        std::lock_guard lock(p.mutex);
        uint16_t service = header.service_index;
        // Must come before take_entries and frame_numbers, which index their arrays by service
        // without a check.
        if(service >= BleServiceIndexCount) return;
        std::vector<Entry> acks, writes;
        if(!take_entries(p, service, data, acks, writes)) return;
        bool init = header.command == BleServiceCommandInit;
        // Init is answered even with nothing to acknowledge; the list is then just a zero count.
        // Numbers are drawn in sending order: if the reply takes 6, the write below takes 7.
        if(!acks.empty() || init)
            reply =
                message(1, init ? BleServiceCommandInit : BleServiceCommandUpdate, service, p.frame_numbers[service]++,
                        BleIntercomFrameSourceService, BleIntercomFrameTypeResponse, encode(acks));
        if(!writes.empty())
            next = message(1, BleServiceCommandUpdate, service, p.frame_numbers[service]++,
                           BleIntercomFrameSourceService, BleIntercomFrameTypeRequest, encode(writes));
    }
    if(!reply.empty()) coprocessor.send(BleChannel, reply);
    if(!next.empty()) coprocessor.send(BleChannel, next);
}

std::string hex(std::span<const uint8_t> bytes) {
    std::string out;
    // Two digits and the terminator.
    char piece[3];
    for(uint8_t byte : bytes) {
        snprintf(piece, sizeof(piece), "%02x", byte);
        out += piece;
    }
    return out;
}

// The reverse of hex(), taking either letter case. Empty text, an odd length or any other
// character gives nullopt, so a phone cannot write an empty value through the command.
std::optional<std::vector<uint8_t>> parse_hex(std::string_view text) {
    if(text.empty() || text.size() % 2) return std::nullopt;
    std::vector<uint8_t> out;
    for(size_t i = 0; i < text.size(); i += 2) {
        unsigned value = 0;
        for(size_t j = 0; j < 2; j++) {
            char c = text[i + j];
            unsigned digit;
            if(c >= '0' && c <= '9')
                digit = unsigned(c - '0');
            else if(c >= 'a' && c <= 'f')
                digit = unsigned(c - 'a' + 10);
            else if(c >= 'A' && c <= 'F')
                digit = unsigned(c - 'A' + 10);
            else
                return std::nullopt;
            // The first digit is the high one: "4f" gives 4, then 4 * 16 + 15 = 79.
            value = value * 16 + digit;
        }
        out.push_back(uint8_t(value));
    }
    return out;
}

// Runs one "ble" command. Each verb is matched together with its argument count, so a known verb
// with the wrong number of arguments falls through to the usage error at the end.
std::string ble_command(std::span<const std::string_view> args, void* context) {
    using board::control_reply_error;
    using board::control_reply_ok;
    auto& coprocessor = *static_cast<Coprocessor*>(context);
    CoprocessorBle& ble = CoprocessorBle::instance();
    constexpr const char* Usage =
        "usage: ble status|connect [ADDRESS]|disconnect|write CHAR HEX|read CHAR|subscribe CHAR|notifications "
        "CHAR|acks on|off";
    if(args.empty()) return control_reply_error(Usage);
    std::string_view verb = args[0];
    // The CoprocessorBle actions return an empty string for success and a reason otherwise; this
    // turns either into a reply.
    auto failed = [](const std::string& reason) {
        return reason.empty() ? control_reply_ok() : control_reply_error(reason);
    };
    if(verb == "status" && args.size() == 1) return control_reply_ok(ble.status_text());
    if(verb == "connect" && args.size() <= 2)
        return failed(ble.connect(coprocessor, args.size() == 2 ? args[1] : DefaultPhone));
    if(verb == "disconnect" && args.size() == 1) return failed(ble.disconnect(coprocessor));
    if(verb == "write" && args.size() == 3) {
        auto value = parse_hex(args[2]);
        if(!value) return control_reply_error("the value must be an even number of hex digits");
        return failed(ble.write(coprocessor, args[1], *value));
    }
    if(verb == "read" && args.size() == 2) {
        auto value = ble.read(args[1]);
        if(!value) return control_reply_error("unknown characteristic \"" + std::string(args[1]) + "\"");
        return control_reply_ok(hex(*value));
    }
    if(verb == "subscribe" && args.size() == 2) {
        if(!ble.subscribe(args[1]))
            return control_reply_error("unknown characteristic \"" + std::string(args[1]) + "\"");
        return control_reply_ok();
    }
    if(verb == "notifications" && args.size() == 2) {
        auto list = ble.notifications(args[1]);
        if(!list) return control_reply_error("unknown characteristic \"" + std::string(args[1]) + "\"");
        // The count comes first, then the values in hex, oldest first: two notifications might
        // read "2 01 0a2b".
        std::string text = std::to_string(list->size());
        for(const auto& value : *list)
            text += " " + hex(value);
        return control_reply_ok(text);
    }
    if(verb == "acks" && args.size() == 2 && (args[1] == "on" || args[1] == "off")) {
        ble.set_acknowledging(args[1] == "on");
        return control_reply_ok();
    }
    return control_reply_error(Usage);
}

} // namespace

CoprocessorBle& CoprocessorBle::instance() {
    static CoprocessorBle ble;
    return ble;
}

// Checks a record's framing and passes it on by source; one that fails is dropped without a reply.
// The header is copied out, so the record needs no particular alignment.
void CoprocessorBle::handler(Coprocessor& coprocessor, std::span<const uint8_t> record, void*) {
    BleIntercomFrameHeader header;
    if(record.size() < sizeof(header)) return;
    memcpy(&header, record.data(), sizeof(header));
    // The size test above keeps this subtraction from wrapping. The match must be exact: both
    // missing and surplus bytes drop the record.
    if(header.data_size != record.size() - sizeof(header)) return;
    std::span<const uint8_t> data = record.subspan(sizeof(header));
    if(header.source == BleIntercomFrameSourceSystem) handle_system(coprocessor, header);
    if(header.source == BleIntercomFrameSourceService) handle_service(coprocessor, header, data);
}

// Acts as a phone connecting: changes the state, then reports it to the MCU. The state is already
// changed when sending fails, so "link down" means the MCU was not told, not that the connection
// was undone.
std::string CoprocessorBle::connect(Coprocessor& coprocessor, std::string_view address) {
    Peripheral& p = peripheral();
    std::vector<uint8_t> push;
    {
        std::lock_guard lock(p.mutex);
        if(p.status != BleServiceStatusAdvertising && p.status != BleServiceStatusConnectable) return "not advertising";
        // The limit leaves room for the terminator in the fixed-size address field, so
        // state_bytes() never cuts an accepted address.
        if(address.empty() || address.size() >= BLE_REMOTE_DEVICE_ADDRESS_SIZE) return "bad address";
        // Outlasts the connection: disconnect() keeps it, and only the MCU's forget-pairing
        // command clears it.
        p.paired = true;
        p.connected = true;
        p.address = std::string(address);
        p.status = BleServiceStatusConnected;
        push = system_message(BleIntercomFrameTypeRequest, BleCommandSetStatus, 1, state_bytes(p));
    }
    return coprocessor.send(BleChannel, push) ? "" : "link down";
}

std::string CoprocessorBle::disconnect(Coprocessor& coprocessor) {
    Peripheral& p = peripheral();
    std::vector<uint8_t> push;
    {
        std::lock_guard lock(p.mutex);
        if(!p.connected) return "no phone connected";
        p.connected = false;
        // The phone is still paired, so the device goes back to Connectable and connect() works
        // again without a new enable.
        p.status = BleServiceStatusConnectable;
        push = system_message(BleIntercomFrameTypeRequest, BleCommandSetStatus, 1, state_bytes(p));
    }
    return coprocessor.send(BleChannel, push) ? "" : "link down";
}

// Sends a phone write, or queues it behind one not yet acknowledged. Two quick writes of 01 and 02
// on a fresh characteristic send 01 with number 0 and hold 02; the acknowledgement moves the
// number to 1, and handle_service sends 02 with it.
std::string CoprocessorBle::write(Coprocessor& coprocessor, std::string_view name, std::vector<uint8_t> value) {
    const CharacteristicRow* row = find_row(name);
    if(!row) return "unknown characteristic \"" + std::string(name) + "\"";
    Peripheral& p = peripheral();
    std::vector<uint8_t> record;
    {
        std::lock_guard lock(p.mutex);
        if(!p.connected) return "no phone connected";
        Characteristic& characteristic = p.services[row->service][row->index];
        if(characteristic.awaiting) {
            characteristic.writes.push_back(std::move(value));
            // Success here means queued: nothing has been sent, and read() still returns the
            // earlier value.
            return "";
        }
        characteristic.value = value;
        characteristic.awaiting = true;
        std::vector<Entry> entries = {
            {row->index, BleIntercomFrameTypeRequest, characteristic.seq, value, value.size()}};
        record = message(1, BleServiceCommandUpdate, row->service, p.frame_numbers[row->service]++,
                         BleIntercomFrameSourceService, BleIntercomFrameTypeRequest, encode(entries));
    }
    return coprocessor.send(BleChannel, record) ? "" : "link down";
}

// Returns a copy of the latest value, whether the device or the phone set it. nullopt means an
// unknown name; a characteristic not yet set gives an empty vector.
std::optional<std::vector<uint8_t>> CoprocessorBle::read(std::string_view name) {
    const CharacteristicRow* row = find_row(name);
    if(!row) return std::nullopt;
    Peripheral& p = peripheral();
    std::lock_guard lock(p.mutex);
    return p.services[row->service][row->index].value;
}

// Recording starts with the next update from the device; the current value is not added. The flag
// survives a disconnect.
bool CoprocessorBle::subscribe(std::string_view name) {
    const CharacteristicRow* row = find_row(name);
    if(!row) return false;
    Peripheral& p = peripheral();
    std::lock_guard lock(p.mutex);
    p.services[row->service][row->index].subscribed = true;
    return true;
}

// Returns a copy made under the mutex, so the caller can format it while new updates arrive.
std::optional<std::vector<std::vector<uint8_t>>> CoprocessorBle::notifications(std::string_view name) {
    const CharacteristicRow* row = find_row(name);
    if(!row) return std::nullopt;
    Peripheral& p = peripheral();
    std::lock_guard lock(p.mutex);
    return p.services[row->service][row->index].notified;
}

void CoprocessorBle::set_acknowledging(bool on) {
    Peripheral& p = peripheral();
    std::lock_guard lock(p.mutex);
    p.acknowledging = on;
}

// Before any pairing an enabled device reads "status=Advertising paired=no address=-". The address
// is shown only while connected, although the last one stays stored.
std::string CoprocessorBle::status_text() {
    Peripheral& p = peripheral();
    std::lock_guard lock(p.mutex);
    return std::string("status=") + status_names[p.status] + " paired=" + (p.paired ? "yes" : "no") +
           " address=" + (p.connected ? p.address : "-");
}

void coprocessor_ble_commands_add(board::ControlCommandTable& control, Coprocessor& coprocessor) {
    static constexpr board::ControlCommand rows[] = {{"ble", ble_command}};
    // The pointer comes back as ble_command's context and is cast to Coprocessor there, so the
    // type passed here must match that cast.
    control.add(rows, &coprocessor);
}
