// The co-processor flasher: the ROM bootloader's menu over USART2, then the
// image with Kermit.
#include "sl_updater/sl_updater.h"

#include "intercom/intercom.h"
#include "sl_updater/kermit.h"
#include "log_storage/log_storage.h"
#include "rova_hal/rova_hal_power.h"
#include "rova_hal/rova_hal_serial.h"
#include "rova_hal/rova_hal_serial_control.h"
#include "storage_api/storage_api.h"

#include <cinttypes>
#include <cstring>
#include <string>

// Drives the bootloader dialogue as a state machine on an event loop that runs inside the caller's
// thread. The serial interrupt puts bytes into a stream buffer, on_receive gathers them in
// rx_string, and dialogue_step matches prompts there, sends the answers and later hands the text
// to the Kermit sender. A watchdog timer ends a silent run and a tick reports install progress.
// Callbacks share one SlUpdater, and its bootloader_state when the loop stops decides the result,
// so whoever stops the loop early needs no separate error code. The serial port, the intercom hold
// and the log hold last for one run.
#define TAG "SlUpdater"

namespace {

constexpr size_t RxBufferSize = 512;
// The silence allowed between receptions until the install wait takes over; change_baud_rate also
// uses it as the limit for draining the transmitter.
constexpr uint32_t WatchdogMs = 3000;
constexpr uint32_t TickMs = 100;
constexpr uint32_t BootloaderBaud = 115200;
constexpr uint32_t AutoBaudTimeoutMs = 13000;
constexpr uint32_t ImageTypeDelayMs = 10;
constexpr uint8_t KermitTimeoutSeconds = 2;

// Listed in the order a flash passes through them. The last two end the loop, and a probe jumps
// from Boot straight to InstallSuccess once it has the version.
typedef enum {
    Si917BootloaderStateInit = 0,
    Si917BootloaderStateBoot = 1,
    Si917BootloaderStateChangeBaudRate = 2,
    Si917BootloaderStateChangeBaudRateNewLeader = 3,
    Si917BootloaderStateChangeBaudRateSuccess = 4,
    Si917BootloaderStateSetImageType = 5,
    Si917BootloaderStateSetImageSlot = 6,
    Si917BootloaderStateKermitInit = 7,
    Si917BootloaderStateKermitSend = 8,
    Si917BootloaderStateWaitInstall = 9,
    Si917BootloaderStateInstallSuccess = 10,
    Si917BootloaderStateInstallFail = 11,
} Si917BootloaderStateValue;
typedef uint8_t Si917BootloaderState;

typedef enum {
    Si917BootloaderModeDefault = 0,
    Si917BootloaderModeProbe = 1,
} Si917BootloaderModeValue;
typedef uint8_t Si917BootloaderMode;

struct SlUpdaterBaudeRate {
    const char* choice;
    uint32_t baudrate;
};

// Indexed by baud_throttle. The choice is the key the menu expects, not the index: throttle 0
// sends '4' and sets 921600, throttle 3 sends '5' and sets 115200.
constexpr SlUpdaterBaudeRate sl_updater_baudrate[] = {
    {"4", 921600}, {"3", 460800}, {"2", 230400}, {"5", 115200}, {"1", 38400}, {"0", 9600},
};
constexpr uint8_t LastBaudRow = uint8_t(std::size(sl_updater_baudrate) - 1);

// Prompts are found as exact substrings of the received text, so case, spaces and line ends all
// count.
constexpr const char* PromptEnterU = "Enter 'U'";
constexpr const char* PromptVersion = "BootLoader Version";
constexpr const char* PromptBaudMenu = "Change UART Baud Rate\r\n";
constexpr const char* PromptBaudList = "5 115200\r\n";
constexpr const char* PromptBaudDone = "Baud Rate was updated successfully!";
constexpr const char* PromptNextCommand = "Enter Next Command";
constexpr const char* PromptStackSlot = "Enter Wireless Image No(0-f)";
constexpr const char* PromptM4Slot = "Enter M4 Image No(1-f)";
constexpr const char* PromptStackSend = "Send NWP firmware(*.rps) ";
constexpr const char* PromptM4Send = "Send MCU firmware(*.rps)";
constexpr const char* PromptSuccess = "Upgradation Successful";
constexpr const char* PromptFailed = "Upgradation Failed";

} // namespace

