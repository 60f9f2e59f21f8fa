// The screen streamer: one thread that grabs a panel's picture when a frame
// is due for some transport class, codes it once for all of them and passes
// it on only when it changed.
#include "state_publisher_internal.h"

#include "digest/crc32_calc.h"
#include "pixels/color.h"
#include "pixels/rle.h"

#include <cstring>

namespace {

// Returned by dispatch when no class is on; the thread then waits for a command without a time
// limit. It is also the start value of the minimum search there, so a shorter remaining time
// replaces it.
constexpr uint32_t NoWakeUp = 0xFFFFFFFFu;
constexpr uint32_t HashSeed = 0x12345678u;

typedef uint8_t StreamerCommand;
enum {
    StreamerCommandStop = 0,
    StreamerCommandOutputsChanged = 1,
};

// buffer_size is the size of the picture after conversion: 72 * 16 * 3 = 3456 bytes for the front
// and 160 * 80 / 2 = 6400 for the back, where two pixels share a byte.
struct DisplayLayout {
    ScreenStreamerPixelFormat pixel_format;
    uint32_t width;
    uint32_t height;
    size_t buffer_size;
    size_t rle_block;
};

DisplayLayout layout_of(GuiDisplayId display) {
    switch(display) {
    case GuiDisplayIdFront:
        return {ScreenStreamerPixelFormatR8G8B8, 72, 16, 72 * 16 * 3, 3};
    case GuiDisplayIdBack:
        return {ScreenStreamerPixelFormatL4, 160, 80, 160 * 80 / 2, 2};
    default:
        rova_crash("Unknown display");
    }
}

// Milliseconds of the tick, for intervals only: differences are taken in
// 32 bits, so the count may wrap.
uint32_t now_ms() {
    // The product needs 64 bits: with 32 it would overflow after 4,294,967 ticks.
    return uint32_t(uint64_t(rova_get_tick()) * 1000u / rova_kernel_get_tick_frequency());
}

} // namespace

struct ScreenStreamer {
    Gui* gui;
    GuiDisplayId display_id;
    RovaThread* thread;
    RovaMessageQueue* thread_command_queue;
    // Guards outputs and is_running, which the streamer thread shares with the threads that enable
    // and disable outputs.
    RovaMutex* outputs_mutex;
    ScreenStreamerOutputs outputs;
    // Once the thread runs, this buffer and the next are used by it alone; a single-frame grab
    // brings its own pair.
    std::vector<uint8_t> conversion_buf;
    std::vector<uint8_t> compression_buf;
    ScreenStreamerFrameCb cb;
    void* cb_context;
    bool is_running;
};

// The frame returned owns nothing: data points into conversion or compression, so it holds only
// until either vector is changed or refilled.
ScreenStreamerFrame screen_streamer_code(GuiDisplayId display, std::vector<uint8_t>& conversion,
                                         std::vector<uint8_t>& compression) {
    const DisplayLayout layout = layout_of(display);
    rova_check(conversion.size() == layout.buffer_size);
    compression.resize(layout.buffer_size);
    ScreenStreamerFrame frame{layout.width,      layout.height,    layout.pixel_format, ScreenStreamerCompressionPlain,
                              conversion.data(), conversion.size()};
    size_t coded = 0;
    // The output has no more room than the plain picture takes. If rle_compress reports failure,
    // the frame stays as set up above, plain and pointing at conversion.
    if(rle_compress(conversion.data(), conversion.size(), compression.data(), compression.size(), layout.rle_block,
                    &coded)) {
        frame.compression = ScreenStreamerCompressionRLE;
        frame.data = compression.data();
        frame.data_size = coded;
    }
    return frame;
}

ScreenStreamerFrame screen_streamer_grab(GuiDisplayId display, Gui* gui, std::vector<uint8_t>& conversion,
                                         std::vector<uint8_t>& compression) {
    const DisplayLayout layout = layout_of(display);
    conversion.resize(layout.buffer_size);
    // The lock covers the reading of the gui's buffer only; the coding below works on the private
    // copy with the gui free again.
    gui_lock(gui);
    const uint8_t* buffer = gui_display_get_frame_buffer(gui, display);
    if(display == GuiDisplayIdFront) {
        memcpy(conversion.data(), buffer, layout.buffer_size);
    } else {
        // The count is in pixels, not bytes: 160 * 80 = 12800 bytes are read and 6400 written.
        color_buf_l8_to_l4(conversion.data(), buffer, size_t(layout.width) * layout.height);
    }
    gui_unlock(gui);
    return screen_streamer_code(display, conversion, compression);
}

