// The simulated hardware as this board wires it, brought up before the
// firmware runs: the simulation's log into the firmware's, and every chip
// model on its bus and on the pins it sits on.
#pragma once

namespace board {

// Idempotent. The board runs it as its image loads, before main, as a
// simulated board's runner brings its hardware models up before the CPU
// boots; main and the fixtures that need the chips call it again before
// anything of the firmware runs. Never waits.
void board_models_attach();

} // namespace board
