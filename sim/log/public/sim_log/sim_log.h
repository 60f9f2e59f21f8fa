// Where the simulated world tells what goes wrong on the host (a state file
// it cannot write, one it cannot read). It is not the firmware and does not
// log through the firmware's core: the board hands it a sink at start; until
// then its lines go to standard error.
#pragma once

// A line of a model: its tag and its text, without a line end. Called on the
// model's thread; it must not call back into the simulation.
using SimLogSink = void (*)(void* context, const char* tag, const char* text);

// Board side, before the models run (the sink is read without a lock).
// nullptr goes back to standard error.
void sim_log_set_sink(SimLogSink sink, void* context);

// Any host thread: an error line of a model, as printf formats it.
void sim_log_error(const char* tag, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Put before a model's own lock where the model logs while holding it: the
// lines this thread logs in its scope go to the sink when the outermost one
// ends, after the lock is let go. The sink is the firmware's log, which may
// wait for the simulated CPU lock, and an interrupt handler that holds that
// lock may be waiting for the model's.
class SimLogDeferred {
  public:
    SimLogDeferred();
    ~SimLogDeferred();
    SimLogDeferred(const SimLogDeferred&) = delete;
    SimLogDeferred& operator=(const SimLogDeferred&) = delete;
};
