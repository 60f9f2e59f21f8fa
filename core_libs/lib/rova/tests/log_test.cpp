/*
 * Checks the log by registering handlers that record what reaches them. The fixture adds one
 * Capture before a test body and removes it afterwards; output passes through Capture::callback,
 * which stores each piece and then runs an optional hook, and the tests compare what was stored. A
 * formatted line arrives as three pieces (header, text, line end) and a raw write as one, so most
 * checks count and index pieces. Handlers and level belong to the log rather than to a test, so a
 * test that adds a handler of its own also removes it before that Capture is destroyed.
 */
#include "rova/core/kernel.h"
#include "rova/core/log.h"
#include "rova/core/thread.h"

#include "freertos/port_host.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Records every piece of output it receives; optionally reacts to a piece
// from inside the handler. Room is made in advance: in an interrupt the heap
// must not be used, and short pieces fit in the strings themselves.
class Capture {
  public:
    using Hook = std::function<void(const std::string& piece)>;

    explicit Capture(Hook hook = nullptr) : hook_(std::move(hook)) {
        // The largest test here stores 2 * 50 * 3 = 300 pieces, so push_back stays within this
        // room and never reallocates.
        pieces_.reserve(1024);
    }

    // Holds a bare pointer to this object, so the Capture must stay alive and in place while
    // registered. Repeated calls give equal callback and context pairs, which is how a later call
    // can name the same registration for removal.
    RovaLogHandler handler() {
        return RovaLogHandler{callback, this};
    }

    // Returns a copy taken under the lock, so a test can index it while further output is still
    // being stored.
    std::vector<std::string> pieces() {
        std::lock_guard<std::mutex> lock(mutex_);
        return pieces_;
    }

    std::string joined() {
        std::string all;
        for(const std::string& piece : pieces())
            all += piece;
        return all;
    }

  private:
    // Static because the handler takes a plain function pointer; the object comes back through the
    // context.
    static void callback(const uint8_t* data, size_t size, void* context) {
        auto* self = static_cast<Capture*>(context);
        std::string piece(reinterpret_cast<const char*>(data), size);
        {
            // The lock ends before the hook runs. A hook may write to the log and so enter this
            // callback again, and std::mutex cannot be locked twice by one thread.
            std::lock_guard<std::mutex> lock(self->mutex_);
            self->pieces_.push_back(piece);
        }
        if(self->hook_) self->hook_(piece);
    }

    Hook hook_;
    std::mutex mutex_;
    std::vector<std::string> pieces_;
};

// Registers a capture for the test and puts the level back afterwards.
class LogTest : public ::testing::Test {
  protected:
    // The level is saved before anything can fail, so TearDown has a true value to put back.
    void SetUp() override {
        saved_level_ = rova_log_get_level();
        ASSERT_TRUE(rova_log_add_handler(capture_.handler()));
    }
    void TearDown() override {
        rova_log_remove_handler(capture_.handler());
        rova_log_set_level(saved_level_);
    }

    Capture capture_;
    RovaLogLevel saved_level_ = RovaLogLevelInfo;
};

// Runs `body` on a host thread that acts as an interrupt handler.
void run_in_interrupt(const std::function<void()>& body) {
    std::thread handler([&body] {
        vPortHostEnterInterrupt(16 + 5);
        body();
        vPortHostExitInterrupt();
    });
    // Joining makes the call synchronous: the reference to body stays valid, and the output is
    // complete on return.
    handler.join();
}

// Splits a header into its tick and the rest.
std::pair<unsigned long, std::string> split_header(const std::string& header) {
    // The tick differs from run to run, so it is cut off to leave a fixed text to compare. For
    // example, "12 [E]" gives 12 and " [E]", with the space kept in the rest.
    size_t digits = 0;
    while(digits < header.size() && isdigit(static_cast<unsigned char>(header[digits])))
        digits++;
    // std::stoul throws on a string without digits, so a header lacking a tick comes back whole
    // with tick 0.
    if(digits == 0) return {0, header};
    return {std::stoul(header.substr(0, digits)), header.substr(digits)};
}

