// The state publisher's transports: their pending updates, rate limiters
// and send-outs, and the shared updates and encoded messages they hold.
#include "state_transports.h"

#include "rova/core/lock.h"

#include <cstring>

// Keeps, for each registered transport, the updates still to be sent, and turns them into encoded
// messages handed to that transport's callback. A stored update is shared by reference count among
// the matching transports, so each slot drops it at its own pace. A send pass checks pause and
// rate window, takes the slot's pending updates out, encodes them with a time stamp and calls back
// under the table's lock. A full snapshot takes another path: pending updates are marked first,
// the snapshot is collected, then sending it clears those that are still the marked ones.
#define TAG "StPubSrv"

// Owns `data`: the last release frees the update with its heap parts, so copies of the struct stay
// usable only while a reference is held.
struct SharedUpdate {
    OVL_State_StateUpdate* data;
    std::atomic<int> cpt;
};

struct SharedByteArray {
    std::vector<uint8_t> data;
    // Mutable because holders only get const pointers, yet must be able to count themselves in and
    // out. It starts at 1, the creator's reference.
    mutable std::atomic<int> cpt{1};
};

const uint8_t* shared_byte_array_data(const SharedByteArray_t* array) {
    return array->data.data();
}

size_t shared_byte_array_size(const SharedByteArray_t* array) {
    return array->data.size();
}

void shared_byte_array_acquire(const SharedByteArray_t* array) {
    array->cpt.fetch_add(1);
}

void shared_byte_array_release(const SharedByteArray_t* array) {
    // fetch_sub returns the count before the subtraction, so 1 means this was the last holder.
    if(array->cpt.fetch_sub(1) == 1) delete array;
}

namespace {

SharedUpdate* shared_update_alloc(OVL_State_StateUpdate* update) {
    return new SharedUpdate{update, {1}};
}

SharedUpdate* shared_update_acquire(SharedUpdate* shared) {
    if(shared != nullptr) shared->cpt.fetch_add(1);
    return shared;
}

void shared_update_release(SharedUpdate* shared) {
    if(shared == nullptr) return;
    if(shared->cpt.fetch_sub(1) == 1) {
        state_update_free(shared->data);
        delete shared;
    }
}

size_t kind_of(const OVL_State_StateUpdate& update) {
    const size_t kind = state_update_kind(update);
    // The kind indexes arrays of StateKindCount entries, so 0 (no member set) or anything above 15
    // must stop here.
    rova_check(kind > 0 && kind < StateKindCount);
    return kind;
}

// The message of `updates` to one transport; false when it cannot be
// encoded (logged), and then nothing reaches the transport.
bool deliver(const std::vector<OVL_State_StateUpdate>& updates, StatePublisherPublishCb cb, void* context) {
    OVL_State_State state = OVL_State_State_init_zero;
    state.timestamp = uint64_t(time_get_timestamp_ms());
    state.updates_count = pb_size_t(updates.size());
    // The copies share their heap parts with the pending updates
    state.updates = updates.empty() ? nullptr : const_cast<OVL_State_StateUpdate*>(updates.data());
    // This function holds one reference for the length of the call. A callback that needs the
    // bytes after it returns must acquire its own.
    auto* array = new SharedByteArray();
    const bool encoded = state_encode(state, array->data);
    if(encoded) {
        cb(array, context);
    } else {
        ROVA_LOG_E(TAG, "cannot encode");
    }
    shared_byte_array_release(array);
    return encoded;
}

} // namespace

StateTransports::SnapshotMark::~SnapshotMark() {
    // Entries may be null, for kinds that had nothing pending; the release ignores those.
    for(SharedUpdate* u : pending_)
        shared_update_release(u);
}

StateTransports::StateTransports(StateTransportsOutputsCb outputs, void* context)
    : mutex_(rova_mutex_alloc(RovaMutexTypeRecursive)), outputs_(outputs), outputs_context_(context) {}

StateTransports::~StateTransports() {
    for(Transport& t : transports_)
        release_pending(t);
    rova_mutex_free(mutex_);
}

// Call with the lock held: the reference points into the table, and a handle out of range or of a
// freed slot stops at the checks.
StateTransports::Transport& StateTransports::at(StatePublisherTransportHandle handle) {
    rova_check(handle < STATE_PUBLISHER_TRANSPORTS_MAX);
    Transport& t = transports_[handle];
    rova_check(t.valid);
    return t;
}

void StateTransports::release_pending(Transport& t) {
    for(SharedUpdate* u : t.seq_updates)
        shared_update_release(u);
    t.seq_updates.clear();
    for(SharedUpdate*& u : t.state_updates) {
        shared_update_release(u);
        u = nullptr;
    }
}

