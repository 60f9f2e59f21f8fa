// The simulator front end of build/ovrelta: the terminal view over the
// panels' models and the co-processor's input, and the control socket's
// "snapshot" and "frame" rows.
#pragma once

#include "control_socket/control_socket.h"

#include <string>

class Coprocessor;

namespace board {

struct PanelFrames;

// What the panels show now: the front as the LED chain lights it, the back
// as the OLED controller's memory lights the panel.
PanelFrames simulator_panel_frames();

// Takes over the terminal unless `headless` or it is not one. Keys reach the
// co-processor when it runs in this process (`coprocessor` not null). The
// log console moves below the view unless it goes to a file.
void simulator_start(bool headless, bool console_to_file, Coprocessor* coprocessor);

// "snapshot [DIR]": PNGs of both panels (default DIR: the state directory's
// "snapshots"); "frame front|back": the panel's pixels in hex.
void simulator_commands_add(ControlSocket& socket);

} // namespace board