TEST_F(LogTest, LineArrivesAsHeaderTextAndLineEnd) {
    // The line is stamped somewhere between these two readings, so its tick can only be bounded,
    // not predicted.
    const uint32_t before = rova_get_tick();
    ROVA_LOG_E("Storage", "value %d of %s", 5, "x");
    const uint32_t after = rova_get_tick();

    const std::vector<std::string> pieces = capture_.pieces();
    ASSERT_EQ(pieces.size(), 3u);
    const auto [tick, rest] = split_header(pieces[0]);
    EXPECT_GE(tick, before);
    EXPECT_LE(tick, after);
    EXPECT_EQ(rest, " \033[0;31m[E][Storage] \033[0m");
    EXPECT_EQ(pieces[1], "value 5 of x");
    EXPECT_EQ(pieces[2], "\r\n");
}

TEST_F(LogTest, HeaderColourAndLetterFollowTheLevel) {
    struct Case {
        RovaLogLevel level;
        const char* rest;
    };
    // Default and None have no letter or colour of their own: a space stands in the brackets and
    // the colour code is a plain reset.
    const Case cases[] = {
        {RovaLogLevelError, " \033[0;31m[E][Tag] \033[0m"}, {RovaLogLevelWarn, " \033[0;33m[W][Tag] \033[0m"},
        {RovaLogLevelInfo, " \033[0;32m[I][Tag] \033[0m"},  {RovaLogLevelDebug, " \033[0;34m[D][Tag] \033[0m"},
        {RovaLogLevelTrace, " \033[0;35m[T][Tag] \033[0m"}, {RovaLogLevelDefault, " \033[0m[ ][Tag] \033[0m"},
        {RovaLogLevelNone, " \033[0m[ ][Tag] \033[0m"},
    };
    // The most verbose level is needed here, or the Debug and Trace rows would be dropped.
    rova_log_set_level(RovaLogLevelTrace);
    for(const Case& c : cases) {
        SCOPED_TRACE(int(c.level));
        // Pieces pile up over the whole test, so each row looks only at what was added after this
        // index.
        const size_t first = capture_.pieces().size();
        rova_log_print_format(c.level, "Tag", "text");
        const std::vector<std::string> pieces = capture_.pieces();
        // Has to be an ASSERT: with nothing added, pieces[first] below would be out of range.
        ASSERT_EQ(pieces.size(), first + 3);
        EXPECT_EQ(split_header(pieces[first]).second, c.rest);
    }
}

TEST_F(LogTest, LinesAboveTheLevelAreDropped) {
    struct Case {
        RovaLogLevel level;
        bool shown;
    };
    const Case cases[] = {
        {RovaLogLevelDefault, true}, {RovaLogLevelNone, true},   {RovaLogLevelError, true},  {RovaLogLevelWarn, true},
        {RovaLogLevelInfo, false},   {RovaLogLevelDebug, false}, {RovaLogLevelTrace, false},
    };
    rova_log_set_level(RovaLogLevelWarn);
    for(const Case& c : cases) {
        SCOPED_TRACE(int(c.level));
        const size_t first = capture_.pieces().size();
        rova_log_print_format(c.level, "Tag", "text");
        // A dropped line hands over nothing at all, not even its header, hence 0 pieces rather
        // than fewer than 3.
        EXPECT_EQ(capture_.pieces().size(), first + (c.shown ? 3 : 0));
    }

    // Even the lowest stored level lets Default and None through.
    rova_log_set_level(RovaLogLevelNone);
    // Two lines follow and only the second may pass, so the count grows by 3, not 6.
    const size_t first = capture_.pieces().size();
    ROVA_LOG_E("Tag", "dropped");
    rova_log_print_format(RovaLogLevelDefault, "Tag", "shown");
    EXPECT_EQ(capture_.pieces().size(), first + 3);
}

TEST_F(LogTest, DefaultLevelMeansInfo) {
    // Debug is set first so that the later change to Info shows even if Info was already in force.
    rova_log_set_level(RovaLogLevelDebug);
    EXPECT_EQ(rova_log_get_level(), RovaLogLevelDebug);
    rova_log_set_level(RovaLogLevelDefault);
    EXPECT_EQ(rova_log_get_level(), RovaLogLevelInfo);
}

TEST_F(LogTest, AHandlerIsRegisteredOnce) {
    Capture second;
    EXPECT_TRUE(rova_log_add_handler(second.handler()));
    EXPECT_FALSE(rova_log_add_handler(second.handler()));
    ROVA_LOG_E("Tag", "once");
    // Had the refused second registration taken effect, the line would have arrived twice, as 6
    // pieces.
    EXPECT_EQ(second.pieces().size(), 3u);

    EXPECT_TRUE(rova_log_remove_handler(second.handler()));
    EXPECT_FALSE(rova_log_remove_handler(second.handler()));
    ROVA_LOG_E("Tag", "gone");
    EXPECT_EQ(second.pieces().size(), 3u);
}