// Under the lock.
void StateTransports::update_outputs() {
    if(outputs_ == nullptr) return;
    for(uint8_t cls = 0; cls < StatePublisherTransportClassMax; cls++) {
        const StreamFlag bit = StreamFlag(1u << cls);
        // With no valid transport in the class, the callback gets `any` false and this maximum.
        // With intervals of 100 and 40 it gets 40.
        uint32_t interval = StateNoWakeUp;
        bool any = false;
        for(const Transport& t : transports_) {
            if(!t.valid || (t.flags & bit) == 0) continue;
            any = true;
            if(t.frame_interval_ms < interval) interval = t.frame_interval_ms;
        }
        outputs_(cls, any, interval, outputs_context_);
    }
}

StatePublisherTransportHandle StateTransports::add(StatePublisherTransportClass transport_class,
                                                   uint32_t frame_interval_ms, RateLimiterLimit rate_limit,
                                                   StatePublisherPublishCb cb, void* context) {
    rova_check(cb != nullptr && transport_class < StatePublisherTransportClassMax);
    RovaMutexLock lock(mutex_);
    size_t handle = 0;
    while(handle < STATE_PUBLISHER_TRANSPORTS_MAX && transports_[handle].valid)
        handle++;
    rova_check(handle < STATE_PUBLISHER_TRANSPORTS_MAX);
    Transport& t = transports_[handle];
    // A slot starts empty: nothing meant for its former user
    release_pending(t);
    t.valid = true;
    t.flags = StreamFlag(1u << transport_class);
    t.frame_interval_ms = frame_interval_ms;
    t.cb = cb;
    t.cb_context = context;
    // A fresh limiter also clears the former user's pause, window and count, so the new transport
    // may send on its first pass.
    t.limiter = RateLimiter{};
    t.limiter.limit = rate_limit;
    update_outputs();
    return handle;
}

void StateTransports::remove(StatePublisherTransportHandle handle) {
    RovaMutexLock lock(mutex_);
    Transport& t = at(handle);
    t.valid = false;
    release_pending(t);
    update_outputs();
}

void StateTransports::set_rate_limit(StatePublisherTransportHandle handle, RateLimiterLimit limit) {
    RovaMutexLock lock(mutex_);
    // Only the limit changes. The running window and its count carry on, so a lower maximum can
    // hold the transport back at once.
    at(handle).limiter.limit = limit;
}

bool StateTransports::set_paused(StatePublisherTransportHandle handle, bool paused) {
    RovaMutexLock lock(mutex_);
    RateLimiter& limiter = at(handle).limiter;
    const bool was_paused = limiter.paused;
    // Pausing stops only send_out: updates are still stored meanwhile, and the newest of each kind
    // is there on resuming.
    limiter.paused = paused;
    return was_paused && !paused;
}

void StateTransports::store(OVL_State_StateUpdate* update, StreamFlag flags) {
    if(update == nullptr) return;
    const size_t kind = kind_of(*update);
    // The count starts at 1 for this function, and each matching transport adds one. With two
    // matches it goes 1, 2, 3, then back to 2 at the final release; with none, that release frees
    // the update.
    SharedUpdate* shared = shared_update_alloc(update);
    RovaMutexLock lock(mutex_);
    for(Transport& t : transports_) {
        if(!t.valid || (t.flags & flags) == 0) continue;
        shared_update_acquire(shared);
        if(kind == OVL_State_StateUpdate_input_tag) {
            // With 128 events pending, the next one discards them all and becomes the only entry.
            if(t.seq_updates.size() >= StateSequentialMax) {
                ROVA_LOG_W(TAG, "Sequential updates full, dropping");
                for(SharedUpdate* u : t.seq_updates)
                    shared_update_release(u);
                t.seq_updates.clear();
            }
            t.seq_updates.push_back(shared);
        } else {
            shared_update_release(t.state_updates[kind]);
            t.state_updates[kind] = shared;
        }
    }
    shared_update_release(shared);
}

