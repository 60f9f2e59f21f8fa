#include "chips/ssd1320_model.h"

#include "peripherals/host_gpio.h"
#include "rova_hal/rova_hal_resources.h"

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

bool line_low(const GpioPin& pin) {
    return host_gpio_get_line(&pin) == HostGpioLine::Low;
}

constexpr auto FrameSyncPeriod = std::chrono::milliseconds(10);

bool supplied() {
    return host_gpio_get_line(&gpio_back_display_vcc_en) == HostGpioLine::High;
}

} // namespace

void Ssd1320Model::spi_run_begin() {
    mutex_.lock();
}

void Ssd1320Model::spi_run_end() {
    mutex_.unlock();
}

void Ssd1320Model::spi_byte(uint8_t byte, HostSpiFormat format) {
    if(!line_low(gpio_back_display_cs)) return;
    if(format.bits != 8 || format.lsb_first || !format.cpol || !format.cpha) {
        ++garbled_;
        return;
    }
    if(line_low(gpio_back_display_dc)) {
        command_byte(byte);
    } else {
        data_byte(byte);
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
            host_gpio_watch(&gpio_back_display_vcc_en, on_line_changed, this);
            host_gpio_watch(&gpio_back_display_fr, on_line_changed, this);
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

bool Ssd1320Model::lit() {
    const bool supplied = host_gpio_get_line(&gpio_back_display_vcc_en) == HostGpioLine::High;
    std::lock_guard lock(mutex_);
    return display_on_ && supplied;
}

bool Ssd1320Model::display_on() {
    std::lock_guard lock(mutex_);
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
    return commands_;
}

void Ssd1320Model::clear_commands() {
    std::lock_guard lock(mutex_);
    commands_.clear();
}

int Ssd1320Model::garbled() {
    std::lock_guard lock(mutex_);
    return garbled_;
}

void Ssd1320Model::pulse_frame_sync() {
    host_gpio_drive(&gpio_back_display_fr, true);
    host_gpio_drive(&gpio_back_display_fr, false);
    ++frame_syncs_;
}

uint64_t Ssd1320Model::frame_syncs() {
    std::lock_guard lock(count_mutex_);
    settle_locked(counting_);
    return frame_syncs_;
}

void Ssd1320Model::hold_frame_sync(bool hold) {
    std::lock_guard lock(frame_sync_mutex_);
    frame_sync_held_ = hold;
    state_changed(lit());
}

// Someone may take the edge: the FR line's interrupt is unmasked.
bool Ssd1320Model::frame_sync_seen() {
    const auto line = size_t(__builtin_ctz(gpio_back_display_fr.pin));
    return host_exti_lines[line].interrupt_unmasked;
}

void Ssd1320Model::settle_locked(bool lit_now) {
    const auto now = std::chrono::steady_clock::now();
    if(counting_) {
        const auto periods = (now - counted_until_) / FrameSyncPeriod;
        frame_syncs_ += uint64_t(periods);
        counted_until_ += periods * FrameSyncPeriod;
    }
    const bool counting = lit_now && !frame_sync_held_ && !frame_sync_seen();
    if(counting && !counting_) counted_until_ = now;
    counting_ = counting;
}

// On the changing thread; takes only the leaf locks.
void Ssd1320Model::state_changed(bool lit_now) {
    {
        std::lock_guard lock(count_mutex_);
        settle_locked(lit_now);
    }
    {
        std::lock_guard lock(rest_mutex_);
        changes_++;
    }
    rest_changed_.notify_one();
}

void Ssd1320Model::on_line_changed(HostGpioLine, void* context) {
    auto* model = static_cast<Ssd1320Model*>(context);
    model->state_changed(model->lit());
}

void Ssd1320Model::run_frame_sync() {
    for(;;) {
        uint64_t seen;
        {
            std::lock_guard lock(rest_mutex_);
            seen = changes_;
        }
        bool pulses;
        {
            std::lock_guard lock(frame_sync_mutex_);
            pulses = !frame_sync_held_ && lit() && frame_sync_seen();
        }
        if(!pulses) {
            // Nothing anyone could see: rest until lit, hold or mask change.
            std::unique_lock lock(rest_mutex_);
            rest_changed_.wait(lock, [&] { return changes_ != seen; });
            continue;
        }
        std::this_thread::sleep_for(FrameSyncPeriod);
        std::lock_guard lock(frame_sync_mutex_);
        if(!frame_sync_held_ && lit() && frame_sync_seen()) pulse_frame_sync();
    }
}