TEST_F(LogTest, HandlersDifferingInContextAreDistinct) {
    Capture second;
    RovaLogHandler other = capture_.handler();
    other.context = &second; // same callback, another context
    EXPECT_TRUE(rova_log_add_handler(other));
    // Removal must match callback and context together. Matching the callback alone could take out
    // the fixture's handler, and the text below would then be lost.
    EXPECT_TRUE(rova_log_remove_handler(other));
    rova_log_puts("still here");
    EXPECT_EQ(capture_.joined(), "still here");
    EXPECT_TRUE(second.pieces().empty());
}

TEST_F(LogTest, NewestHandlerReceivesOutputFirst) {
    std::vector<std::string> order;
    std::mutex order_mutex;
    auto record = [&](const char* who) {
        // The parameter who is copied because it ends when record returns; order and its mutex
        // live as long as the test and are shared by reference.
        return [&, who](const std::string& piece) {
            std::lock_guard<std::mutex> lock(order_mutex);
            order.push_back(std::string(who) + ":" + piece);
        };
    };
    Capture older(record("older"));
    Capture newer(record("newer"));
    ASSERT_TRUE(rova_log_add_handler(older.handler()));
    ASSERT_TRUE(rova_log_add_handler(newer.handler()));
    rova_log_puts("a");
    rova_log_puts("b");
    rova_log_remove_handler(older.handler());
    rova_log_remove_handler(newer.handler());
    // Each piece goes to both handlers before the next piece is delivered, so the order is by
    // piece first and by handler second.
    EXPECT_EQ(order, (std::vector<std::string>{"newer:a", "older:a", "newer:b", "older:b"}));
}

TEST_F(LogTest, HandlerMayWriteToTheLogAgain) {
    bool nested = false;
    Capture reentrant([&nested](const std::string&) {
        if(nested) return;
        // Set before the write, since that write calls this hook again and would otherwise recurse
        // without end.
        nested = true;
        rova_log_puts("nested");
    });
    ASSERT_TRUE(rova_log_add_handler(reentrant.handler()));
    ROVA_LOG_W("Tag", "outer");
    rova_log_remove_handler(reentrant.handler());
    // Piece 0 is the outer header, whose hook writes "nested" before the outer text is delivered.
    // The fixture's capture gets the same one extra piece: 3 + 1 = 4.
    EXPECT_EQ(reentrant.pieces().at(1), "nested");
    EXPECT_EQ(capture_.pieces().size(), 4u);
}

TEST_F(LogTest, NumbersArePrintedWithoutPadding) {
    struct Case {
        std::function<void()> print;
        const char* text;
    };
    // Covers zero, the largest values and zeros inside a number. 0x100000000 needs nine digits, so
    // the zeros after the leading 1 must be kept. Hex is lower case without a prefix.
    const Case cases[] = {
        {[] { rova_log_putu32(0); }, "0"},
        {[] { rova_log_putu32(4294967295U); }, "4294967295"},
        {[] { rova_log_putu32(1000); }, "1000"},
        {[] { rova_log_puthex32(0x2a); }, "2a"},
        {[] { rova_log_puthex32(0); }, "0"},
        {[] { rova_log_puthex32(0xFFFFFFFFU); }, "ffffffff"},
        {[] { rova_log_puthex64(0xFEDCBA9876543210ULL); }, "fedcba9876543210"},
        {[] { rova_log_puthex64(0x100000000ULL); }, "100000000"},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const size_t first = capture_.pieces().size();
        c.print();
        const std::vector<std::string> pieces = capture_.pieces();
        ASSERT_EQ(pieces.size(), first + 1);
        EXPECT_EQ(pieces[first], c.text);
    }
}

