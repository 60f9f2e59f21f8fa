// The NS4168 amplifier's enable line as the chip reads it: low for at
// least 100 us switches it off and restarts the count; each rising edge
// after that adds one pulse, and the count while the line stays high is the
// high-pass setting. The edges are kept with their times for tests, which
// should judge the code by the edges rather than by the decoded count when
// the host may stretch a short pulse.
#pragma once

#include "peripherals/sim_pin.h"

#include <cstdint>
#include <mutex>
#include <vector>

class Ns4168Model {
  public:
    struct Edge {
        bool high;
        uint64_t ns;
    };

    // Board side: starts watching the enable line; once.
    void attach(SimPin& enable);
    void reset();

    bool enabled();
    // Rising edges since the line was last held low for 100 us or more.
    int pulses();
    std::vector<Edge> edges();

  private:
    static void changed(SimPinLine line, void* context);
    void level(bool high);

    std::mutex mutex_;
    bool attached_ = false;
    bool high_ = false;
    uint64_t since_ns_ = 0;
    int pulses_ = 0;
    std::vector<Edge> edges_;
};
