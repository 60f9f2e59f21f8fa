// The simulated co-processor's Bluetooth LE peripheral on channel Ble. It
// answers the device's system commands (initialise, enable, disable,
// status, forget), holds the GATT database whose device-owned values the
// device mirrors to it, acknowledges each value it takes, and plays a phone
// through the control socket: connect (which pairs), disconnect, write a
// characteristic, read what the device last wrote, subscribe to its
// notifications.
//
// One peripheral a process. Every call may come from any host thread.
#pragma once

#include "peer_api/control_commands.h"
#include "coprocessor/coprocessor.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace board {
class ControlSocket;
}

class CoprocessorBle {
  public:
    static CoprocessorBle& instance();

    // The channel handler of the co-processor's table.
    static void handler(Coprocessor& coprocessor, std::span<const uint8_t> record, void* context);

    // The phone's side; each answers "" on success or the reason it failed.
    std::string connect(Coprocessor& coprocessor, std::string_view address);
    std::string disconnect(Coprocessor& coprocessor);
    std::string write(Coprocessor& coprocessor, std::string_view characteristic, std::vector<uint8_t> value);
    std::optional<std::vector<uint8_t>> read(std::string_view characteristic);
    bool subscribe(std::string_view characteristic);
    std::optional<std::vector<std::vector<uint8_t>>> notifications(std::string_view characteristic);
    // Off: the device's changes are taken but never acknowledged.
    void set_acknowledging(bool on);
    std::string status_text();

  private:
    CoprocessorBle() = default;
};

// The row "ble status|connect [ADDRESS]|disconnect|write CHAR HEX|read CHAR|
// subscribe CHAR|notifications CHAR|acks on|off".
void coprocessor_ble_commands_add(board::ControlCommandTable& control, Coprocessor& coprocessor);
