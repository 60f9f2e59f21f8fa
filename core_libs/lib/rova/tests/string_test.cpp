/*
 * Tests the core's string type: where it keeps its text, what each operation leaves behind and
 * which calls stop the system. Strings are owned by a unique_ptr with a matching deleter and
 * compared as std::string copies. The storage tests come first and pin exact capacities, which
 * count the terminator, so they change with the growth rule or the inline size. The later tests
 * look mostly at text and return values, many from tables that build a fresh string for each row.
 */
#include "rova/core/string.h"
#include "../core/string_internal.h"

#include <gtest/gtest.h>

#include <climits>

#include <stdint.h>
#include <stdio.h>
#include <wchar.h>

#include <memory>
#include <string>

namespace {

// Strings come from the library's allocator calls, so they must go back through rova_string_free
// and not delete. unique_ptr skips the deleter when it holds null, as after a release().
struct StringDeleter {
    void operator()(RovaString* string) const {
        rova_string_free(string);
    }
};
using StringPtr = std::unique_ptr<RovaString, StringDeleter>;

StringPtr make(const char* text) {
    return StringPtr(rova_string_alloc_set_str(text));
}

// Built from the stored size and not by looking for the terminator, so a size that disagrees with
// the text shows up in a comparison.
std::string text_of(const StringPtr& string) {
    return std::string(rova_string_get_cstr(string.get()), rova_string_size(string.get()));
}

TEST(StringStorage, SixBytesStayInlineAndTheSeventhMovesToAGrownBuffer) {
    StringPtr s = make("abcdef");
    EXPECT_TRUE(rova_string_is_inline(s.get()));
    // The capacity includes the terminator: 7 inline bytes hold 6 characters.
    EXPECT_EQ(rova_string_capacity(s.get()), 7u);

    rova_string_push_back(s.get(), 'g');
    EXPECT_FALSE(rova_string_is_inline(s.get()));
    EXPECT_EQ(rova_string_capacity(s.get()), 12u); // 8 needed bytes x 1.5
    EXPECT_EQ(text_of(s), "abcdefg");
    EXPECT_EQ(rova_string_size(s.get()), 7u);
}

TEST(StringStorage, GrowsByHalfOfTheNeededBytesAndNeverShrinksByItself) {
    StringPtr s(rova_string_alloc());
    EXPECT_EQ(rova_string_printf(s.get(), "%100s", "x"), 100);
    EXPECT_EQ(rova_string_size(s.get()), 100u);
    // 100 characters and the terminator need 101 bytes; half of that, rounded down, is added: 101
    // + 50 = 151.
    EXPECT_EQ(rova_string_capacity(s.get()), 151u);

    rova_string_set_str(s.get(), "ab");
    EXPECT_EQ(text_of(s), "ab");
    // A short text set into a heap string stays in its heap buffer; giving the memory back takes a
    // reserve or a reset.
    EXPECT_FALSE(rova_string_is_inline(s.get()));
    EXPECT_EQ(rova_string_capacity(s.get()), 151u);

    // Appending in a loop reallocates only when the capacity runs out.
    std::string expected = "ab";
    size_t reallocations = 0;
    for(int i = 0; i < 1000; i++) {
        const size_t before = rova_string_capacity(s.get());
        rova_string_push_back(s.get(), char('a' + i % 26));
        expected.push_back(char('a' + i % 26));
        if(rova_string_capacity(s.get()) != before) reallocations++;
    }
    EXPECT_EQ(text_of(s), expected);
    // The final text needs 1003 bytes. Starting from 151, the capacity grows to 228, 343, 516, 775
    // and 1164, which is five reallocations.
    EXPECT_LE(reallocations, 5u);
}

TEST(StringStorage, ReserveSetsTheCapacityButNeverBelowTheText) {
    struct Case {
        const char* text;
        size_t alloc;
        size_t capacity;
        bool inline_text;
    };
    // The result is the larger of the request and the text with its terminator. If that is at most
    // 7 the string goes inline and reports 7; "" with a request of 8 is one byte too many and
    // stays on the heap.
    const Case cases[] = {
        {"abc", 100, 100, false},      {"abc", 0, 7, true}, // a heap string of 3 bytes goes back inline
        {"abcdef", 7, 7, true},                             // 6 bytes and the terminator still fit inline
        {"abcdefghij", 5, 11, false},                       // shrinks to fit
        {"abcdefghij", 11, 11, false}, {"", 8, 8, false},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " reserve " + std::to_string(c.alloc));
        StringPtr s = make(c.text);
        rova_string_reserve(s.get(), 64); // start from a heap buffer
        rova_string_reserve(s.get(), c.alloc);
        EXPECT_EQ(rova_string_capacity(s.get()), c.capacity);
        EXPECT_EQ(rova_string_is_inline(s.get()), c.inline_text);
        EXPECT_EQ(text_of(s), c.text);
    }
}