TEST_F(LogTest, LevelNames) {
    struct Case {
        const char* name;
        RovaLogLevel level;
    };
    const Case cases[] = {
        {"default", RovaLogLevelDefault}, {"none", RovaLogLevelNone}, {"error", RovaLogLevelError},
        {"warn", RovaLogLevelWarn},       {"info", RovaLogLevelInfo}, {"debug", RovaLogLevelDebug},
        {"trace", RovaLogLevelTrace},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const char* name = nullptr;
        EXPECT_TRUE(rova_log_level_to_string(c.level, &name));
        EXPECT_STREQ(name, c.name);
        RovaLogLevel level = RovaLogLevelNone;
        EXPECT_TRUE(rova_log_level_from_string(c.name, &level));
        EXPECT_EQ(level, c.level);
    }

    // Names must match exactly, in case and length, and a failed lookup leaves the output argument
    // as it was.
    RovaLogLevel untouched = RovaLogLevelDebug;
    for(const char* wrong : {"Info", "info ", "", "warning"}) {
        SCOPED_TRACE(wrong);
        EXPECT_FALSE(rova_log_level_from_string(wrong, &untouched));
        EXPECT_EQ(untouched, RovaLogLevelDebug);
    }
    const char* name = "unchanged";
    EXPECT_FALSE(rova_log_level_to_string(RovaLogLevel(7), &name));
    EXPECT_STREQ(name, "unchanged");
}

TEST_F(LogTest, InterruptWritesRawOutputButNoLines) {
    // The formatted line vanishes entirely while the raw write passes, so one piece is expected.
    run_in_interrupt([] {
        ROVA_LOG_E("Isr", "never");
        rova_log_puts("raw");
    });
    EXPECT_EQ(capture_.pieces(), (std::vector<std::string>{"raw"}));
}

TEST_F(LogTest, InterruptOutputIsDroppedWhileAThreadIsInsideALine) {
    Capture interrupting([](const std::string& piece) {
        // Fires while the thread is still delivering its line. The interrupt's write has to return
        // at once: if it waited for the line to end, the join in run_in_interrupt would never
        // finish, because this same thread is the one inside the line.
        if(piece == "line") run_in_interrupt([] { rova_log_puts("isr"); });
    });
    ASSERT_TRUE(rova_log_add_handler(interrupting.handler()));
    ROVA_LOG_E("Tag", "line");
    rova_log_remove_handler(interrupting.handler());

    const std::vector<std::string> pieces = capture_.pieces();
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[1], "line");
    EXPECT_EQ(pieces[2], "\r\n");
}

// Lines of different threads never interleave: each arrives as its three
// pieces in a row.
TEST_F(LogTest, LinesOfThreadsDoNotInterleave) {
    // Being constexpr, it can be used in the lambda without a capture. The lambda must stay
    // captureless to convert to the thread's function pointer.
    constexpr int Lines = 50;
    auto body = [](void* context) -> int32_t {
        const char* name = static_cast<const char*>(context);
        for(int i = 0; i < Lines; i++)
            ROVA_LOG_I("Tag", "%s %d", name, i);
        return 0;
    };
    // Arrays rather than literals, because the context is a non-const void pointer. They outlive
    // both threads, which are joined below.
    char name_a[] = "a";
    char name_b[] = "b";
    RovaThread* a = rova_thread_alloc_ex("LogA", 4096, body, name_a);
    RovaThread* b = rova_thread_alloc_ex("LogB", 4096, body, name_b);
    rova_thread_start(a);
    rova_thread_start(b);
    rova_thread_join(a);
    rova_thread_join(b);
    rova_thread_free(a);
    rova_thread_free(b);

    const std::vector<std::string> pieces = capture_.pieces();
    ASSERT_EQ(pieces.size(), size_t(2 * Lines * 3));
    // One counter per thread: the threads may alternate in any order, but each one's own lines
    // must arrive in sequence. The text "a 7" has to come when next_a is 7.
    int next_a = 0;
    int next_b = 0;
    for(size_t i = 0; i < pieces.size(); i += 3) {
        EXPECT_EQ(split_header(pieces[i]).second, " \033[0;32m[I][Tag] \033[0m");
        EXPECT_EQ(pieces[i + 2], "\r\n");
        const std::string& text = pieces[i + 1];
        int& next = text[0] == 'a' ? next_a : next_b;
        EXPECT_EQ(text.substr(2), std::to_string(next));
        next++;
    }
    EXPECT_EQ(next_a, Lines);
    EXPECT_EQ(next_b, Lines);
}

// Uses plain TEST, so no capture is registered. Each statement runs in a child process, which
// leaves the log of this process untouched.
TEST(LogDeathTest, MisuseStopsTheSystem) {
    EXPECT_DEATH(rova_log_puts(nullptr), "rova_check failed");
    EXPECT_DEATH(rova_log_add_handler(RovaLogHandler{nullptr, nullptr}), "rova_check failed");
    EXPECT_DEATH(rova_log_set_level(RovaLogLevel(7)), "rova_check failed");
}

} // namespace
