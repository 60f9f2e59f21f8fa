// Pipes over two stream buffers, one per direction. Each side has a marker
// semaphore that stays given while the pipe is intact; breaking the pipe
// takes both, which also wakes the loops subscribed to a side's marker.
#include "rova/core/pipe.h"

#include "rova/core/check.h"
#include "rova/core/mutex.h"
#include "rova/core/semaphore.h"
#include "rova/core/stream_buffer.h"
#include "rova/core/thread.h"

#include <atomic>

namespace {

// Carries bytes both ways between two sides, Alice and Bob, whose sending and receiving buffers
// are the same pair crossed over. Sends and receives wait in slices of this period, so a blocked
// side notices a broken pipe between slices. Closing or freeing either side breaks the pipe for
// both, and the shared parts go with the side freed last. For callbacks, a side is first attached
// to an event loop, and it must be detached again before it is freed.
constexpr uint32_t StateCheckPeriod = 100;
// Callers may add just these; the setters choose In or Out themselves, and check_callback_use
// rejects other bits.
constexpr uint32_t AllowedFlags = RovaEventLoopEventFlagEdge | RovaEventLoopEventFlagOnce;

} // namespace

struct PipeShared {
    RovaSemaphore* instance_count;
    RovaSemaphore* bobs_instance_count;
    // Set by pipe_close and never cleared. It makes pipe_state report Broken even before the
    // markers are taken.
    std::atomic<bool> force_broken;
    // The side that counts it down to 0 frees the pipe. An atomic, not a
    // mutex: a side still inside the mutex's release after the other took
    // and freed it would touch freed memory.
    std::atomic<int> sides_alive;
};

struct PipeSide {
    PipeRole role;
    PipeShared* shared;
    // The other side's receiving buffer, and the reverse for the next field. Neither side owns
    // them alone.
    RovaStreamBuffer* sending;
    RovaStreamBuffer* receiving;
    // Null while detached. The callback setters need it set, pipe_free needs it null.
    RovaEventLoop* event_loop;
    void* callback_context;
    PipeSideDataArrivedCallback on_data_arrived;
    PipeSideSpaceFreedCallback on_space_freed;
    PipeSideBrokenCallback on_pipe_broken;
    uint32_t state_check_period;
};

namespace {

PipeSide* side_alloc(PipeRole role, PipeShared* shared, RovaStreamBuffer* sending, RovaStreamBuffer* receiving) {
    auto* side = new PipeSide{};
    side->role = role;
    side->shared = shared;
    side->sending = sending;
    side->receiving = receiving;
    side->state_check_period = StateCheckPeriod;
    return side;
}

RovaSemaphore* own_marker(PipeSide* pipe) {
    return pipe->role == PipeRoleAlice ? pipe->shared->instance_count : pipe->shared->bobs_instance_count;
}

// Acquires with timeout 0 and ignores the result, so repeating it is harmless: after a close, the
// markers are already at 0 and pipe_free passes straight through.
void take_markers(PipeShared* shared) {
    rova_semaphore_acquire(shared->instance_count, 0);
    rova_semaphore_acquire(shared->bobs_instance_count, 0);
}

void check_callback_use(PipeSide* pipe, RovaEventLoopEvent flags) {
    rova_check(pipe);
    rova_check(pipe->event_loop);
    rova_check((flags & ~AllowedFlags) == 0);
}

// The count from pipe_send is dropped, so output that a broken pipe did not accept is lost
// silently.
void stdout_to_pipe(const char* data, size_t size, void* context) {
    rova_assert(context);
    pipe_send(static_cast<PipeSide*>(context), data, size);
}

// The timeout has no effect: a request for 10 bytes when 4 have come keeps waiting for the other 6
// or for the pipe to break.
size_t stdin_from_pipe(char* buffer, size_t size, uint32_t timeout, void* context) {
    (void)timeout;
    rova_assert(context);
    return pipe_receive(static_cast<PipeSide*>(context), buffer, size);
}

// Reads the callback and context from the side at call time. The pointer is not null because the
// setter subscribes this function just for a non-null callback.
void data_arrived_trampoline(RovaEventLoopObject, void* context) {
    auto* pipe = static_cast<PipeSide*>(context);
    pipe->on_data_arrived(pipe, pipe->callback_context);
}

void space_freed_trampoline(RovaEventLoopObject, void* context) {
    auto* pipe = static_cast<PipeSide*>(context);
    pipe->on_space_freed(pipe, pipe->callback_context);
}

void broken_trampoline(RovaEventLoopObject, void* context) {
    auto* pipe = static_cast<PipeSide*>(context);
    pipe->on_pipe_broken(pipe, pipe->callback_context);
}

} // namespace