TEST(StringStorage, ResetSwapAndMoveHandOverTheStorage) {
    StringPtr heap = make("a text that needs a heap buffer");
    StringPtr small = make("tiny");

    // Swapping exchanges the way of storing as well as the text, so `heap` is now the inline one.
    rova_string_swap(heap.get(), small.get());
    EXPECT_EQ(text_of(heap), "tiny");
    EXPECT_TRUE(rova_string_is_inline(heap.get()));
    EXPECT_EQ(text_of(small), "a text that needs a heap buffer");

    // release() gives up ownership because the move takes over the source string itself; if
    // `small` kept it, it would be freed again at the end of the test.
    rova_string_move(heap.get(), small.release());
    EXPECT_EQ(text_of(heap), "a text that needs a heap buffer");

    // Unlike setting a short text, a reset drops the heap buffer and returns to inline storage,
    // still with a readable empty C string.
    rova_string_reset(heap.get());
    EXPECT_TRUE(rova_string_empty(heap.get()));
    EXPECT_TRUE(rova_string_is_inline(heap.get()));
    EXPECT_STREQ(rova_string_get_cstr(heap.get()), "");
}

TEST(String, ConstructorsAndSettersCopyTheText) {
    StringPtr source = make("source text, long enough for the heap");
    StringPtr copy(rova_string_alloc_set(source.get()));
    // Changes the source after the copy was made: the copy would show the 'S' if the two shared
    // storage.
    rova_string_set_char(source.get(), 0, 'S');
    EXPECT_EQ(text_of(copy), "source text, long enough for the heap");
    EXPECT_EQ(rova_string_get_char(source.get(), 0), 'S');

    StringPtr formatted(rova_string_alloc_printf("%s-%03d", "id", 7));
    EXPECT_EQ(text_of(formatted), "id-007");

    rova_string_set_strn(copy.get(), "abcdef", 3);
    EXPECT_EQ(text_of(copy), "abc");
    // The count is an upper limit: copying ends at the terminator after 2 characters, not at 10.
    rova_string_set_strn(copy.get(), "ab", 10);
    EXPECT_EQ(text_of(copy), "ab");

    // Offset 7 skips "source ", and 4 characters from there are "text".
    rova_string_set_n(copy.get(), source.get(), 7, 4);
    EXPECT_EQ(text_of(copy), "text");
    // An offset equal to the size is allowed and gives an empty text; one further stops the
    // system, as the death test at the end shows.
    rova_string_set_n(copy.get(), source.get(), rova_string_size(source.get()), 4);
    EXPECT_EQ(text_of(copy), "");
    rova_string_set(copy.get(), source.get());
    EXPECT_TRUE(rova_string_equal(copy.get(), source.get()));
}

