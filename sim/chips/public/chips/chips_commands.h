// The chips' rows of the control socket: "lux VALUE" sets the light the
// light sensor sees; "battery", "usb" and "charger-fault" drive what the
// charger sees (the battery's voltage and current, the USB cable, its fault
// registers); "usb pd ..." plugs a USB Power Delivery charger with the
// given supplies, which the sink on UCPD1 negotiates with.
#pragma once

#include "control_socket/control_socket.h"

void chips_commands_add(board::ControlSocket& socket);

// The board's answer to the charger cutting the power: ship mode and
// shutdown end the process, a system power reset restarts it. Installed by
// chips_commands_add; idempotent.
void chips_board_power_install();
