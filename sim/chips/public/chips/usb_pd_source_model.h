// A USB-C charger at the far end of the cable: its Type-C pull-up tells the
// sink the current it may draw, and, when it speaks Power Delivery, it
// offers its supplies (fixed and programmable), acknowledges every message
// with GoodCRC, answers a Request with Accept and PS_RDY or with Reject, and
// restarts its negotiation after a Hard Reset, as a real charger does.
#pragma once

#include "peripherals/host_ucpd.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <vector>

// The current a Type-C pull-up advertises, as the sink's detector reads it.
enum class UsbTypeCCurrent : uint8_t {
    Default = 1,
    Current1A5 = 2,
    Current3A0 = 3,
};

struct UsbPdSourceConfig {
    UsbTypeCCurrent advertised = UsbTypeCCurrent::Current3A0;
    uint8_t cc_line = 1;        // the line the plug's orientation connects (1 or 2)
    bool speaks_pd = true;      // false: Type-C current only
    std::vector<uint32_t> pdos; // Source_Capabilities objects, in order
    uint8_t revision = 2;       // header revision: 1 for 2.0, 2 for 3.0
    bool reject_requests = false;
};

struct UsbPdContract {
    bool valid = false;
    uint8_t position = 0; // 1-based object position of the request
    uint32_t voltage_mv = 0;
    uint32_t current_ma = 0;
    uint32_t rdo = 0;
};

// One message the sink sent, as the source decoded it.
struct UsbPdSinkMessage {
    uint16_t header = 0;
    std::vector<uint32_t> objects;
    uint8_t type() const {
        return header & 0x1F;
    }
    bool is_data() const {
        return ((header >> 12) & 7) != 0;
    }
    uint8_t message_id() const {
        return (header >> 9) & 7;
    }
    uint8_t revision() const {
        return (header >> 6) & 3;
    }
};

class UsbPdSourceModel : public HostUcpdPartner {
  public:
    // Power Data Objects of the source's kinds.
    static uint32_t fixed_pdo(uint32_t voltage_mv, uint32_t current_ma);
    static uint32_t pps_pdo(uint32_t min_mv, uint32_t max_mv, uint32_t current_ma);
    static uint32_t variable_pdo(uint32_t min_mv, uint32_t max_mv, uint32_t current_ma);
    static uint32_t battery_pdo(uint32_t min_mv, uint32_t max_mv, uint32_t power_mw);

    // Any thread. Plugging shows the pull-up on the configured line and,
    // with PD, starts sending the capabilities until one is acknowledged.
    void plug(const UsbPdSourceConfig& config);
    void unplug();

    // A control message or raw bytes (header first) from the source, for
    // tests; raw bytes go out exactly as given.
    void send_control(uint8_t type);
    void send_raw(std::vector<uint8_t> bytes, bool crc_error = false);
    void send_hard_reset();

    // Told every voltage the source puts on VBUS: a contract's once its
    // PS_RDY goes out, 5 V again after a Hard Reset. Runs on the wire's
    // thread or the caller's, with the model locked: it must not call back.
    void set_vbus_handler(std::function<void(uint32_t voltage_mv)> handler);

    UsbPdContract contract();
    std::vector<UsbPdSinkMessage> received(); // every non-GoodCRC message of the sink
    uint32_t sink_hard_resets();
    uint32_t capabilities_acknowledged();

    void on_sink_message(uint8_t ord_set, std::span<const uint8_t> bytes) override;
    void on_sink_hard_reset() override;

  private:
    void send_message(uint8_t type, std::span<const uint32_t> objects);
    void send_capabilities(uint32_t generation, uint32_t attempt);
    void answer_request(uint32_t rdo);
    uint16_t header(uint8_t type, uint8_t objects);

    std::mutex mutex_;
    UsbPdSourceConfig config_;
    bool plugged_ = false;
    uint32_t generation_ = 0; // bumped by plug, unplug and Hard Reset
    uint8_t tx_message_id_ = 0;
    bool caps_pending_ = false;
    uint8_t caps_message_id_ = 0;
    int last_rx_message_id_ = -1;
    UsbPdContract contract_;
    std::vector<UsbPdSinkMessage> received_;
    uint32_t sink_hard_resets_ = 0;
    uint32_t caps_acknowledged_ = 0;
    std::function<void(uint32_t)> vbus_handler_;
};
