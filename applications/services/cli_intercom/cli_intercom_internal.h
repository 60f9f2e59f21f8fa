// Inside the command-line tunnel, for its fuzz target.
#pragma once

#include "cli_intercom.h"

// "IntercomRxSrv": one message on channel Cli. Never waits.
void cli_intercom_receive(const uint8_t* data, size_t size, void* context);

// A tunnel without a link, loop or session, whose receiver takes text as if
// a terminal were attached (or not). Lives for the process.
CliIntercom* cli_intercom_alloc_detached(bool attached);
// Empties what the receiver queued: the events (counted into `events`) and
// the text (the byte count returned).
size_t cli_intercom_drain(CliIntercom* tunnel, uint32_t* events);
