// Transfers of the co-processor's user-data area over the CryptoBackup
// channel.
//
// The channel has no unbind, so its receive callback is bound once to a
// state that lives as long as the program; a transfer registers its own
// receive state there for its duration. Frames that arrive while no transfer
// runs, and frames that are not a well-formed reply, are dropped.
#include "crypto_backup_client.h"

#include "intercom/intercom.h"
#include "rova/rova.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <cstddef>
#include <memory>

#define TAG "CryptoBackup"

namespace {

constexpr uint32_t ReplyTimeoutMs = 15000;
constexpr uint32_t ProgressStepMs = 100;

// One transfer's receive state (`CryptoBackup`).
struct CryptoBackup {
    IntercomChannel* intercom_ch;
    RovaStreamBuffer* rx_buffer;
    // The last acknowledgement's command; written under the binding's lock
    // before the semaphore is released, read after it was taken.
    CryptoBackupCmd cmd;
    RovaSemaphore* access_semaphore;
};

// The channel's one binding: which transfer, if any, takes its frames.
struct Binding {
    RovaMutex* lock;     // guards `active`; held only for a frame's hand-over
    RovaMutex* transfer; // one transfer at a time
    IntercomChannel* channel;
    CryptoBackup* active;
};

bool is_reply(uint32_t cmd) {
    return cmd == CryptoBackupCmdRead || cmd == CryptoBackupCmdWrite || cmd == CryptoBackupCmdAsk ||
           cmd == CryptoBackupCmdNack;
}

// Intercom receive thread. The co-processor is outside input: anything but
// a 524-byte reply with a sane size is dropped, never trusted.
void crypto_backup_receive(const uint8_t* data, size_t size, void* context) {
    auto* binding = static_cast<Binding*>(context);
    if(size != CRYPTO_BACKUP_EVENT_SIZE) {
        ROVA_LOG_W(TAG, "Dropping a frame of %u bytes", unsigned(size));
        return;
    }
    // The head only: the payload goes from the shared receive buffer
    // straight into the stream buffer, sparing the intercom thread's stack.
    struct {
        uint32_t cmd;
        uint32_t address;
        uint32_t data_size;
    } event;
    memcpy(&event, data, sizeof(event));
    const uint8_t* payload = data + offsetof(CryptoBackupEvent, data);
    if(!is_reply(event.cmd)) {
        ROVA_LOG_W(TAG, "Dropping unknown command %lu", (unsigned long)event.cmd);
        return;
    }
    if(event.cmd == CryptoBackupCmdRead && event.data_size > CRYPTO_BACKUP_EVENT_DATA_SIZE) {
        ROVA_LOG_W(TAG, "Dropping data of %lu bytes", (unsigned long)event.data_size);
        return;
    }
    rova_check(rova_mutex_acquire(binding->lock, RovaWaitForever) == RovaStatusOk);
    CryptoBackup* backup = binding->active;
    if(!backup) {
        ROVA_LOG_W(TAG, "Dropping a frame outside a transfer");
    } else if(event.cmd == CryptoBackupCmdRead) {
        // Data replies fill the buffer only: they never stand in for the
        // acknowledgement a request waits for. What does not fit is more
        // than the area holds and is dropped.
        if(rova_stream_buffer_send(backup->rx_buffer, payload, event.data_size, 0) != event.data_size)
            ROVA_LOG_W(TAG, "Dropping data past the area");
    } else {
        backup->cmd = CryptoBackupCmd(event.cmd);
        rova_semaphore_release(backup->access_semaphore);
    }
    rova_check(rova_mutex_release(binding->lock) == RovaStatusOk);
}

Binding& binding() {
    static Binding binding{rova_mutex_alloc(RovaMutexTypeNormal), rova_mutex_alloc(RovaMutexTypeNormal), nullptr,
                           nullptr};
    return binding;
}

// Set-up and tear-down of one transfer; while it lives the channel's frames
// are its own.
class Transfer {
  public:
    Transfer() : binding_(binding()) {
        rova_check(rova_mutex_acquire(binding_.transfer, RovaWaitForever) == RovaStatusOk);
        auto* intercom = static_cast<Intercom*>(rova_record_open(RECORD_INTERCOM));
        if(!binding_.channel)
            binding_.channel =
                intercom_channel_open(intercom, IntercomChannelIdCryptoBackup, crypto_backup_receive, &binding_);
        state_.intercom_ch = binding_.channel;
        state_.rx_buffer = rova_stream_buffer_alloc(CRYPTO_BACKUP_USER_DATA_SIZE, 1);
        state_.cmd = CryptoBackupCmdError;
        state_.access_semaphore = rova_semaphore_alloc(1, 0);
        set_active(&state_);
    }
    ~Transfer() {
        set_active(nullptr);
        rova_semaphore_free(state_.access_semaphore);
        rova_stream_buffer_free(state_.rx_buffer);
        rova_record_close(RECORD_INTERCOM);
        rova_check(rova_mutex_release(binding_.transfer) == RovaStatusOk);
    }
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    enum class Reply : uint8_t { Ask, Other, Timeout };

    // Sends one request and waits for its acknowledgement. A reply left
    // over from an earlier request that timed out is not taken for this
    // one's.
    Reply request(CryptoBackupCmd cmd, uint32_t address = 0, const uint8_t* data = nullptr, uint32_t size = 0) {
        rova_semaphore_acquire(state_.access_semaphore, 0);
        memset(&tx_event_, 0, sizeof(tx_event_));
        tx_event_.cmd = cmd;
        tx_event_.address = address;
        tx_event_.data_size = size;
        if(size) memcpy(tx_event_.data, data, size);
        intercom_tx(state_.intercom_ch, &tx_event_, sizeof(tx_event_), RovaWaitForever);
        return wait_reply();
    }