// A class that is already on keeps the shorter interval: 100 and then 50 gives 50, and a later 200
// leaves it at 50. To get a longer one the class has to be disabled first.
void ScreenStreamerOutputs::enable(StatePublisherTransportClass transport_class, uint32_t frame_interval_ms) {
    rova_check(transport_class < StatePublisherTransportClassMax);
    Output& out = outputs_[transport_class];
    if(out.is_valid) {
        if(frame_interval_ms < out.frame_interval_ms) out.frame_interval_ms = frame_interval_ms;
    } else {
        out.frame_interval_ms = frame_interval_ms;
        out.is_valid = true;
    }
    // Forgetting the last frame makes the class due at once, so the next grabbed picture is passed
    // on even if it equals the one sent before.
    out.has_last = false;
    out.last_hash = 0;
    out.last_frame_skipped = false;
}

bool ScreenStreamerOutputs::disable(StatePublisherTransportClass transport_class) {
    rova_check(transport_class < StatePublisherTransportClassMax);
    const bool was_valid = outputs_[transport_class].is_valid;
    outputs_[transport_class].is_valid = false;
    return was_valid;
}

// Sets a bit in flags for each class that gets this frame and returns the milliseconds until the
// next class is due. A null hash only asks for that time. With an interval of 100 and a frame sent
// at 0, the same picture at 100 is skipped and the window moves to 100. A changed picture at 130,
// grabbed for another class, still goes out, since the slot at 100 was not used.
uint32_t ScreenStreamerOutputs::dispatch(const uint32_t* hash, uint32_t now, uint8_t* flags) {
    uint32_t next = NoWakeUp;
    *flags = 0;
    for(uint8_t cls = 0; cls < StatePublisherTransportClassMax; cls++) {
        Output& out = outputs_[cls];
        if(!out.is_valid) continue;
        // Unsigned subtraction carries over a wrap: last 0xFFFFFFF0 and now 0x10 give 32 ms.
        const bool due = !out.has_last || now - out.last_frame_ms >= out.frame_interval_ms;
        if(hash != nullptr) {
            if(out.has_last && *hash == out.last_hash) {
                if(due) {
                    out.last_frame_skipped = true;
                    out.last_frame_ms = now;
                }
            } else if(due || out.last_frame_skipped) {
                out.last_frame_skipped = false;
                out.has_last = true;
                out.last_hash = *hash;
                out.last_frame_ms = now;
                *flags |= uint8_t(1u << cls);
            }
        }
        // A class without a first frame asks for a grab at once, which is how a freshly enabled
        // output gets its picture.
        if(!out.has_last) {
            next = 0;
        } else {
            const uint32_t elapsed = now - out.last_frame_ms;
            const uint32_t left = elapsed >= out.frame_interval_ms ? 0 : out.frame_interval_ms - elapsed;
            if(left < next) next = left;
        }
    }
    return next;
}

