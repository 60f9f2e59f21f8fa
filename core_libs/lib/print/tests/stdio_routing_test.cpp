// The C library's stdio calls of the firmware reach the calling thread's
// standard streams. The bodies run on the firmware thread "TestRunner".
#include "rova/testing/crash_test_support.h"
#include "rova/testing/log_capture.h"

#include "rova/rova.h"

#include <gtest/gtest.h>

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

// assert() as a debug build has it, whatever this build's NDEBUG.
#undef NDEBUG
#include <assert.h>

namespace {

// What reached the thread's output route, one entry per call.
class StdoutCapture {
  public:
    StdoutCapture() {
        rova_thread_set_stdout_callback(receive, this);
    }
    ~StdoutCapture() {
        rova_thread_set_stdout_callback(nullptr, nullptr);
    }
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    std::vector<std::string> pieces;

  private:
    static void receive(const char* data, size_t size, void* context) {
        static_cast<StdoutCapture*>(context)->pieces.emplace_back(data, size);
    }
};

using Pieces = std::vector<std::string>;

// Kept from the compiler, which would otherwise work these calls out itself.
const char* volatile opaque_text = "abcd";
volatile int opaque_number = 123;

int format_unlimited(char* buffer, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int length = vsprintf(buffer, format, args);
    va_end(args);
    return length;
}

struct Input {
    std::string bytes;
    size_t asked = 0;
};

size_t read_input(char* buffer, size_t size, uint32_t, void* context) {
    auto* input = static_cast<Input*>(context);
    input->asked++;
    const size_t n = input->bytes.size() < size ? input->bytes.size() : size;
    memcpy(buffer, input->bytes.data(), n);
    input->bytes.erase(0, n);
    return n;
}

} // namespace

TEST(StdioRouting, TextWithoutALineEndWaitsForFlushOfStdout) {
    StdoutCapture capture;
    EXPECT_EQ(printf("abc"), 3);
    EXPECT_EQ(putchar('d'), 1);
    EXPECT_EQ(putc('e', stderr), 1); // putc has one destination, whatever the stream
    EXPECT_EQ(fflush(stderr), 0);
    EXPECT_TRUE(capture.pieces.empty());
    EXPECT_EQ(fflush(stdout), 0);
    EXPECT_EQ(capture.pieces, (Pieces{"abcde"}));
}

TEST(StdioRouting, ALineEndHandsOnTheCollectedLineThenItself) {
    StdoutCapture capture;
    EXPECT_EQ(printf("x=%d\n", 5), 4);
    EXPECT_EQ(capture.pieces, (Pieces{"x=5", "\n"}));

    capture.pieces.clear();
    EXPECT_EQ(fputc('a', stdout), 1);
    EXPECT_GE(fputs("b\n", stdout), 0);
    EXPECT_EQ(fwrite("cd\n", 1, 3, stdout), 3u);
    EXPECT_EQ(capture.pieces, (Pieces{"a", "b\n", "cd\n"}));
}

TEST(StdioRouting, PutsAddsOneLineEnd) {
    StdoutCapture capture;
    EXPECT_EQ(puts(""), 1);
    EXPECT_EQ(capture.pieces, (Pieces{"\n"}));
    capture.pieces.clear();
    EXPECT_EQ(puts(opaque_text), 5);
    EXPECT_EQ(capture.pieces, (Pieces{"abcd", "\n"}));
}

TEST(StdioRouting, AZeroCharacterIsCountedButNotWritten) {
    StdoutCapture capture;
    EXPECT_EQ(printf("a%cb\n", 0), 4);
    EXPECT_EQ(capture.pieces, (Pieces{"ab", "\n"}));
}

TEST(StdioRouting, SnprintfCountsTheWholeText) {
    char buffer[3] = {'z', 'z', 'z'};
    EXPECT_EQ(snprintf(buffer, sizeof(buffer), "%d", opaque_number), 3);
    EXPECT_STREQ(buffer, "12");
    EXPECT_EQ(snprintf(nullptr, 0, "%s", opaque_text), 4);
    char unlimited[20];
    EXPECT_EQ(sprintf(unlimited, "%s-%d", opaque_text, opaque_number), 8);
    EXPECT_STREQ(unlimited, "abcd-123");
    EXPECT_EQ(format_unlimited(unlimited, "%p", reinterpret_cast<void*>(uintptr_t(0xAB))), 16);
    EXPECT_STREQ(unlimited, "00000000000000AB");
}

// rova_core is a static library: its calls are redirected as well, so its
// formatting is the engine's (the C library would write "0x200495e0").
TEST(StdioRouting, TheCoresFormattingIsTheEngine) {
    RovaString* text = rova_string_alloc();
    rova_string_printf(text, "%p", reinterpret_cast<void*>(uintptr_t(0x200495E0)));
    EXPECT_STREQ(rova_string_get_cstr(text), "00000000200495E0");
    rova_string_free(text);
}

TEST(StdioRouting, InputWithoutACallbackEndsAtOnce) {
    EXPECT_EQ(getchar(), EOF);
    EXPECT_EQ(fgetc(stdin), EOF);
}

TEST(StdioRouting, InputComesFromTheThreadsCallback) {
    Input input{"A\xff"};
    rova_thread_set_stdin_callback(read_input, &input);
    EXPECT_EQ(getchar(), 'A');
    EXPECT_EQ(fgetc(stdin), 0xFF); // a byte, not the end of input
    EXPECT_EQ(getc(stdin), EOF);   // the callback delivered nothing
    const size_t asked = input.asked;
    EXPECT_EQ(fgetc(stderr), EOF);
    EXPECT_EQ(input.asked, asked);
    rova_thread_set_stdin_callback(nullptr, nullptr);
}

TEST(StdioRouting, WithoutAnOutputCallbackALineReachesEveryLogHandlerBare) {
    LogCapture first;
    LogCapture second;
    RovaThread* thread = rova_thread_alloc_ex(
        "Printer", 4096,
        [](void*) -> int32_t {
            printf("routed %d\n", 7);
            return 0;
        },
        nullptr);
    rova_thread_start(thread);
    rova_thread_join(thread);
    rova_thread_free(thread);
    EXPECT_EQ(first.text(), "routed 7\n");
    EXPECT_EQ(second.text(), "routed 7\n");
}

TEST(StdioRoutingDeathTest, AFailedAssertionStopsTheSystemWithTheExpression) {
    EXPECT_EXIT(assert(opaque_number > 1000), testing::ExitedWithCode(HostExitReset),
                crash_on_thread_pattern("TestRunner", "opaque_number > 1000"));
}
