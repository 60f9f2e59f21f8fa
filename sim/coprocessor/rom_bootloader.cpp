/*
 * Plays the chip's serial boot menu: a state machine takes single-character commands, receives a
 * firmware image over Kermit and stores it in the state directory, where two functions later read
 * the image's version. Received bytes enter through feed and time enters through tick, while
 * everything sent goes out through the io_ callbacks. In the firmware's process a thread drives
 * both from a reset release with the Boot pin low until the next reset hold. For that time the
 * debug line belongs to the menu, and the chip's log has no sink on it.
 */
#include "coprocessor/rom_bootloader.h"

#include "peer_api/peer_wire.h"
#include "coprocessor/coprocessor_debug_log.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr const char* Version = "BootLoader Version 1.0.3";
constexpr uint32_t KermitTimeoutTicks = 10; // 1 s of silence
// Counted in ticks like the Kermit timeout. The first tick may follow the transfer at once, so
// with ticks 100 ms apart the result comes about 200 to 300 ms later.
constexpr uint32_t InstallTicks = 3;
constexpr board::PeerPort Usart2 = board::PeerPort::Debug;
constexpr uint32_t BootloaderBaud = 115200;

struct BaudRow {
    char choice;
    uint32_t baud;
};
constexpr BaudRow baud_rows[] = {
    {'0', 9600}, {'1', 38400}, {'2', 230400}, {'3', 460800}, {'4', 921600}, {'5', 115200},
};

// Empty when there is no state directory: an upload then ends as failed and both version functions
// return an empty string.
std::string image_dir() {
    const std::string dir = board::peer_wire().state_dir();
    return dir.empty() ? std::string() : dir + "/coprocessor";
}

// The slot digit is not part of the name, so all accepted M4 slots share one file.
std::string slot_file(bool stack_image) {
    return stack_image ? "nwp.rps" : "m4.rps";
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The size comparison must stay first: it keeps the reads of the magic and the length inside the
// buffer and the subtraction from wrapping. The length field has to match exactly, so a file cut
// short or with bytes appended is refused.
bool image_is_sound(const std::vector<uint8_t>& image) {
    return image.size() >= RpsHeaderSize && memcmp(image.data(), "ORPS", 4) == 0 &&
           le32(image.data() + 4) == image.size() - RpsHeaderSize;
}

} // namespace

RomBootloader::RomBootloader(RomBootloaderIo io, std::string image_dir)
    : io_(std::move(io)), image_dir_(std::move(image_dir)) {}

