// The simulated co-processor's Matter node on channel Matter: an on/off
// switch that takes the device's hardware version and certification
// declaration, opens a commissioning window with its pairing codes, and a
// controller played through the control socket that commissions the node
// (one fabric more each time) and switches it on and off.
//
// One node a process. Every call may come from any host thread.
#pragma once

#include "peer_api/control_commands.h"
#include "coprocessor/coprocessor.h"

#include <span>
#include <string>

namespace board {
class ControlSocket;
}

class CoprocessorMatter {
  public:
    static CoprocessorMatter& instance();
    static void handler(Coprocessor& coprocessor, std::span<const uint8_t> record, void* context);

    // The controller's side; "" on success or the reason it failed.
    std::string commission(Coprocessor& coprocessor);
    std::string switch_to(Coprocessor& coprocessor, bool on);
    std::string status_text();
    // Off: the node answers a window request as an unprovisioned one.
    void set_provisioned(bool provisioned);

  private:
    CoprocessorMatter() = default;
};

// The row "matter status|commission|on|off|provisioned yes|no".
void coprocessor_matter_commands_add(board::ControlCommandTable& control, Coprocessor& coprocessor);