// Allocated once and reused for many runs. serial_handle is non-null only during a run, and
// bootloader_version is the probe caller's string, borrowed for that run.
struct SlUpdater {
    RovaEventLoop* event_loop;
    RovaStreamBuffer* rx_buffer;
    std::string rx_string;
    RovaString* bootloader_version;
    RovaHalSerialHandle* serial_handle;
    RovaEventLoopTimer* idle_timer;
    uint8_t install_timeout_seconds;
    bool is_stack_image;
    uint8_t baud_throttle;
    Si917BootloaderState bootloader_state;
    Si917BootloaderMode bootloader_mode;
    Storage* storage;
    File* firmware_file;
    Kermit* kermit;
    SlUpdaterProgressCallback progress_callback;
    void* progress_callback_context;
    uint64_t firmware_size;
    bool version_found;
    // The watchdog's period as set last: the loop applies timer changes at
    // its next turn, so the timer cannot be asked for it in between.
    uint32_t watchdog_period_ms;
};

namespace {

// Without a callback this does nothing. The percent is capped at 100 before it is narrowed to a
// byte, so a larger value cannot wrap around.
void report(SlUpdater* updater, SlUpdaterProgressPhase phase, uint32_t percent) {
    if(updater->progress_callback)
        updater->progress_callback(phase, uint8_t(percent > 100 ? 100 : percent), updater->progress_callback_context);
}

// The Kermit sender pulls file data through this, so upload progress follows what has been read
// from the file, not what the bootloader has acknowledged.
size_t kermit_read(void* context, uint8_t* buffer, size_t length) {
    auto* updater = static_cast<SlUpdater*>(context);
    const size_t read = storage_file_read(updater->firmware_file, buffer, length);
    if(read > 0) {
        const uint64_t position = storage_file_tell(updater->firmware_file);
        // The added 1 keeps the upload below 100 percent and the divisor above zero: at the end of
        // a 999-byte file this gives 999 * 100 / 1000 = 99. The 64-bit position keeps the product
        // from overflowing.
        report(updater, SlUpdaterProgressPhaseUploading, uint32_t(position * 100 / (updater->firmware_size + 1)));
    }
    return read;
}

// Returns the count written, which the sender needs to tell whether the packet went out whole.
size_t kermit_send(void* context, const uint8_t* buffer, size_t length) {
    auto* updater = static_cast<SlUpdater*>(context);
    return rova_hal_serial_tx(updater->serial_handle, buffer, length, RovaWaitForever);
}

constexpr KermitIo kermit_io = {kermit_read, kermit_send};

void send_char(SlUpdater* updater, char c) {
    const uint8_t byte = uint8_t(c);
    rova_hal_serial_tx(updater->serial_handle, &byte, 1, RovaWaitForever);
}

// True when `prompt` was received; the text up to its end is consumed and
// what came after it stays for the next step.
bool take_prompt(SlUpdater* updater, const char* prompt) {
    const size_t at = updater->rx_string.find(prompt);
    if(at == std::string::npos) return false;
    updater->rx_string.erase(0, at + strlen(prompt));
    return true;
}

void stop(SlUpdater* updater) {
    ROVA_LOG_D(TAG, "Stopping event loop, state: %d", int(updater->bootloader_state));
    rova_event_loop_stop(updater->event_loop);
}

// The probe's version: from its label to the first CR after it.
bool take_version(SlUpdater* updater) {
    const size_t at = updater->rx_string.find(PromptVersion);
    if(at == std::string::npos) return false;
    const size_t end = updater->rx_string.find('\r', at);
    if(end == std::string::npos) return false;
    rova_string_set_str(updater->bootloader_version, updater->rx_string.substr(at, end - at).c_str());
    updater->rx_string.erase(0, end);
    updater->version_found = true;
    return true;
}

// Both ends must change speed in step: the choice goes out at the old rate, the port switches, and
// a 'U' at the new rate lets the bootloader measure it.
void change_baud_rate(SlUpdater* updater) {
    const SlUpdaterBaudeRate& row = sl_updater_baudrate[updater->baud_throttle];
    send_char(updater, row.choice[0]);
    ROVA_LOG_D(TAG, "UART Baud Rate speed request sent: %s", row.choice);
    // The choice must have left the transmitter before the rate changes, or its last bits would go
    // out at the new speed and be misread.
    rova_hal_serial_tx_wait_complete(updater->serial_handle, WatchdogMs);
    rova_hal_serial_set_baud_rate(updater->serial_handle, row.baudrate);
    ROVA_LOG_D(TAG, "Reference baud set %" PRIu32, rova_hal_serial_get_baud_rate(updater->serial_handle));
    // 'U' is 0x55, whose bits alternate, which makes it a good pattern for measuring a bit's
    // length.
    send_char(updater, 'U');
    // Tunes the local rate from a received 0x55 frame. A failure is only logged: the dialogue goes
    // on, and if the bootloader cannot be understood the watchdog ends the run.
    if(rova_hal_serial_set_auto_baud_rate(updater->serial_handle, RovaHalSerialAutoBaudRateMode0x55Frame,
                                          AutoBaudTimeoutMs))
        ROVA_LOG_D(TAG, "Baud rate auto set %" PRIu32, rova_hal_serial_get_baud_rate(updater->serial_handle));
    else
        ROVA_LOG_E(TAG, "Baud rate auto set failed");
    updater->bootloader_state = Si917BootloaderStateChangeBaudRateNewLeader;
}

// The end of the transfer is checked before any bytes are fed, so text that arrives once the
// sender is done stays in rx_string for WaitInstall to search.
void kermit_step(SlUpdater* updater) {
    // The bootloader's verdict after the Break means the transfer ended,
    // even when the Break's ACK was lost on the way.
    const bool verdict_after_break = kermit_get_state(updater->kermit) == KermitFileTransferStateSendBreak &&
                                     updater->rx_string.find("Upgradation") != std::string::npos;
    if(!kermit_is_active(updater->kermit) || verdict_after_break) {
        ROVA_LOG_I(TAG, "Kermit upload complete");
        updater->bootloader_state = Si917BootloaderStateWaitInstall;
        report(updater, SlUpdaterProgressPhaseAwaitingInstall, 0);
        return;
    }
    if(updater->rx_string.empty()) return;
    const std::string bytes = std::move(updater->rx_string);
    // A moved-from string has an unspecified content, so it is cleared to keep bytes from being
    // fed twice.
    updater->rx_string.clear();
    if(!kermit_feed_serial_data(updater->kermit, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())) {
        ROVA_LOG_E(TAG, "Kermit error");
        // The state stays at KermitSend, which run_dialogue turns into a failure.
        rova_event_loop_stop(updater->event_loop);
    }
}

// One step of the dialogue; true when it moved on, so that a prompt that
// came in the same read as the last one is handled too.
bool dialogue_step(SlUpdater* updater) {
    const Si917BootloaderState before = updater->bootloader_state;
    switch(updater->bootloader_state) {
    case Si917BootloaderStateInit:
        if(take_prompt(updater, PromptEnterU)) {
            send_char(updater, 'U');
            ROVA_LOG_D(TAG, "Leader sent: %c", 'U');
            updater->bootloader_state = Si917BootloaderStateBoot;
        }
        break;
    case Si917BootloaderStateBoot:
        // The version is looked for before the baud menu, because take_prompt would erase
        // everything up to the menu's end, the version line included.
        if(updater->bootloader_mode == Si917BootloaderModeProbe && (updater->version_found || take_version(updater))) {
            ROVA_LOG_I(TAG, "Probe success");
            updater->bootloader_state = Si917BootloaderStateInstallSuccess;
        } else if(updater->bootloader_mode == Si917BootloaderModeProbe &&
                  updater->rx_string.find(PromptVersion) != std::string::npos) {
            // The version line is not complete yet.
        } else if(take_prompt(updater, PromptBaudMenu)) {
            send_char(updater, 'b');
            ROVA_LOG_D(TAG, "UART Baud Rate change request sent: %c", 'b');
            updater->bootloader_state = Si917BootloaderStateChangeBaudRate;
        }
        break;
    case Si917BootloaderStateChangeBaudRate:
        if(take_prompt(updater, PromptBaudList)) change_baud_rate(updater);
        break;
    case Si917BootloaderStateChangeBaudRateNewLeader:
        // Until this text arrives on_receive answers each reception with another 'U', so a leader
        // the bootloader missed is repeated.
        if(take_prompt(updater, PromptBaudDone)) {
            ROVA_LOG_I(TAG, "BL baud rate set to %ld", long(sl_updater_baudrate[updater->baud_throttle].baudrate));
            updater->bootloader_state = Si917BootloaderStateSetImageType;
        }
        break;
    case Si917BootloaderStateSetImageType:
        if(take_prompt(updater, PromptNextCommand)) {
            rova_delay_ms(ImageTypeDelayMs);
            // The stack image is the network-processor one. The same flag picks the slot, the slot
            // prompt and the send prompt in the next steps, so it must not change during a run.
            const char type = updater->is_stack_image ? 'B' : '4';
            send_char(updater, type);
            ROVA_LOG_D(TAG, "Image type set to: %c", type);
            updater->bootloader_state = Si917BootloaderStateSetImageSlot;
        }
        break;
    case Si917BootloaderStateSetImageSlot:
        if(take_prompt(updater, updater->is_stack_image ? PromptStackSlot : PromptM4Slot)) {
            const char slot = updater->is_stack_image ? '0' : '1';
            send_char(updater, slot);
            ROVA_LOG_D(TAG, "Image slot set to: %c", slot);
            updater->bootloader_state = Si917BootloaderStateKermitInit;
        }
        break;
    case Si917BootloaderStateKermitInit:
        if(take_prompt(updater, updater->is_stack_image ? PromptStackSend : PromptM4Send)) {
            ROVA_LOG_W(TAG, "Kermit init");
            // Menu text left after the prompt must not reach the Kermit parser as if it were
            // packet data.
            updater->rx_string.clear();
            updater->bootloader_state = Si917BootloaderStateKermitSend;
            if(!kermit_start(updater->kermit, KermitTimeoutSeconds)) {
                ROVA_LOG_E(TAG, "Kermit error");
                rova_event_loop_stop(updater->event_loop);
            }
            // The state has changed, yet the step reports no progress: the sender has nothing to
            // do until the receiver answers its first packet.
            return false;
        }
        break;
    case Si917BootloaderStateKermitSend:
        kermit_step(updater);
        break;
    case Si917BootloaderStateWaitInstall:
        if(take_prompt(updater, PromptSuccess)) {
            ROVA_LOG_W(TAG, "Install success");
            updater->bootloader_state = Si917BootloaderStateInstallSuccess;
        } else if(take_prompt(updater, PromptFailed)) {
            ROVA_LOG_E(TAG, "Install failed");
            updater->bootloader_state = Si917BootloaderStateInstallFail;
        }
        break;
    default:
        ROVA_LOG_E(TAG, "Invalid state: %d", int(updater->bootloader_state));
        stop(updater);
        return false;
    }
    // Both verdicts and a finished probe stop the loop here. Returning false keeps on_receive from
    // stepping again into a final state, which the switch treats as invalid.
    if(updater->bootloader_state == Si917BootloaderStateInstallSuccess ||
       updater->bootloader_state == Si917BootloaderStateInstallFail) {
        stop(updater);
        return false;
    }
    return updater->bootloader_state != before;
}

// Setting the period through this one function keeps watchdog_period_ms in step with the timer;
// on_watchdog and on_tick compare it to tell which of the two timeouts is running.
void start_watchdog(SlUpdater* updater, uint32_t period_ms) {
    updater->watchdog_period_ms = period_ms;
    rova_event_loop_timer_start(updater->idle_timer, period_ms);
}

// Received data restarts the watchdog with its current period, so the limit is on silence, not on
// the length of the run.
void on_receive(RovaEventLoopObject, void* context) {
    auto* updater = static_cast<SlUpdater*>(context);
    start_watchdog(updater, updater->watchdog_period_ms);
    uint8_t chunk[64];
    size_t got = 0;
    // Reads without waiting until the buffer is empty, so prompts longer than a 64-byte chunk are
    // joined in rx_string before matching.
    while((got = rova_stream_buffer_receive(updater->rx_buffer, chunk, sizeof(chunk), 0)) > 0)
        updater->rx_string.append(reinterpret_cast<const char*>(chunk), got);
    if(updater->bootloader_state == Si917BootloaderStateChangeBaudRateNewLeader) {
        send_char(updater, 'U');
        ROVA_LOG_D(TAG, "New Leader sent: %c", 'U');
    }
    // Ends as soon as a step leaves the state unchanged, so text with two prompts in it is worked
    // through in one call.
    while(dialogue_step(updater)) {
    }
}

// While an install is awaited, the first expiry does not end the run but switches to the longer
// period. With a 30 second install timeout the bootloader may stay silent for 3 seconds and then
// 30 more. In the other states an expiry stops the loop.
void on_watchdog(void* context) {
    auto* updater = static_cast<SlUpdater*>(context);
    const uint32_t install_ms = uint32_t(updater->install_timeout_seconds) * 1000;
    if(updater->bootloader_state == Si917BootloaderStateWaitInstall && updater->watchdog_period_ms != install_ms) {
        ROVA_LOG_I(TAG, "Setting install timeout to %d seconds", int(updater->install_timeout_seconds));
        start_watchdog(updater, install_ms);
        return;
    }
    ROVA_LOG_W(TAG, "Watchdog expired");
    stop(updater);
}

// Reports only after on_watchdog has switched to the install period. Until then the 0 percent from
// kermit_step stands.
void on_tick(void* context) {
    auto* updater = static_cast<SlUpdater*>(context);
    const uint32_t install_ms = uint32_t(updater->install_timeout_seconds) * 1000;
    if(updater->bootloader_state != Si917BootloaderStateWaitInstall ||
       !rova_event_loop_timer_is_running(updater->idle_timer) || updater->watchdog_period_ms != install_ms)
        return;
    // The percentage is the share of the timeout used up, not real install progress: with 24000 of
    // 30000 ms remaining, elapsed is 6000 and the report is 20. New data restarts the timer, so
    // the figure can fall back.
    const uint32_t elapsed = install_ms - rova_event_loop_timer_get_remaining_time(updater->idle_timer);
    report(updater, SlUpdaterProgressPhaseAwaitingInstall, elapsed * 100 / install_ms);
}

// Interrupt context: only moves the bytes.
void on_serial_rx(RovaHalSerialHandle* handle, RovaHalSerialRxEvent events, void* context) {
    if(!(events & RovaHalSerialRxEventData)) return;
    auto* updater = static_cast<SlUpdater*>(context);
    while(rova_hal_serial_rx_available(handle)) {
        const uint8_t byte = rova_hal_serial_rx(handle);
        // An interrupt cannot wait for room, hence the zero timeout.
        rova_stream_buffer_send(updater->rx_buffer, &byte, 1, 0);
    }
}

// The intercom would read the co-processor's silence in its bootloader as a
// dead link; it looks away for the run.
class IntercomHold {
  public:
    IntercomHold() {
        // The record may be absent, as when the intercom service does not run. The pointer then
        // stays null and the destructor does nothing.
        if(!rova_record_exists(RECORD_INTERCOM)) return;
        intercom_ = static_cast<Intercom*>(rova_record_open(RECORD_INTERCOM));
        intercom_hold_supervision(intercom_, true);
    }
    ~IntercomHold() {
        if(!intercom_) return;
        intercom_hold_supervision(intercom_, false);
        rova_record_close(RECORD_INTERCOM);
    }
    // A copy would end the hold and close the record a second time.
    IntercomHold(const IntercomHold&) = delete;
    IntercomHold& operator=(const IntercomHold&) = delete;

