// The co-processor's rows of the control socket: its link state, fault
// injection, and its input side (buttons, encoder, switch).
#pragma once

#include "board/control_socket.h"
#include "coprocessor.h"

void coprocessor_commands_add(board::ControlSocket& control, Coprocessor& coprocessor);