    Reply wait_reply() {
        if(rova_semaphore_acquire(state_.access_semaphore, rova_ms_to_ticks(ReplyTimeoutMs)) != RovaStatusOk)
            return Reply::Timeout;
        rova_check(rova_mutex_acquire(binding_.lock, RovaWaitForever) == RovaStatusOk);
        const CryptoBackupCmd cmd = state_.cmd;
        rova_check(rova_mutex_release(binding_.lock) == RovaStatusOk);
        return cmd == CryptoBackupCmdAsk ? Reply::Ask : Reply::Other;
    }

    size_t buffered() {
        return rova_stream_buffer_bytes_available(state_.rx_buffer);
    }
    size_t take(uint8_t* out, size_t size) {
        return rova_stream_buffer_receive(state_.rx_buffer, out, size, 0);
    }

  private:
    void set_active(CryptoBackup* backup) {
        rova_check(rova_mutex_acquire(binding_.lock, RovaWaitForever) == RovaStatusOk);
        binding_.active = backup;
        rova_check(rova_mutex_release(binding_.lock) == RovaStatusOk);
    }

    Binding& binding_;
    CryptoBackup state_{};
    // The record of the request in flight.
    CryptoBackupEvent tx_event_{};
};

void print_error(const char* text) {
    printf("\033[31mError: %s\r\n\033[0m", text);
}

// Prints the step's own error; true on an acknowledgement.
bool expect_ask(Transfer::Reply reply, const char* timeout_text, const char* failed_text) {
    if(reply == Transfer::Reply::Ask) return true;
    print_error(reply == Transfer::Reply::Timeout ? timeout_text : failed_text);
    return false;
}

bool nwp_init(Transfer& transfer) {
    return expect_ask(transfer.request(CryptoBackupCmdNwpInit), "NWP initialization timeout",
                      "NWP initialization failed");
}

// After a progress line: the error starts on a line of its own.
bool nwp_deinit(Transfer& transfer) {
    const Transfer::Reply reply = transfer.request(CryptoBackupCmdNwpDeinit);
    if(reply == Transfer::Reply::Ask) return true;
    printf("\r\n");
    print_error(reply == Transfer::Reply::Timeout ? "NWP deinitialization timeout" : "NWP deinitialization failed");
    return false;
}

// Waits for the whole area to be buffered, reporting progress each step.
void wait_for_area(Transfer& transfer) {
    const uint32_t start = rova_get_tick();
    while(transfer.buffered() < CRYPTO_BACKUP_USER_DATA_SIZE) {
        const uint32_t elapsed = (rova_get_tick() - start) / rova_ms_to_ticks(1);
        if(elapsed >= ReplyTimeoutMs) break;
        rova_delay_ms(ProgressStepMs);
        const uint32_t now = (rova_get_tick() - start) / rova_ms_to_ticks(1);
        const long remaining = now >= ReplyTimeoutMs ? 0 : long((ReplyTimeoutMs - now) / 1000);
        printf("\rProgress: %d%%, timeout: %ld s ", int(transfer.buffered() * 100 / CRYPTO_BACKUP_USER_DATA_SIZE),
               remaining);
        fflush(stdout);
    }
}

} // namespace

bool crypto_backup_read_area(CryptoBackupArea& area) {
    // On the heap with its request record: the caller's stack is small.
    const auto owned = std::make_unique<Transfer>();
    Transfer& transfer = *owned;
    if(!nwp_init(transfer)) return false;
    if(!expect_ask(transfer.request(CryptoBackupCmdRead), "User data read timeout", "User data read failed"))
        return false;
    wait_for_area(transfer);
    nwp_deinit(transfer);
    const size_t received = transfer.buffered();
    if(received < CRYPTO_BACKUP_USER_DATA_SIZE) {
        printf("\033[31mError: Failed to receive all data, received only %d bytes\r\n\033[0m", int(received));
        return false;
    }
    printf("\rProgress: 100%% ");
    fflush(stdout);
    printf("\r\r\n");
    return transfer.take(area.data(), area.size()) == area.size();
}

bool crypto_backup_write_area(const CryptoBackupArea& area) {
    // On the heap with its request record: the caller's stack is small.
    const auto owned = std::make_unique<Transfer>();
    Transfer& transfer = *owned;
    if(!nwp_init(transfer)) return false;
    bool written =
        expect_ask(transfer.request(CryptoBackupCmdUserDataWipe), "User data wipe timeout", "User data wipe failed");
    for(uint32_t offset = 0; written && offset < area.size(); offset += CRYPTO_BACKUP_EVENT_DATA_SIZE) {
        written = expect_ask(
            transfer.request(CryptoBackupCmdWrite, offset, area.data() + offset, CRYPTO_BACKUP_EVENT_DATA_SIZE),
            "User data write timeout", "User data write failed");
        if(!written) break;
        printf("\rProgress: %d%%, write: %u bytes ",
               int((offset + CRYPTO_BACKUP_EVENT_DATA_SIZE) * 100 / CRYPTO_BACKUP_USER_DATA_SIZE), unsigned(offset));
        fflush(stdout);
    }
    if(written) printf("\rProgress: 100%%, write: %u bytes\r\n", unsigned(area.size()));
    const bool deinit = nwp_deinit(transfer);
    return written && deinit;
}