  private:
    Intercom* intercom_ = nullptr;
};

// Suspends the remote log for as long as the object lives, with the same rule for an absent record
// as IntercomHold.
class RemoteLogHold {
  public:
    RemoteLogHold() {
        if(!rova_record_exists(RECORD_LOG_STORAGE)) return;
        log_storage_ = static_cast<LogStorage*>(rova_record_open(RECORD_LOG_STORAGE));
        log_storage_suspend_remote(log_storage_);
    }
    ~RemoteLogHold() {
        if(!log_storage_) return;
        log_storage_resume_remote(log_storage_);
        rova_record_close(RECORD_LOG_STORAGE);
    }
    RemoteLogHold(const RemoteLogHold&) = delete;
    RemoteLogHold& operator=(const RemoteLogHold&) = delete;

  private:
    LogStorage* log_storage_ = nullptr;
};

// Shared by flashing and probing. It clears what an earlier run left behind, takes the port,
// resets the co-processor into its bootloader and blocks in the loop until a callback stops it.
// The cleanup below runs on success, failure and timeout alike.
SlUpdaterStatus run_dialogue(SlUpdater* updater, uint8_t baud_throttle, Si917BootloaderMode mode) {
    // A handle still set means another run is using this updater.
    rova_check(!updater->serial_handle);
    // The callers accept values up to 6, while the table ends at row 5, so 6 falls back to the
    // slowest row, 9600.
    updater->baud_throttle = baud_throttle > LastBaudRow ? LastBaudRow : baud_throttle;
    kermit_reset_state(updater->kermit);
    updater->rx_string.clear();
    updater->version_found = false;
    // Stale bytes could contain a prompt and advance the new dialogue before the bootloader has
    // spoken.
    rova_stream_buffer_reset(updater->rx_buffer);
    updater->bootloader_mode = mode;
    updater->bootloader_state = Si917BootloaderStateInit;
    start_watchdog(updater, WatchdogMs);

    IntercomHold intercom_hold;
    RemoteLogHold log_hold;
    updater->serial_handle = rova_hal_serial_control_acquire(RovaHalSerialIdUsart2);
    rova_check(updater->serial_handle);
    rova_hal_serial_init(updater->serial_handle, BootloaderBaud);
    rova_hal_serial_set_rx_callback(updater->serial_handle, on_serial_rx, updater);
    // Reception is started before the reset so that the bootloader's first output is not missed.
    rova_hal_serial_async_rx_start(updater->serial_handle, false);

    rova_hal_power_reset_917(true);
    send_char(updater, 0x00);
    rova_event_loop_run(updater->event_loop);

    // The co-processor is reset out of its bootloader before the holds end: they are released when
    // the function returns, the log first and the intercom last.
    rova_hal_power_reset_917(false);
    rova_hal_serial_async_rx_stop(updater->serial_handle);
    rova_hal_serial_set_rx_callback(updater->serial_handle, nullptr, nullptr);
    rova_hal_serial_control_release(updater->serial_handle);
    // Clearing the handle is what allows the next run.
    updater->serial_handle = nullptr;
    rova_event_loop_timer_stop(updater->idle_timer);
    // Any state other than InstallSuccess counts as failure, so a watchdog expiry or a Kermit
    // error is covered without a code of its own.
    return updater->bootloader_state == Si917BootloaderStateInstallSuccess ? SlUpdaterStatusOk : SlUpdaterStatusFailure;
}

} // namespace

