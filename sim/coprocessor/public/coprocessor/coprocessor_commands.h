// The co-processor's rows of the control socket: its link state, fault
// injection, and its input side (buttons, encoder, switch).
#pragma once

#include "peer_api/control_commands.h"
#include "coprocessor/coprocessor.h"

void coprocessor_commands_add(board::ControlCommandTable& control, Coprocessor& coprocessor);

// What `link` adds after the co-processor's own half: the other end's view
// of the link (the firmware's intercom state), as " key=value" text. Any
// thread; the provider must not wait.
void coprocessor_commands_set_link_peer(std::string (*provider)());