namespace {

void put_command(ScreenStreamer* streamer, StreamerCommand command) {
    // A full queue already holds a command that re-reads the outputs
    (void)rova_message_queue_put(streamer->thread_command_queue, &command, 0);
}

// The checksum runs over the coded bytes and before the mutex is taken, so threads changing the
// outputs don't wait for it. Without a frame only the waiting time is worked out.
uint32_t dispatch_frame(ScreenStreamer* streamer, const ScreenStreamerFrame* frame) {
    uint32_t hash = 0;
    if(frame != nullptr) hash = crc32_calc_buffer(HashSeed, frame->data, frame->data_size);
    uint8_t stream_flags = 0;
    rova_check(rova_mutex_acquire(streamer->outputs_mutex, RovaWaitForever) == RovaStatusOk);
    const uint32_t next = streamer->outputs.dispatch(frame != nullptr ? &hash : nullptr, now_ms(), &stream_flags);
    rova_mutex_release(streamer->outputs_mutex);
    // Flags are set only when a hash was given, so the callback gets a real frame here. It runs
    // without the mutex, and the frame's data lasts only until the next grab.
    if(stream_flags != 0) streamer->cb(streamer->display_id, frame, stream_flags, streamer->cb_context);
    return next;
}

// Each round either grabs and dispatches or only computes the wait, then sleeps on the command
// queue for that long. Running out of time means a class is due, so the next round grabs; a
// command cuts the sleep short.
int32_t streamer_thread(void* context) {
    auto* streamer = static_cast<ScreenStreamer*>(context);
    bool grab = false;
    while(true) {
        uint32_t wait;
        if(grab) {
            const ScreenStreamerFrame frame = screen_streamer_grab(streamer->display_id, streamer->gui,
                                                                   streamer->conversion_buf, streamer->compression_buf);
            wait = dispatch_frame(streamer, &frame);
        } else {
            wait = dispatch_frame(streamer, nullptr);
        }
        StreamerCommand command;
        const RovaStatus status = rova_message_queue_get(streamer->thread_command_queue, &command,
                                                         wait == NoWakeUp ? RovaWaitForever : rova_ms_to_ticks(wait));
        // Both codes are taken as no command having come in, including the poll with a wait of 0.
        if(status == RovaStatusErrorTimeout || status == RovaStatusErrorResource) {
            grab = true;
            continue;
        }
        rova_check(status == RovaStatusOk);
        if(command == StreamerCommandStop) break;
        rova_check(command == StreamerCommandOutputsChanged);
        // The outputs are read again before anything is grabbed. If the change enabled a class,
        // the wait comes out as 0 and the round after grabs.
        grab = false;
    }
    return 0;
}

} // namespace

ScreenStreamer* screen_streamer_alloc(GuiDisplayId display, Gui* gui, ScreenStreamerFrameCb cb, void* context) {
    const DisplayLayout layout = layout_of(display);
    auto* streamer = new ScreenStreamer{};
    streamer->gui = gui;
    streamer->display_id = display;
    streamer->cb = cb;
    streamer->cb_context = context;
    streamer->thread_command_queue = rova_message_queue_alloc(2, sizeof(StreamerCommand));
    streamer->outputs_mutex = rova_mutex_alloc(RovaMutexTypeNormal);
    streamer->conversion_buf.resize(layout.buffer_size);
    streamer->compression_buf.resize(layout.buffer_size);
    streamer->thread = rova_thread_alloc_ex("ScreenStreamer", 1024, streamer_thread, streamer);
    return streamer;
}

// The flag is set before the thread starts. Outputs enabled earlier sent no command and need none,
// because the thread's first round reads them anyway.
void screen_streamer_start(ScreenStreamer* streamer) {
    rova_check(rova_mutex_acquire(streamer->outputs_mutex, RovaWaitForever) == RovaStatusOk);
    streamer->is_running = true;
    rova_mutex_release(streamer->outputs_mutex);
    rova_thread_start(streamer->thread);
}

void screen_streamer_enable_output(ScreenStreamer* streamer, StatePublisherTransportClass transport_class,
                                   uint32_t frame_interval_ms) {
    rova_check(rova_mutex_acquire(streamer->outputs_mutex, RovaWaitForever) == RovaStatusOk);
    streamer->outputs.enable(transport_class, frame_interval_ms);
    const bool running = streamer->is_running;
    rova_mutex_release(streamer->outputs_mutex);
    if(running) put_command(streamer, StreamerCommandOutputsChanged);
}

void screen_streamer_disable_output(ScreenStreamer* streamer, StatePublisherTransportClass transport_class) {
    rova_check(rova_mutex_acquire(streamer->outputs_mutex, RovaWaitForever) == RovaStatusOk);
    const bool was_valid = streamer->outputs.disable(transport_class);
    const bool running = streamer->is_running;
    rova_mutex_release(streamer->outputs_mutex);
    // Disabling a class that was already off changes no deadline, so the thread is left asleep.
    if(was_valid && running) put_command(streamer, StreamerCommandOutputsChanged);
}

// Runs on the caller's thread with local buffers, so it doesn't disturb the streamer thread or its
// hashes. The frame is gone when this returns, so the callback has to copy what it keeps.
void screen_streamer_get_single_frame(ScreenStreamer* streamer, ScreenStreamerFrameCb cb, void* context) {
    std::vector<uint8_t> conversion;
    std::vector<uint8_t> compression;
    const ScreenStreamerFrame frame =
        screen_streamer_grab(streamer->display_id, streamer->gui, conversion, compression);
    cb(streamer->display_id, &frame, 0, context);
}