SlUpdater* sl_updater_alloc(void) {
    ROVA_LOG_I(TAG, "Starting");
    // The empty braces zero the members, so there is no progress callback and no serial handle at
    // the start.
    auto* updater = new SlUpdater{};
    updater->event_loop = rova_event_loop_alloc();
    updater->rx_buffer = rova_stream_buffer_alloc(RxBufferSize, 1);
    rova_event_loop_subscribe_stream_buffer(updater->event_loop, updater->rx_buffer, RovaEventLoopEventIn, on_receive,
                                            updater);
    updater->kermit = kermit_alloc(&kermit_io, updater);
    updater->storage = static_cast<Storage*>(rova_record_open(RECORD_STORAGE));
    updater->firmware_file = storage_file_alloc(updater->storage);
    updater->idle_timer =
        rova_event_loop_timer_alloc(updater->event_loop, on_watchdog, RovaEventLoopTimerTypePeriodic, updater);
    rova_event_loop_tick_set(updater->event_loop, TickMs, on_tick, updater);
    updater->install_timeout_seconds = 1;
    updater->baud_throttle = 0;
    updater->bootloader_state = Si917BootloaderStateInit;
    return updater;
}

// The tick, the timer and the subscription are detached before the loop is freed, and the loop
// goes before the buffer it watched. The file is freed while the storage record is still open.
void sl_updater_free(SlUpdater* instance) {
    rova_check(instance);
    rova_event_loop_tick_set(instance->event_loop, 0, nullptr, nullptr);
    rova_event_loop_timer_free(instance->idle_timer);
    rova_event_loop_unsubscribe(instance->event_loop, instance->rx_buffer);
    rova_event_loop_free(instance->event_loop);
    rova_stream_buffer_free(instance->rx_buffer);
    kermit_free(instance->kermit);
    storage_file_free(instance->firmware_file);
    rova_record_close(RECORD_STORAGE);
    delete instance;
    ROVA_LOG_I(TAG, "Stopped");
}

