// Pipes: blocking transfers, breaking, freeing, loop callbacks and use as a
// thread's standard streams.
#include "rova/rova.h"

#include "rova/core/pipe.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(Pipe, CloseBreaksBothSidesButBufferedBytesStillArrive) {
    // Five bytes fit into the 16 of the buffer, so the send completes without a reader.
    PipeSideBundle pipe = pipe_alloc(16, 1);
    EXPECT_EQ(pipe_state(pipe.alices_side), PipeStateOpen);
    EXPECT_EQ(pipe_send(pipe.alices_side, "hello", 5), 5u);
    pipe_close(pipe.alices_side);
    EXPECT_EQ(pipe_state(pipe.alices_side), PipeStateBroken);
    EXPECT_EQ(pipe_state(pipe.bobs_side), PipeStateBroken);
    char buffer[16] = {};
    // Asks for more than there is: gets what was buffered, once the pipe is
    // seen broken with nothing more moving.
    uint32_t start = rova_get_tick();
    EXPECT_EQ(pipe_receive(pipe.bobs_side, buffer, sizeof(buffer)), 5u);
    EXPECT_EQ(std::string(buffer, 5), "hello");
    // The buffer is drained and the pipe broken, so the result is 0 bytes. The two receives
    // together must last at least 100 ticks: a receiver gives up on a broken pipe only after a
    // wait.
    EXPECT_EQ(pipe_receive(pipe.bobs_side, buffer, 1), 0u);
    EXPECT_GE(rova_get_tick() - start, 100u);
    // A broken pipe still reports bytes sent into it as taken.
    EXPECT_EQ(pipe_send(pipe.bobs_side, "x", 1), 1u);
    // Closing does not free: each side needs its own pipe_free, even after pipe_close.
    pipe_free(pipe.alices_side);
    pipe_free(pipe.bobs_side);
}

TEST(Pipe, ALongSendWaitsForTheReaderAndCompletes) {
    // Static so that the captureless reader can use it.
    static PipeSideBundle pipe;
    pipe = pipe_alloc(8, 1);
    RovaThread* reader = rova_thread_alloc_ex(
        "Reader", 4096,
        [](void*) -> int32_t {
            // Asks for exactly the 100 bytes that are sent, so the receive ends when they have
            // arrived and needs no break.
            char buffer[100];
            size_t got = pipe_receive(pipe.bobs_side, buffer, sizeof(buffer));
            // The letters repeat every 26 bytes, so index 26 is 'a' again. A lost or repeated run
            // of 8 bytes, the buffer's size, would shift the pattern and give -1.
            for(size_t i = 0; i < got; i++)
                if(buffer[i] != char('a' + i % 26)) return -1;
            return int32_t(got);
        },
        nullptr);
    rova_thread_start(reader);
    char data[100];
    for(size_t i = 0; i < sizeof(data); i++)
        data[i] = char('a' + i % 26);
    // 100 bytes cannot fit into a buffer of 8, so this returns only after the reader has drained
    // most of them.
    EXPECT_EQ(pipe_send(pipe.alices_side, data, sizeof(data)), sizeof(data));
    rova_thread_join(reader);
    EXPECT_EQ(rova_thread_get_return_code(reader), 100);
    rova_thread_free(reader);
    // The first free breaks the pipe; the other side still reads and frees
    // the rest.
    pipe_send(pipe.alices_side, "zz", 2);
    pipe_free(pipe.alices_side);
    EXPECT_EQ(pipe_state(pipe.bobs_side), PipeStateBroken);
    char rest[4];
    // Asks for 4 and gets the 2 buffered bytes, since no more can come from the freed side.
    EXPECT_EQ(pipe_receive(pipe.bobs_side, rest, sizeof(rest)), 2u);
    pipe_free(pipe.bobs_side);
}