TEST(String, ChangesMayReadFromTheStringItself) {
    // The source lies in the storage that the change moves or overwrites.
    StringPtr s = make("abcd");
    // The result needs 9 bytes, more than the 7 inline ones, so the storage moves while it is also
    // the source.
    rova_string_cat(s.get(), s.get());
    EXPECT_EQ(text_of(s), "abcdabcd");
    // The source is the string's own last four characters. Appending starts on the source's
    // terminator, so its length has to be known before the first byte is written.
    rova_string_cat_str(s.get(), rova_string_get_cstr(s.get()) + 4);
    EXPECT_EQ(text_of(s), "abcdabcdabcd");
    rova_string_set_n(s.get(), s.get(), 2, 5);
    EXPECT_EQ(text_of(s), "cdabc");
    // The arguments point into the text being replaced, so the new text must be complete before
    // the old one is overwritten.
    rova_string_printf(s.get(), "%s/%s/%s", rova_string_get_cstr(s.get()), rova_string_get_cstr(s.get()),
                       rova_string_get_cstr(s.get()));
    EXPECT_EQ(text_of(s), "cdabc/cdabc/cdabc");
    // The inserted text is the tail "cdabc/cdabc" of the same string. It is longer than the 5
    // characters it replaces, so the rest shifts while it is being read: 17 - 5 + 11 = 23
    // characters.
    rova_string_replace_at(s.get(), 0, 5, rova_string_get_cstr(s.get()) + 6);
    EXPECT_EQ(text_of(s), "cdabc/cdabc/cdabc/cdabc");
}

TEST(String, PrintfReplacesAndCatPrintfAppends) {
    StringPtr s = make("old");
    EXPECT_EQ(rova_string_printf(s.get(), "%d:%s", 42, "x"), 4);
    EXPECT_EQ(text_of(s), "42:x");
    // The result counts only what was appended, the 4 characters of " [7]", not the new total of
    // 8.
    EXPECT_EQ(rova_string_cat_printf(s.get(), " [%u]", 7u), 4);
    EXPECT_EQ(text_of(s), "42:x [7]");

    // Longer than any scratch buffer on the stack.
    std::string long_text(300, 'q');
    EXPECT_EQ(rova_string_cat_printf(s.get(), "%s", long_text.c_str()), 300);
    EXPECT_EQ(text_of(s), "42:x [7]" + long_text);
}

TEST(String, FormatterErrorLeavesPrintfEmptyAndCatPrintfUnchanged) {
    // A text longer than an int can count is refused by every formatter;
    // ours refuses it before writing the field. The width comes at run time,
    // past the compiler's own check of the format.
    volatile int width = INT_MAX;
    StringPtr s = make("some text");
    // The leading "x" could be formatted before the field fails, so this also checks that no
    // partial output stays behind.
    EXPECT_LT(rova_string_cat_printf(s.get(), "x%*d", width, 1), 0);
    EXPECT_EQ(text_of(s), "some text");
    // Printf replaces the text, so on an error the old text is gone too and the string is empty.
    EXPECT_LT(rova_string_printf(s.get(), "x%*d", width, 1), 0);
    EXPECT_TRUE(rova_string_empty(s.get()));
}

// For "right" the number is a start index and not a length: 1 leaves "bc" and 3 leaves nothing.
// "mid" takes a start and a length. Numbers past the end are cut to the text and do not stop the
// system.
TEST(String, LeftRightAndMid) {
    struct Case {
        const char* operation;
        size_t a;
        size_t b;
        const char* result;
    };
    const Case cases[] = {
        {"left", 10, 0, "abc"}, {"left", 2, 0, "ab"}, {"left", 0, 0, ""},   {"right", 10, 0, ""}, {"right", 3, 0, ""},
        {"right", 1, 0, "bc"},  {"mid", 1, 1, "b"},   {"mid", 1, 10, "bc"}, {"mid", 5, 1, ""},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(std::string(c.operation) + " " + std::to_string(c.a) + " " + std::to_string(c.b));
        StringPtr s = make("abc");
        if(std::string(c.operation) == "left") rova_string_left(s.get(), c.a);
        if(std::string(c.operation) == "right") rova_string_right(s.get(), c.a);
        if(std::string(c.operation) == "mid") rova_string_mid(s.get(), c.a, c.b);
        EXPECT_EQ(text_of(s), c.result);
    }
}