// A null callback turns progress reports off. The context is handed back unchanged, so it must
// stay valid for as long as runs may report.
void sl_updater_set_progress_callback(SlUpdater* instance, SlUpdaterProgressCallback callback, void* context) {
    rova_check(instance);
    instance->progress_callback = callback;
    instance->progress_callback_context = context;
}

SlUpdaterStatus sl_updater_run(SlUpdater* instance, const char* firmware_path, bool is_stack_image,
                               uint8_t install_timeout_seconds, uint8_t baud_throttle) {
    rova_check(instance);
    rova_check(firmware_path);
    rova_check(baud_throttle <= SL_UPDATER_BAUD_THROTTLE_MAX);
    // Opened before the dialogue starts, so a wrong path returns without a reset of the
    // co-processor.
    if(!storage_file_open(instance->firmware_file, firmware_path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        storage_file_close(instance->firmware_file);
        ROVA_LOG_E(TAG, "Failed to open firmware file");
        return SlUpdaterStatusFileNotFound;
    }
    // The divisor for upload progress, taken once because the file stays open for the whole run.
    instance->firmware_size = storage_file_size(instance->firmware_file);
    instance->is_stack_image = is_stack_image;
    instance->install_timeout_seconds = install_timeout_seconds;
    const SlUpdaterStatus status = run_dialogue(instance, baud_throttle, Si917BootloaderModeDefault);
    storage_file_close(instance->firmware_file);
    return status;
}

// Runs the same dialogue but stops at the version line, with no file opened. The string is written
// only when a complete version line arrives; on failure the caller must not rely on its content.
SlUpdaterStatus sl_update_probe(SlUpdater* instance, uint8_t baud_throttle, RovaString* version) {
    rova_check(instance);
    rova_check(version);
    rova_check(baud_throttle <= SL_UPDATER_BAUD_THROTTLE_MAX);
    instance->bootloader_version = version;
    const SlUpdaterStatus status = run_dialogue(instance, baud_throttle, Si917BootloaderModeProbe);
    instance->bootloader_version = nullptr;
    return status;
}