TEST(Pipe, LoopCallbacksFollowTheLevels) {
    PipeSideBundle pipe = pipe_alloc(16, 1);
    RovaEventLoop* loop = rova_event_loop_alloc();
    // Carries the loop along so that the broken callback can stop it. Lives on the test's stack,
    // which is enough because the callbacks run inside rova_event_loop_run below.
    struct Counts {
        RovaEventLoop* loop;
        int data = 0;
        int broken = 0;
    } counts{loop};
    // Attaching comes first: setting a callback on a side without a loop stops the system.
    pipe_attach_to_event_loop(pipe.bobs_side, loop);
    pipe_set_callback_context(pipe.bobs_side, &counts);
    // Level mode: called pass after pass while data waits (it is not taken).
    pipe_set_data_arrived_callback(
        pipe.bobs_side,
        [](PipeSide* side, void* context) {
            auto* c = static_cast<Counts*>(context);
            // One byte is sent but left unread twice, so it triggers three calls. The third takes
            // it and closes the side, which ends the data calls and starts the broken ones.
            if(++c->data == 3) {
                char byte;
                pipe_receive(side, &byte, 1);
                pipe_close(side);
            }
        },
        RovaEventLoopEvent(0));
    pipe_set_broken_callback(
        pipe.bobs_side,
        [](PipeSide*, void* context) {
            auto* c = static_cast<Counts*>(context);
            // Broken is a lasting state and is reported again on the next pass. The second report
            // ends the loop, giving the counts 3 and 2 checked below.
            if(++c->broken == 2) rova_event_loop_stop(c->loop);
        },
        RovaEventLoopEvent(0));
    pipe_send(pipe.alices_side, "a", 1);
    rova_event_loop_run(loop);
    EXPECT_EQ(counts.data, 3);
    EXPECT_EQ(counts.broken, 2);
    // NULL removes a subscription; detaching then needs nothing more.
    pipe_set_data_arrived_callback(pipe.bobs_side, nullptr, RovaEventLoopEvent(0));
    EXPECT_FALSE(rova_event_loop_is_subscribed(loop, nullptr));
    // Must come before the side is freed, because pipe_free stops the system on a side that is
    // still attached.
    pipe_detach_from_event_loop(pipe.bobs_side);
    rova_event_loop_free(loop);
    pipe_free(pipe.alices_side);
    pipe_free(pipe.bobs_side);
}

TEST(Pipe, StandardStreamsOfAThread) {
    static PipeSideBundle pipe;
    pipe = pipe_alloc(64, 1);
    RovaThread* command = rova_thread_alloc_ex(
        "Command", 4096,
        [](void*) -> int32_t {
            // From here the thread's standard input and output both run through this side, and the
            // test plays the other end.
            pipe_install_as_stdio(pipe.bobs_side);
            rova_thread_stdout_write("line\n", 5);
            char first = 0;
            rova_thread_stdin_read(&first, 1, RovaWaitForever);
            char after_break = 0;
            // Returns 0 despite waiting forever, because the other side is closed after sending
            // 'k'. If the close comes before the first read, 'k' is still delivered from the
            // buffer.
            size_t got = rova_thread_stdin_read(&after_break, 1, RovaWaitForever);
            return first == 'k' && got == 0 ? 0 : 1;
        },
        nullptr);
    rova_thread_start(command);
    char line[5];
    EXPECT_EQ(pipe_receive(pipe.alices_side, line, 5), 5u);
    EXPECT_EQ(std::string(line, 5), "line\n");
    pipe_send(pipe.alices_side, "k", 1);
    pipe_close(pipe.alices_side);
    // The thread uses the other side until it ends, so both sides are freed only after the join.
    rova_thread_join(command);
    EXPECT_EQ(rova_thread_get_return_code(command), 0);
    rova_thread_free(command);
    pipe_free(pipe.alices_side);
    pipe_free(pipe.bobs_side);
}

TEST(PipeDeathTest, MisuseStops) {
    EXPECT_DEATH(
        {
            PipeSideBundle pipe = pipe_alloc(8, 1);
            pipe_set_data_arrived_callback(
                pipe.alices_side, [](PipeSide*, void*) {}, RovaEventLoopEvent(0));
        },
        "rova_check failed");
    // Attached this time, so it is the event flag that is refused; the loop test above passes 0
    // for level mode.
    EXPECT_DEATH(
        {
            PipeSideBundle pipe = pipe_alloc(8, 1);
            pipe_attach_to_event_loop(pipe.alices_side, rova_event_loop_alloc());
            pipe_set_data_arrived_callback(
                pipe.alices_side, [](PipeSide*, void*) {}, RovaEventLoopEventIn);
        },
        "rova_check failed");
    EXPECT_DEATH(
        {
            PipeSideBundle pipe = pipe_alloc(8, 1);
            pipe_attach_to_event_loop(pipe.alices_side, rova_event_loop_alloc());
            pipe_free(pipe.alices_side);
        },
        "rova_check failed");
    // Detaching a side that was never attached is misuse as well, not a silent no-op.
    EXPECT_DEATH(pipe_detach_from_event_loop(pipe_alloc(8, 1).alices_side), "rova_check failed");
}