void RomBootloader::say(const std::string& text) {
    io_.send(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

void RomBootloader::menu() {
    say(std::string("\r\n") + Version +
        "\r\n"
        "1 Load Default Wireless Firmware\r\n"
        "B Burn Wireless Firmware\r\n"
        "4 Burn M4 Image\r\n"
        "b Change UART Baud Rate\r\n"
        "Enter Next Command\r\n");
}

// Any input restarts the silence count. During a transfer the receiver gets the whole span, and
// the transfer is closed as soon as its result is no longer Receiving.
void RomBootloader::feed(std::span<const uint8_t> bytes) {
    idle_ticks_ = 0;
    if(state_ == State::Kermit) {
        kermit_->feed(bytes);
        if(kermit_->result() != KermitReceiver::Result::Receiving) finish_transfer();
        return;
    }
    for(uint8_t byte : bytes)
        take(byte);
}

void RomBootloader::take(uint8_t byte) {
    switch(state_) {
    case State::Sync:
        if(byte == 'U') {
            state_ = State::Command;
            menu();
        } else {
            say("\r\nEnter 'U' to start\r\n");
        }
        return;
    case State::Command:
        if(byte == 'b') {
            state_ = State::BaudChoice;
            std::string list = "\r\n";
            for(const BaudRow& row : baud_rows)
                list += std::string(1, row.choice) + " " + std::to_string(row.baud) + "\r\n";
            say(list);
        } else if(byte == 'B' || byte == '4') {
            stack_image_ = byte == 'B';
            state_ = State::Slot;
            say(stack_image_ ? "\r\nEnter Wireless Image No(0-f)\r\n" : "\r\nEnter M4 Image No(1-f)\r\n");
        }
        // Anything else, the leader's spare 'U's among them, is no command.
        return;
    case State::BaudChoice:
        for(const BaudRow& row : baud_rows) {
            if(row.choice != char(byte)) continue;
            // The rate is set before the leader is sent. For example '3' sets 460800, sends 'U'
            // and then waits for the host's own 'U'; a character outside the table changes nothing
            // and the choice stays open.
            io_.set_baud(row.baud);
            // The new leader: the MCU measures the rate on it.
            const uint8_t leader = 'U';
            io_.send(std::span(&leader, 1));
            state_ = State::WaitLeader;
        }
        return;
    case State::WaitLeader:
        if(byte == 'U') {
            state_ = State::Command;
            say("\r\nBaud Rate was updated successfully!\r\n");
            menu();
        }
        return;
    case State::Slot: {
        const bool valid = stack_image_ ? byte == '0' : (byte >= '1' && byte <= '9');
        if(!valid) return;
        state_ = State::Kermit;
        // Each transfer gets a fresh receiver, so nothing of an earlier one carries over. The
        // callback keeps this, so the bootloader must stay at its address while the receiver
        // exists.
        kermit_ = std::make_unique<KermitReceiver>([this](std::span<const uint8_t> packet) { io_.send(packet); });
        say(stack_image_ ? "\r\nSend NWP firmware(*.rps) \r\n" : "\r\nSend MCU firmware(*.rps)\r\n");
        return;
    }
    // feed hands transfer bytes straight to the receiver, so what arrives here is the rest of the
    // span that chose the slot, or input during the installation. Both are dropped.
    case State::Kermit:
    case State::Installing:
        return;
    }
}

// Decides the outcome at once but only records it; tick reports it after the installation delay.
// The file is written only for a completed transfer with a sound image and a known directory.
void RomBootloader::finish_transfer() {
    install_ok_ = false;
    if(kermit_->result() == KermitReceiver::Result::Done && image_is_sound(kermit_->file()) && !image_dir_.empty()) {
        const std::vector<uint8_t>& image = kermit_->file();
        std::error_code ignored;
        // The error is dropped because success is judged by write_file alone.
        std::filesystem::create_directories(image_dir_, ignored);
        install_ok_ =
            board::peer_wire().write_file(image_dir_ + "/" + slot_file(stack_image_), image.data(), image.size());
    }
    state_ = State::Installing;
    install_ticks_ = 0;
}

void RomBootloader::tick() {
    // The tenth silent tick triggers the timeout, and the count starts over, so continued silence
    // triggers it again every ten ticks.
    if(state_ == State::Kermit && ++idle_ticks_ >= KermitTimeoutTicks) {
        idle_ticks_ = 0;
        kermit_->timeout();
    }
    if(state_ == State::Installing && ++install_ticks_ >= InstallTicks) {
        say(install_ok_ ? "\r\nUpgradation Successful\r\n" : "\r\nUpgradation Failed\r\n");
        state_ = State::Command;
        say("Enter Next Command\r\n");
    }
}

namespace {

// Cuts the field at its first NUL; a field without one is returned in full. The caller must make
// sure that offset plus size lies within the image.
std::string text_field(const std::vector<uint8_t>& image, size_t offset, size_t size) {
    std::string text(reinterpret_cast<const char*>(image.data() + offset), size);
    return text.substr(0, text.find('\0'));
}

} // namespace

std::string rom_bootloader_flashed_m4_version() {
    const std::string dir = image_dir();
    if(dir.empty()) return {};
    const std::vector<uint8_t> image = read_file(dir + "/" + slot_file(false));
    return image_is_sound(image) ? text_field(image, 16, 28) : std::string();
}

std::string rom_bootloader_flashed_nwp_version() {
    const std::string dir = image_dir();
    if(dir.empty()) return {};
    const std::vector<uint8_t> image = read_file(dir + "/" + slot_file(true));
    if(!image_is_sound(image)) return {};
    const uint8_t* v = image.data() + 12; // build, security, minor, major
    const uint8_t* x = image.data() + 44; // patch, customer_id, rom_id, chip_id
    char text[48];
    // The two leading bytes are hexadecimal without padding, the rest decimal. With v = 5, 0, 13,
    // 2 and x = 7, 0, 0x11, 0x17 the result is "1711.2.13.0.7.0.5".
    snprintf(text, sizeof(text), "%x%x.%u.%u.%u.%u.%u.%u", x[3], x[2], v[3], v[2], v[1], x[0], x[1], v[0]);
    return text;
}

// ---- In the firmware's process: the chip on the board's USART2 ----

namespace {

// The mutex serialises start and stop. The flag is atomic because the thread's loop reads it
// without the mutex.
struct InProcess {
    std::mutex mutex;
    std::atomic<bool> active{false};
    std::thread thread;
};

InProcess& in_process() {
    // Never destroyed, because destroying a std::thread that is still joinable would terminate the
    // process at exit.
    static InProcess* state = new InProcess(); // lives as long as the process
    return *state;
}

void write_debug_line(const uint8_t* data, size_t size, void*) {
    board::peer_wire().write(Usart2, data, size, 0);
}

void run_bootloader(InProcess& state) {
    const board::PeerWire& wire = board::peer_wire();
    wire.connect(Usart2);
    wire.set_frame_baud(Usart2, BootloaderBaud);
    RomBootloader bootloader(RomBootloaderIo{[](std::span<const uint8_t> bytes) {
                                                 board::peer_wire().write(Usart2, bytes.data(), bytes.size(), 1000);
                                             },
                                             [](uint32_t baud) { board::peer_wire().set_frame_baud(Usart2, baud); }},
                             image_dir());
    uint8_t buffer[512];
    auto last_tick = std::chrono::steady_clock::now();
    // The flag is checked once per pass, so a stop takes effect after the pass in progress.
    while(state.active.load()) {
        const size_t got = wire.read(Usart2, buffer, sizeof(buffer), 20);
        if(got) bootloader.feed(std::span(buffer, got));
        const auto now = std::chrono::steady_clock::now();
        // At most one tick per pass, and a late one is not made up for, so ticks are at least 100
        // ms apart.
        if(now - last_tick >= std::chrono::milliseconds(100)) {
            last_tick = now;
            bootloader.tick();
        }
    }
}

} // namespace

bool rom_bootloader_in_process_on_reset_release() {
    InProcess& state = in_process();
    std::lock_guard lock(state.mutex);
    // The strap floats again once the chip has sampled it: still inside.
    if(state.active.load()) return true;
    if(board::peer_wire().pin_level(board::PeerPin::Boot) != board::PeerLevel::Low) return false;
    // The debug line carries the menu now, not the chip's log.
    coprocessor_debug_log_set_sink(nullptr, nullptr);
    // Set before the thread starts, or its loop could find the flag false and end at once.
    state.active.store(true);
    state.thread = std::thread([&state] { run_bootloader(state); });
    return true;
}

void rom_bootloader_in_process_on_reset_hold() {
    InProcess& state = in_process();
    std::lock_guard lock(state.mutex);
    if(!state.active.load()) return;
    state.active.store(false);
    // The mutex is held during the join, which cannot deadlock because the thread never takes it.
    // Joining also leaves the thread object free for the next release to assign.
    state.thread.join();
    // Only after the join is the line handed back, so the bootloader can no longer change the rate
    // or write among the log's output.
    board::peer_wire().set_frame_baud(Usart2, 0);
    coprocessor_debug_log_set_sink(write_debug_line, nullptr);
}
