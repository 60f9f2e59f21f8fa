#include "chips/ssd1320_model.h"

#include "sim_log/sim_log.h"

#include <pthread.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <chrono>
#include <thread>

namespace {

// Arguments after each opcode the chip knows; the rest take none.
size_t arguments_of(uint8_t opcode) {
    switch(opcode) {
    case 0x20:
    case 0x81:
    case 0xA2:
    case 0xA8:
    case 0xAD:
    case 0xBC:
    case 0xD3:
    case 0xD5:
    case 0xD9:
    case 0xDA:
    case 0xDB:
    case 0xFD:
        return 1;
    case 0x21:
    case 0x22:
        return 2;
    case 0xD8:
        return 3;
    case 0xBE:
        return 15;
    default:
        return 0;
    }
}

bool line_low(SimPin* pin) {
    return pin && pin->line() == SimPinLine::Low;
}

constexpr auto FrameSyncPeriod = std::chrono::milliseconds(10);

} // namespace

void Ssd1320Model::attach(const Ssd1320Pins& pins) {
    pins_ = pins;
}

bool Ssd1320Model::supplied() {
    return pins_.vcc_en && pins_.vcc_en->line() == SimPinLine::High;
}

void Ssd1320Model::spi_run_begin() {
    mutex_.lock();
}

void Ssd1320Model::spi_run_end() {
    mutex_.unlock();
}

void Ssd1320Model::spi_byte(uint8_t byte, HostSpiFormat format) {
    spi_bytes(&byte, 1, format);
}

void Ssd1320Model::spi_bytes(const uint8_t* bytes, size_t count, HostSpiFormat format) {
    if(!line_low(pins_.cs)) return;
    if(format.bits != 8 || format.lsb_first || !format.cpol || !format.cpha) {
        garbled_ += int(count);
        return;
    }
    if(line_low(pins_.dc)) {
        for(size_t i = 0; i < count; i++)
            command_byte(bytes[i]);
    } else {
        for(size_t i = 0; i < count; i++)
            data_byte(bytes[i]);
    }
}

void Ssd1320Model::command_byte(uint8_t byte) {
    pending_.push_back(byte);
    if(pending_.size() == 1) needed_ = 1 + arguments_of(byte);
    if(pending_.size() == needed_) execute();
}

void Ssd1320Model::execute() {
    const std::vector<uint8_t> c = std::move(pending_);
    pending_.clear();
    commands_.push_back(c);
    if(commands_.size() > CommandsKept) commands_.pop_front();
    switch(c[0]) {
    case 0xAE:
        display_on_ = false;
        state_changed(false);
        break;
    case 0xAF:
        display_on_ = true;
        if(!frame_sync_started_) {
            frame_sync_started_ = true;
            // The supply and the FR line's mask change what the thread does.
            {
                std::lock_guard lock(count_mutex_);
                frame_sync_timer_ = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
            }
            // Without its timer the frame-sync thread would spin on a failed read.
            if(frame_sync_timer_ < 0) {
                sim_log_error("Ssd1320Model", "no frame-sync timer: %s", strerror(errno));
                std::abort();
            }
            if(pins_.vcc_en) pins_.vcc_en->watch(on_line_changed, this);
            if(pins_.fr) pins_.fr->watch(on_line_changed, this);
            std::thread([this] { run_frame_sync(); }).detach();
        }
        state_changed(supplied());
        break;
    case 0x81:
        contrast_ = c[1];
        break;
    case 0xBE:
        for(size_t n = 0; n < grayscale_.size(); n++)
            grayscale_[n] = c[1 + n];
        break;
    case 0x21:
        column_start_ = c[1] % Columns;
        column_end_ = c[2] % Columns;
        column_ = column_start_;
        break;
    case 0x22:
        row_start_ = c[1] % Rows;
        row_end_ = c[2] % Rows;
        row_ = row_start_;
        break;
    default:
        break;
    }
}

void Ssd1320Model::data_byte(uint8_t byte) {
    // A data byte ends a command that was cut short.
    pending_.clear();
    ram_[size_t(row_) * Columns + size_t(column_)] = byte;
    // Horizontal addressing: along the row, then to the next row of the
    // window, wrapping at its end.
    if(column_ < column_end_) {
        ++column_;
        return;
    }
    column_ = column_start_;
    row_ = row_ < row_end_ ? row_ + 1 : row_start_;
}

void Ssd1320Model::reset() {
    std::lock_guard lock(mutex_);
    ram_.fill(0);
    pending_.clear();
    column_start_ = column_ = 0;
    column_end_ = Columns - 1;
    row_start_ = row_ = 0;
    row_end_ = Rows - 1;
    display_on_ = false;
    contrast_ = 0x7F;
    grayscale_.fill(0);
    commands_.clear();
    garbled_ = 0;
    state_changed(false);
}

std::vector<uint8_t> Ssd1320Model::frame() {
    std::lock_guard lock(mutex_);
    return std::vector<uint8_t>(ram_.begin(), ram_.begin() + FrameBytes);
}

uint8_t Ssd1320Model::pixel(int x, int y) {
    std::lock_guard lock(mutex_);
    const uint8_t byte = ram_[size_t(y) * Columns + size_t(x / 2)];
    return (x % 2) ? byte >> 4 : byte & 0x0F;
}

// Without the chip's lock: the frame-sync thread asks right after an edge,
// while the service may be writing the frame that edge let through.
bool Ssd1320Model::lit() {
    return display_on_ && supplied();
}

