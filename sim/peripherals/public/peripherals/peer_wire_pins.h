// The co-processor's reset and boot-strap lines, as the board wires them to
// the peer's end of the wires (peer_api/peer_wire.h).
#pragma once

#include "peripherals/sim_pin.h"

// Board side, before the co-processor runs.
void peer_wire_attach_pins(SimPin& reset, SimPin& boot);
