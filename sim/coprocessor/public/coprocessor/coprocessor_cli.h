// The simulated co-processor's own command line on channel Cli: a session
// opens on the device's Spawn and closes on either side's Disconnect; it
// echoes what is typed and answers "help", "version", "uptime" and "exit".
// The control socket can make it flood output, or hang up.
//
// One command line a process. Every call may come from any host thread.
#pragma once

#include "peer_api/control_commands.h"
#include "coprocessor/coprocessor.h"

#include <cstdint>
#include <span>
#include <string>

namespace board {
class ControlSocket;
}

// The channel handler of the co-processor's table.
void coprocessor_cli_receive(Coprocessor& coprocessor, std::span<const uint8_t> record, void* context);

// The most a flood may send (the control command refuses more).
inline constexpr size_t CoprocessorCliFloodMax = 1024 * 1024;

// Sends `bytes` of output as Data messages, session or not; false when the
// link did not take them.
bool coprocessor_cli_flood(Coprocessor& coprocessor, size_t bytes);
// "session=open|closed typed=N": the session and the Data bytes received.
std::string coprocessor_cli_status();

// The row "sl-cli status|flood BYTES|hangup".
void coprocessor_cli_commands_add(board::ControlCommandTable& control, Coprocessor& coprocessor);