bool Ssd1320Model::display_on() {
    return display_on_;
}

uint8_t Ssd1320Model::contrast() {
    std::lock_guard lock(mutex_);
    return contrast_;
}

std::array<uint8_t, 15> Ssd1320Model::grayscale() {
    std::lock_guard lock(mutex_);
    return grayscale_;
}

std::vector<std::vector<uint8_t>> Ssd1320Model::commands() {
    std::lock_guard lock(mutex_);
    return {commands_.begin(), commands_.end()};
}

void Ssd1320Model::clear_commands() {
    std::lock_guard lock(mutex_);
    commands_.clear();
}

int Ssd1320Model::garbled() {
    std::lock_guard lock(mutex_);
    return garbled_;
}

void Ssd1320Model::drive_frame_sync_edge() {
    if(!pins_.fr) return;
    pins_.fr->drive(true);
    pins_.fr->drive(false);
}

void Ssd1320Model::pulse_frame_sync() {
    drive_frame_sync_edge();
    ++frame_syncs_;
}

uint64_t Ssd1320Model::frame_syncs() {
    std::lock_guard lock(count_mutex_);
    if(counting_) count_unseen_locked(std::chrono::steady_clock::now());
    return frame_syncs_;
}

uint64_t Ssd1320Model::frame_sync_wakeups() {
    return frame_sync_wakeups_;
}

void Ssd1320Model::hold_frame_sync(bool hold) {
    std::lock_guard lock(frame_sync_mutex_);
    frame_sync_held_ = hold;
    state_changed(lit());
}

// Someone may take the edge: the FR line's interrupt is unmasked.
bool Ssd1320Model::frame_sync_seen() {
    return pins_.fr && pins_.fr->edge_unmasked();
}

void Ssd1320Model::count_unseen_locked(std::chrono::steady_clock::time_point now) {
    const auto periods = (now - last_edge_) / FrameSyncPeriod;
    if(periods <= 0) return;
    frame_syncs_ += uint64_t(periods);
    last_edge_ += periods * FrameSyncPeriod;
}

void Ssd1320Model::arm_locked(std::optional<std::chrono::steady_clock::time_point> edge) {
    if(edge == armed_edge_) return;
    armed_edge_ = edge;
    itimerspec at{};
    if(edge) {
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(edge->time_since_epoch()).count();
        at.it_value.tv_sec = time_t(ns / 1000000000);
        at.it_value.tv_nsec = long(ns % 1000000000);
        // A zero time would disarm the timer.
        if(at.it_value.tv_sec == 0 && at.it_value.tv_nsec == 0) at.it_value.tv_nsec = 1;
    }
    timerfd_settime(frame_sync_timer_, TFD_TIMER_ABSTIME, &at, nullptr);
}

void Ssd1320Model::settle_locked(bool lit_now) {
    const auto now = std::chrono::steady_clock::now();
    if(counting_) count_unseen_locked(now);
    const bool scanning = lit_now && !frame_sync_held_;
    // The panel scans its frames from the moment it is lit.
    if(scanning && !scanning_) last_edge_ = now;
    scanning_ = scanning;
    counting_ = scanning && !frame_sync_seen();
    if(frame_sync_timer_ < 0) return;
    if(scanning && !counting_) {
        arm_locked(last_edge_ + FrameSyncPeriod);
    } else {
        arm_locked(std::nullopt);
    }
}

// On the changing thread; takes only the leaf lock and never wakes the
// frame-sync thread: the edge's timer is armed or disarmed from here.
void Ssd1320Model::state_changed(bool lit_now) {
    std::lock_guard lock(count_mutex_);
    settle_locked(lit_now);
}

void Ssd1320Model::on_line_changed(SimPinLine, void* context) {
    auto* model = static_cast<Ssd1320Model*>(context);
    model->state_changed(model->lit());
}

// Sleeps in the timer, which is armed only while someone can see the edge,
// so each edge a back frame waits for costs this thread one wake-up.
void Ssd1320Model::run_frame_sync() {
    pthread_setname_np(pthread_self(), "OledFrameSync");
    for(;;) {
        uint64_t expirations = 0;
        if(read(frame_sync_timer_, &expirations, sizeof(expirations)) != ssize_t(sizeof(expirations))) continue;
        ++frame_sync_wakeups_;
        std::chrono::steady_clock::time_point edge;
        {
            std::lock_guard lock(count_mutex_);
            // Re-armed or disarmed since it expired.
            if(!armed_edge_ || *armed_edge_ > std::chrono::steady_clock::now()) continue;
            edge = *armed_edge_;
        }
        bool pulsed = false;
        {
            std::lock_guard lock(frame_sync_mutex_);
            if(!frame_sync_held_ && lit() && frame_sync_seen()) {
                drive_frame_sync_edge();
                pulsed = true;
            }
        }
        std::lock_guard lock(count_mutex_);
        // Read under the lock: a switch-off settles before or after this.
        const bool lit_now = lit();
        // A mask that came meanwhile counted the edge already.
        if(pulsed && last_edge_ < edge) {
            ++frame_syncs_;
            last_edge_ = edge;
        }
        // Edges this thread came too late for reached nobody: counted, and
        // the next one is the first still to come.
        if(scanning_ && !counting_) count_unseen_locked(std::chrono::steady_clock::now());
        armed_edge_.reset();
        settle_locked(lit_now);
    }
}
