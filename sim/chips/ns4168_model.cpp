/*
 * Decodes pulses on the enable line: the pin's watcher hands level changes to level(), which times
 * them and updates the count and edge log that the getters read under one mutex.
 */
#include "chips/ns4168_model.h"

#include "peripherals/host_clock.h"

namespace {
constexpr uint64_t OffLowNs = 100000;
constexpr size_t EdgesKept = 256;
} // namespace

void Ns4168Model::attach(SimPin& enable) {
    std::lock_guard lock(mutex_);
    if(attached_) return;
    attached_ = true;
    enable.watch(changed, this);
}

// Keeps high_ and since_ns_, so the next edge is still judged against the line's real state.
void Ns4168Model::reset() {
    std::lock_guard lock(mutex_);
    edges_.clear();
    pulses_ = 0;
}

void Ns4168Model::changed(SimPinLine line, void* context) {
    static_cast<Ns4168Model*>(context)->level(line == SimPinLine::High);
}

void Ns4168Model::level(bool high) {
    std::lock_guard lock(mutex_);
    // A repeated level must not move since_ns_, or a long low would measure short.
    if(high == high_) return;
    const uint64_t now = host_clock_monotonic_ns();
    // A rise after 100000 ns low gives 1; two more after 5000 ns lows give 3.
    if(high) pulses_ = (now - since_ns_ >= OffLowNs) ? 1 : pulses_ + 1;
    high_ = high;
    since_ns_ = now;
    // Once full, the log keeps the oldest edges; counting goes on.
    if(edges_.size() < EdgesKept) edges_.push_back(Edge{high, now});
}

bool Ns4168Model::enabled() {
    std::lock_guard lock(mutex_);
    return high_;
}

int Ns4168Model::pulses() {
    std::lock_guard lock(mutex_);
    return high_ ? pulses_ : 0;
}

std::vector<Ns4168Model::Edge> Ns4168Model::edges() {
    std::lock_guard lock(mutex_);
    return edges_;
}
