/*
 * Takes words, integers and quoted strings off the front of a command text, and walks a text of
 * dash options. The args_read functions measure the leading item, copy or parse it, then drop it
 * and trim the rest, so successive calls consume the text in order and a failed call leaves it as
 * it was. parse_args instead writes terminators into the text and hands the callback pointers into
 * it, so the text is used up by the walk.
 */
#include "text/args.h"

#include "text/strint.h"

#include <stdio.h>
#include <string.h>

namespace {

constexpr const char* kTrimChars = " \n\r\t";

// Without the trim the separator would stay in front, and the next call would measure a word of
// length 0 and fail: "12 ab" is cut to " ab" and then to "ab".
void drop_word_and_trim(RovaString* args, size_t length) {
    rova_string_right(args, length);
    rova_string_trim(args, kTrimChars);
}

bool is_blank(char c) {
    return c == '\0' || strchr(kTrimChars, c) != nullptr;
}

bool is_quote(char c) {
    return c == '"' || c == '\'';
}

// Letters that can never name an option, whatever the option letters say.
bool is_reserved_letter(char c) {
    // A ':' in the option letters marks a value, so strchr would otherwise find it and accept "-:"
    // as an option.
    return c == ':' || is_quote(c);
}

// The walk of parse_args over the text, writing terminators into it.
class OptionWalk {
  public:
    // The size is measured once, before any terminator is written, so the walk's end does not
    // depend on those terminators.
    OptionWalk(RovaString* args, const char* opts) : args_(args), opts_(opts), size_(rova_string_size(args)) {}

    // With the letters "a:b", the text "-a 12 -b x" calls back with ('a', "12"), ('b', null) and
    // (0, "x"). A malformed item returns false, but the callbacks for the items before it have
    // already run.
    bool run(OptionCallback callback, void* context) {
        while(true) {
            while(pos_ < size_ && is_blank(at(pos_)))
                pos_++;
            if(pos_ >= size_) return true;

            char opt = 0;
            bool takes_value = true;
            if(at(pos_) == '-') {
                if(!read_option(opt, takes_value)) return false;
            }

            const char* value = nullptr;
            if(takes_value) {
                if(!read_value(opt != 0, value)) return false;
            } else {
                // The character after the letter is its separator.
                terminate(pos_);
            }
            callback(opt, value, context);
        }
    }

  private:
    char at(size_t index) const {
        return rova_string_get_char(args_, index);
    }

    // Ends the item just before `index`; the walk goes on after it.
    void terminate(size_t index) {
        // The last item may end at size_, where there is nothing to overwrite. pos_ then becomes
        // size_ + 1, so the bounds checks compare with < and >=.
        if(index < size_) rova_string_set_char(args_, index, '\0');
        pos_ = index + 1;
    }

    bool read_option(char& opt, bool& takes_value) {
        if(pos_ + 1 >= size_) return false;
        char letter = at(pos_ + 1);
        // strchr would match a NUL with the end of opts_, and spec[1] would then read past it.
        if(letter == '\0' || is_reserved_letter(letter)) return false;
        const char* spec = strchr(opts_, letter);
        if(!spec) return false;
        opt = letter;
        takes_value = (spec[1] == ':');
        pos_ += 2;
        // Lets "-a12" and "-a 12" both give "12".
        if(takes_value) {
            while(pos_ < size_ && is_blank(at(pos_)))
                pos_++;
        }
        return true;
    }

    bool read_value(bool for_option, const char*& value) {
        if(pos_ >= size_) return false;
        char first = at(pos_);
        // Keeps "-a -b" from taking "-b" as the value; a value that starts with a dash has to be
        // quoted.
        if(for_option && first == '-') return false;
        const char* text = rova_string_get_cstr(args_);
        if(is_quote(first)) {
            size_t close = pos_ + 1;
            // Only the same kind of quote closes, so the other kind may stand inside.
            while(close < size_ && at(close) != first)
                close++;
            if(close >= size_) return false;
            value = text + pos_ + 1;
            terminate(close);
            return true;
        }
        size_t stop = pos_;
        while(stop < size_ && !is_blank(at(stop)))
            stop++;
        value = text + pos_;
        terminate(stop);
        return true;
    }

    RovaString* args_;
    const char* opts_;
    size_t size_;
    size_t pos_ = 0;
};

} // namespace

size_t args_get_first_word_length(RovaString* args) {
    rova_check(args);
    size_t space = rova_string_search_char(args, ' ', 0);
    return space == ROVA_STRING_FAILURE ? rova_string_size(args) : space;
}

bool args_read_string_and_trim(RovaString* args, RovaString* word) {
    rova_check(args && word);
    size_t length = args_get_first_word_length(args);
    if(length == 0) return false;
    rova_string_set_n(word, args, 0, length);
    drop_word_and_trim(args, length);
    return true;
}

bool args_read_int_and_trim(RovaString* args, int* value) {
    rova_check(args && value);
    size_t length = args_get_first_word_length(args);
    if(length == 0) return false;
    int32_t parsed = 0;
    // Parsing into a local leaves *value untouched on failure.
    if(strint_to_int32(rova_string_get_cstr(args), nullptr, &parsed, 0) != StrintParseNoError) return false;
    *value = parsed;
    drop_word_and_trim(args, length);
    return true;
}

bool args_read_probably_quoted_string_and_trim(RovaString* args, RovaString* word) {
    rova_check(args && word);
    if(rova_string_size(args) < 2 || rova_string_get_char(args, 0) != '"') {
        return args_read_string_and_trim(args, word);
    }
    size_t close = rova_string_search_char(args, '"', 1);
    if(close == ROVA_STRING_FAILURE) return false;
    // For "a b" in quotes the closing quote is at 4, so 3 characters from 1 are copied and 5
    // dropped. Empty quotes give an empty word and success.
    rova_string_set_n(word, args, 1, close - 1);
    drop_word_and_trim(args, close + 1);
    return true;
}

void cli_print_usage(const char* cmd, const char* usage, const char* arg) {
    rova_check(cmd && usage);
    // A missing argument is no offending one: "illegal option -- " with
    // nothing after it tells the user nothing.
    if(arg && *arg) {
        printf("%s: illegal option -- %s\r\nusage: %s %s", cmd, arg, cmd, usage);
    } else {
        printf("usage: %s %s", cmd, usage);
    }
}

bool parse_args(RovaString* args, const char* opts, OptionCallback callback, void* context) {
    rova_check(args && callback);
    OptionWalk walk(args, opts ? opts : "");
    return walk.run(callback, context);
}