TEST(String, ReplaceAllDoesNotSearchInsertedText) {
    struct Case {
        const char* text;
        const char* find;
        const char* replace;
        const char* result;
    };
    // The search goes on behind the inserted text. Otherwise replacing "a" by "aa" would find its
    // own output forever. In "aaa" the first "aa" becomes "b" and the single "a" left over is no
    // match, giving "ba".
    const Case cases[] = {
        {"aaa", "a", "aa", "aaaaaa"},
        {"aaa", "aa", "b", "ba"},
        {"a/b/c", "/", "", "abc"},
        {"no match", "x", "y", "no match"},
        {"%20x%20", "%20", " a long replacement ", " a long replacement x a long replacement "},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.text);
        StringPtr s = make(c.text);
        rova_string_replace_all_str(s.get(), c.find, c.replace);
        EXPECT_EQ(text_of(s), c.result);
    }
}

TEST(String, ReplaceStrAndReplaceAt) {
    StringPtr s = make("one two one two");
    // The search starts at index 1, so the "one" at 0 is skipped and the one at 8 is replaced; its
    // index is the result.
    EXPECT_EQ(rova_string_replace_str(s.get(), "one", "1", 1), 8u);
    EXPECT_EQ(text_of(s), "one two 1 two");
    EXPECT_EQ(rova_string_replace_str(s.get(), "three", "3", 0), SIZE_MAX);
    EXPECT_EQ(text_of(s), "one two 1 two");

    rova_string_replace_at(s.get(), 4, 3, "2");
    EXPECT_EQ(text_of(s), "one 2 1 two");
    // A position equal to the size with nothing to remove inserts at the end.
    rova_string_replace_at(s.get(), rova_string_size(s.get()), 0, "!");
    EXPECT_EQ(text_of(s), "one 2 1 two!");
}

TEST(String, TrimRemovesTheSetFromBothEnds) {
    struct Case {
        const char* text;
        const char* chars;
        const char* result;
    };
    // The second column is a set of characters whose order does not matter. Those inside the text
    // stay, a text made only of them becomes empty, and an empty set removes nothing.
    const Case cases[] = {
        {"  ab c\r\n", " \n\r\t", "ab c"}, {"\t \r\n", " \n\r\t", ""}, {"line\r\n\r\n", "\r\n", "line"},
        {"/ext/apps/", "/", "ext/apps"},   {"abc", "", "abc"},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.text);
        StringPtr s = make(c.text);
        rova_string_trim(s.get(), c.chars);
        EXPECT_EQ(text_of(s), c.result);
    }
}

TEST(String, SearchesAnswerSizeMaxWhenNothingIsFound) {
    StringPtr s = make("a/b/c");
    EXPECT_EQ(rova_string_search_char(s.get(), 'x', 0), SIZE_MAX);
    EXPECT_EQ(rova_string_search_char(s.get(), '/', 2), 3u);
    // A start equal to the size is allowed and finds nothing.
    EXPECT_EQ(rova_string_search_char(s.get(), '/', 5), SIZE_MAX);
    // The reverse search returns the last match, and its third argument is the lowest index it may
    // return: from 0 it finds the slash at 3, from 4 that slash is out of range.
    EXPECT_EQ(rova_string_search_rchar(s.get(), '/', 0), 3u);
    EXPECT_EQ(rova_string_search_rchar(s.get(), '/', 4), SIZE_MAX);
    EXPECT_EQ(rova_string_search_rchar(s.get(), 'a', 0), 0u);
    EXPECT_EQ(rova_string_search_str(s.get(), "b/", 0), 2u);
    EXPECT_EQ(rova_string_search_str(s.get(), "b/", 3), SIZE_MAX);
    // An empty text is found right at the start position, even at the very end.
    EXPECT_EQ(rova_string_search_str(s.get(), "", 5), 5u);
}