PipeSideBundle pipe_alloc_ex(PipeSideReceiveSettings alice, PipeSideReceiveSettings bob) {
    auto* shared = new PipeShared{};
    shared->instance_count = rova_semaphore_alloc(1, 1);
    shared->bobs_instance_count = rova_semaphore_alloc(1, 1);
    shared->sides_alive = 2;
    // The settings describe what a side receives, so Bob's size the buffer Alice sends into. With
    // 64 for Alice and 256 for Bob, Alice can have 256 bytes under way and Bob 64.
    RovaStreamBuffer* alice_to_bob = rova_stream_buffer_alloc(bob.capacity, bob.trigger_level);
    RovaStreamBuffer* bob_to_alice = rova_stream_buffer_alloc(alice.capacity, alice.trigger_level);
    return PipeSideBundle{side_alloc(PipeRoleAlice, shared, alice_to_bob, bob_to_alice),
                          side_alloc(PipeRoleBob, shared, bob_to_alice, alice_to_bob)};
}

PipeSideBundle pipe_alloc(size_t capacity, size_t trigger_level) {
    PipeSideReceiveSettings settings = {capacity, trigger_level};
    return pipe_alloc_ex(settings, settings);
}

PipeRole pipe_role(PipeSide* pipe) {
    rova_check(pipe);
    return pipe->role;
}

// Looking at Alice's marker is enough for both sides, since take_markers takes the two together.
PipeState pipe_state(PipeSide* pipe) {
    rova_check(pipe);
    if(pipe->shared->force_broken.load(std::memory_order_acquire)) return PipeStateBroken;
    return rova_semaphore_get_count(pipe->shared->instance_count) == 1 ? PipeStateOpen : PipeStateBroken;
}

// Frees nothing; both sides still need pipe_free. The flag is set before the markers are taken, so
// a loop woken by a marker already sees the pipe as Broken.
void pipe_close(PipeSide* pipe) {
    rova_check(pipe);
    pipe->shared->force_broken.store(true, std::memory_order_release);
    take_markers(pipe->shared);
}

void pipe_free(PipeSide* pipe) {
    rova_check(pipe);
    rova_check(!pipe->event_loop);
    PipeShared* shared = pipe->shared;
    // Has to come before the count drops: from then on the other side may free the shared part.
    take_markers(shared);
    // The first side to be freed reads 2 here and leaves the shared part alone; the second reads 1
    // and frees it.
    bool last = shared->sides_alive.fetch_sub(1, std::memory_order_acq_rel) == 1;
    if(last) {
        rova_stream_buffer_free(pipe->sending);
        rova_stream_buffer_free(pipe->receiving);
        rova_semaphore_free(shared->instance_count);
        rova_semaphore_free(shared->bobs_instance_count);
        delete shared;
    }
    delete pipe;
}

// Blocks until everything is sent, and returns less than length just when the pipe is broken. The
// state is looked at after a slice that moved nothing, so a broken pipe still takes bytes while
// its buffer has room.
size_t pipe_send(PipeSide* pipe, const void* data, size_t length) {
    rova_check(pipe);
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    size_t sent = 0;
    while(sent < length) {
        size_t now = rova_stream_buffer_send(pipe->sending, bytes + sent, length - sent, pipe->state_check_period);
        sent += now;
        if(now == 0 && pipe_state(pipe) == PipeStateBroken) break;
    }
    return sent;
}