// The send to one transport, under the lock: true when a message counts
// against its window.
bool StateTransports::send_to(Transport& t, bool heartbeat) {
    std::vector<SharedUpdate*> seq;
    // Pending updates are moved out before the callback runs, since it may call back into store on
    // this thread. Anything it stores then lands in the emptied slot and waits for the next pass.
    seq.swap(t.seq_updates);
    std::array<SharedUpdate*, StateKindCount> latest = t.state_updates;
    t.state_updates.fill(nullptr);
    std::vector<OVL_State_StateUpdate> updates;
    for(SharedUpdate* u : seq)
        updates.push_back(*u->data);
    // Input events come first in the message, then the other kinds in ascending order of kind.
    for(SharedUpdate* u : latest) {
        if(u != nullptr) updates.push_back(*u->data);
    }
    // Nothing was taken out in this case, so returning early loses nothing and uses up none of the
    // window.
    if(updates.empty() && !heartbeat) return false;

    if(deliver(updates, t.cb, t.cb_context)) {
        for(SharedUpdate* u : seq)
            shared_update_release(u);
        for(SharedUpdate* u : latest)
            shared_update_release(u);
    } else {
        // Kept for the next pass: the input events ahead of any newer ones,
        // each other kind unless a newer one came in meanwhile
        seq.insert(seq.end(), t.seq_updates.begin(), t.seq_updates.end());
        t.seq_updates.swap(seq);
        for(size_t kind = 0; kind < StateKindCount; kind++) {
            if(t.state_updates[kind] == nullptr) {
                t.state_updates[kind] = latest[kind];
            } else {
                shared_update_release(latest[kind]);
            }
        }
    }
    // A failed encoding counts too, so an update that cannot be encoded is retried no more often
    // than the limit allows.
    return true;
}

uint32_t StateTransports::send_if_allowed(Transport& t, uint32_t now_ms, bool heartbeat) {
    RateLimiter& limiter = t.limiter;
    // Returns before the window is touched; a paused transport asks for no wake-up, so resuming it
    // has to be followed by a new pass.
    if(limiter.paused) return StateNoWakeUp;
    // The unsigned difference stays right when the tick wraps: from 0xFFFFFFF0 to 0x10 gives 32
    // ms. A new window starts at the pass that finds the old one over, not at fixed multiples of
    // the period.
    if(!limiter.has_window || now_ms - limiter.last_tick_ms >= limiter.limit.period_ms) {
        limiter.has_window = true;
        limiter.last_tick_ms = now_ms;
        limiter.sent_since_last_tick = 0;
    } else if(limiter.sent_since_last_tick >= limiter.limit.max_packet_count) {
        // The elapsed time is below the period here, so the wait is at least 1 ms. A window opened
        // at 1000 with a period of 500 gives 300 at time 1200.
        return limiter.last_tick_ms + limiter.limit.period_ms - now_ms;
    }
    if(send_to(t, heartbeat)) limiter.sent_since_last_tick++;
    // No wait is reported even if this send filled the window; the next pass that finds it full
    // works out the time left.
    return StateNoWakeUp;
}

uint32_t StateTransports::send_out(StreamFlag flags, bool heartbeat, uint32_t now_ms) {
    uint32_t sleep = StateNoWakeUp;
    RovaMutexLock lock(mutex_);
    for(Transport& t : transports_) {
        if(!t.valid || (t.flags & flags) == 0) continue;
        const uint32_t s = send_if_allowed(t, now_ms, heartbeat);
        // The shortest wait wins, so the caller wakes for the first transport whose window
        // reopens.
        if(s < sleep) sleep = s;
    }
    return sleep;
}

void StateTransports::mark_snapshot(StatePublisherTransportHandle handle, SnapshotMark& mark) {
    RovaMutexLock lock(mutex_);
    const Transport& t = at(handle);
    for(size_t kind = 0; kind < StateKindCount; kind++) {
        // Lets a mark be used again: what it held before is released first.
        shared_update_release(mark.pending_[kind]);
        // The reference keeps the marked update alive, so its address cannot be reused for a newer
        // one while the mark exists. The pointer comparison in send_snapshot relies on this.
        mark.pending_[kind] = shared_update_acquire(t.state_updates[kind]);
    }
}

void StateTransports::send_snapshot(StatePublisherTransportHandle handle,
                                    const std::vector<OVL_State_StateUpdate*>& updates, const SnapshotMark& mark) {
    std::vector<OVL_State_StateUpdate> copies;
    // Shallow copies: the heap parts stay the caller's, who must keep the updates alive until this
    // returns.
    for(const OVL_State_StateUpdate* u : updates)
        copies.push_back(*u);
    RovaMutexLock lock(mutex_);
    Transport& t = at(handle);
    // The limiter is not consulted, so a snapshot goes out even when the transport is paused or
    // its window is full, and does not count against it. If encoding fails, the pending updates
    // all stay.
    if(!deliver(copies, t.cb, t.cb_context)) return;
    // Superseded: the kinds the snapshot holds (a pending update's progress
    // or check result, which it does not hold, stays), unless a newer one
    // was stored while the snapshot was being collected
    for(const OVL_State_StateUpdate* u : updates) {
        const size_t kind = kind_of(*u);
        SharedUpdate*& pending = t.state_updates[kind];
        if(pending != nullptr && pending == mark.pending_[kind]) {
            shared_update_release(pending);
            pending = nullptr;
        }
    }
}