TEST(String, ComparisonsAndAffixes) {
    StringPtr storage = make("Storage");
    StringPtr other = make("Storagf");
    EXPECT_EQ(rova_string_cmpi_str(storage.get(), "STORAGE"), 0);
    EXPECT_LT(rova_string_cmpi_str(storage.get(), "STORAGF"), 0);
    // When one text is the beginning of the other, the longer one is greater.
    EXPECT_GT(rova_string_cmpi_str(storage.get(), "STORAG"), 0);
    EXPECT_NE(rova_string_cmp_str(storage.get(), "STORAGE"), 0);
    EXPECT_LT(rova_string_cmp(storage.get(), other.get()), 0);
    EXPECT_GT(rova_string_cmp(other.get(), storage.get()), 0);
    EXPECT_LT(rova_string_cmp_str(storage.get(), "Storage2"), 0);
    EXPECT_GT(rova_string_cmp_str(storage.get(), "Stor"), 0);
    EXPECT_EQ(rova_string_cmp_str(storage.get(), "Storage"), 0);
    // Bytes above 0x7F compare above ASCII, as with strcmp.
    EXPECT_LT(rova_string_cmp_str(storage.get(), "Stor\xe9"), 0);
    StringPtr high = make("\xe9");
    // The same byte order holds when case is ignored. Compared as signed char, 0xE9 would be
    // negative and come below 'a'.
    EXPECT_GT(rova_string_cmpi_str(high.get(), "a"), 0);

    EXPECT_TRUE(rova_string_equal_str(storage.get(), "Storage"));
    EXPECT_FALSE(rova_string_equal(storage.get(), other.get()));

    StringPtr empty(rova_string_alloc());
    StringPtr prefix = make("Stor");
    EXPECT_TRUE(rova_string_start_with(storage.get(), prefix.get()));
    EXPECT_TRUE(rova_string_start_with(storage.get(), empty.get()));
    EXPECT_TRUE(rova_string_start_with_str(storage.get(), ""));
    EXPECT_FALSE(rova_string_start_with_str(storage.get(), "Storage!"));
    EXPECT_TRUE(rova_string_end_with_str(storage.get(), "age"));
    EXPECT_TRUE(rova_string_end_with(storage.get(), empty.get()));
    EXPECT_FALSE(rova_string_end_with_str(storage.get(), "Age"));
    // An affix longer than the text is simply no match; the lengths must be compared before
    // stepping back from the end.
    EXPECT_FALSE(rova_string_end_with(prefix.get(), storage.get()));
}

TEST(String, ToUpperChangesOnlyAsciiLetters) {
    // '@', '[', '`' and '{' are the direct neighbours of the two letter ranges, so a bound that is
    // off by one would change one of them.
    StringPtr s = make("az AZ 09 @[`{ \xe9\xff");
    rova_string_to_upper_in_place(s.get());
    EXPECT_EQ(text_of(s), "AZ AZ 09 @[`{ \xe9\xff");
}

TEST(String, HashDependsOnlyOnTheText) {
    StringPtr small = make("abc");
    StringPtr large = make("abc");
    // Moves one of two equal texts to a heap buffer of another capacity, so a hash that took in
    // the storage would differ.
    rova_string_reserve(large.get(), 100);
    EXPECT_EQ(rova_string_hash(small.get()), rova_string_hash(large.get()));
    StringPtr different = make("abd");
    EXPECT_NE(rova_string_hash(small.get()), rova_string_hash(different.get()));
}

TEST(StringDeathTest, BrokenPreconditionsStopTheSystem) {
    StringPtr s = make("abc");
    StringPtr t = make("abc");
    // Index 3 is the terminator of "abc", which can be neither read nor written as a character.
    EXPECT_DEATH(rova_string_get_char(s.get(), 3), "rova_check failed");
    EXPECT_DEATH(rova_string_set_char(s.get(), 3, 'x'), "rova_check failed");
    EXPECT_DEATH(rova_string_set_n(s.get(), t.get(), 4, 1), "rova_check failed");
    // Removing 2 characters from index 2 would reach 4, past the size of 3; the range is refused
    // and not cut short as "mid" does.
    EXPECT_DEATH(rova_string_replace_at(s.get(), 2, 2, "x"), "rova_check failed");
    // An empty search text would match at every position, so replacing all of its matches is
    // refused.
    EXPECT_DEATH(rova_string_replace_all_str(s.get(), "", "x"), "rova_check failed");
    EXPECT_DEATH(rova_string_search_char(s.get(), 'a', 4), "rova_check failed");
    EXPECT_DEATH(rova_string_size(nullptr), "rova_check failed");
    EXPECT_DEATH(rova_string_cat_str(s.get(), nullptr), "rova_check failed");
}

} // namespace
