// The chips' rows of the control socket: "lux VALUE" sets the light the
// light sensor sees.
#pragma once

#include "board/control_socket.h"

void chips_commands_add(board::ControlSocket& socket);