// Bytes left in the buffer when the pipe breaks are still delivered, because the state matters
// only once a slice brings nothing.
size_t pipe_receive(PipeSide* pipe, void* data, size_t length) {
    rova_check(pipe);
    uint8_t* bytes = static_cast<uint8_t*>(data);
    size_t received = 0;
    while(received < length) {
        size_t now =
            rova_stream_buffer_receive(pipe->receiving, bytes + received, length - received, pipe->state_check_period);
        received += now;
        if(now == 0 && pipe_state(pipe) == PipeStateBroken) break;
    }
    return received;
}

size_t pipe_bytes_available(PipeSide* pipe) {
    rova_check(pipe);
    return rova_stream_buffer_bytes_available(pipe->receiving);
}

size_t pipe_spaces_available(PipeSide* pipe) {
    rova_check(pipe);
    return rova_stream_buffer_spaces_available(pipe->sending);
}

// The callbacks keep the bare side pointer and pipe_free does not remove them, so the side must
// outlive their use.
void pipe_install_as_stdio(PipeSide* pipe) {
    rova_check(pipe);
    rova_thread_set_stdout_callback(stdout_to_pipe, pipe);
    rova_thread_set_stdin_callback(stdin_from_pipe, pipe);
}

void pipe_attach_to_event_loop(PipeSide* pipe, RovaEventLoop* loop) {
    rova_check(pipe);
    rova_check(loop);
    rova_check(!pipe->event_loop);
    pipe->event_loop = loop;
}

// Drops whichever of the three subscriptions exist, and clears the loop last because those calls
// need it. Attaching again does not restore the callbacks; they have to be set anew.
void pipe_detach_from_event_loop(PipeSide* pipe) {
    rova_check(pipe);
    rova_check(pipe->event_loop);
    rova_event_loop_maybe_unsubscribe(pipe->event_loop, pipe->receiving);
    rova_event_loop_maybe_unsubscribe(pipe->event_loop, pipe->sending);
    rova_event_loop_maybe_unsubscribe(pipe->event_loop, own_marker(pipe));
    pipe->event_loop = nullptr;
}

// One context serves all three callbacks, and a change also applies to those already subscribed.
void pipe_set_callback_context(PipeSide* pipe, void* context) {
    rova_check(pipe);
    pipe->callback_context = context;
}

void pipe_set_data_arrived_callback(PipeSide* pipe, PipeSideDataArrivedCallback callback, RovaEventLoopEvent flags) {
    check_callback_use(pipe, flags);
    rova_event_loop_maybe_unsubscribe(pipe->event_loop, pipe->receiving);
    // Stored between unsubscribing and subscribing, so the trampoline finds the new callback from
    // its first call. A null callback just ends the subscription.
    pipe->on_data_arrived = callback;
    if(callback)
        rova_event_loop_subscribe_stream_buffer(pipe->event_loop, pipe->receiving,
                                                RovaEventLoopEvent(RovaEventLoopEventIn | flags),
                                                data_arrived_trampoline, pipe);
}

void pipe_set_space_freed_callback(PipeSide* pipe, PipeSideSpaceFreedCallback callback, RovaEventLoopEvent flags) {
    check_callback_use(pipe, flags);
    rova_event_loop_maybe_unsubscribe(pipe->event_loop, pipe->sending);
    pipe->on_space_freed = callback;
    if(callback)
        rova_event_loop_subscribe_stream_buffer(pipe->event_loop, pipe->sending,
                                                RovaEventLoopEvent(RovaEventLoopEventOut | flags),
                                                space_freed_trampoline, pipe);
}

// An intact pipe's marker is full at 1 of 1 and has no room; once taken it is 0 of 1, which is the
// Out event subscribed to here.
void pipe_set_broken_callback(PipeSide* pipe, PipeSideBrokenCallback callback, RovaEventLoopEvent flags) {
    check_callback_use(pipe, flags);
    rova_event_loop_maybe_unsubscribe(pipe->event_loop, own_marker(pipe));
    pipe->on_pipe_broken = callback;
    if(callback)
        rova_event_loop_subscribe_semaphore(pipe->event_loop, own_marker(pipe),
                                            RovaEventLoopEvent(RovaEventLoopEventOut | flags), broken_trampoline, pipe);
}
