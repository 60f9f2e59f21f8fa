/*
 * Keeps one editable line and the history of entered ones, and maps keys to handlers that change
 * them and repaint the terminal. Entry 0 is the draft, history_position picks the entry on screen,
 * and line_position is the cursor within it. Cursor keys work on the shown entry, while typing and
 * deleting first turn it into entry 0. Enter reorders the history, opens a fresh entry 0 and then
 * runs the command. Several handlers print only what changed, so line_position and the terminal's
 * cursor must stay in step.
 */
#include "cli_shell_line.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

// Slots below history_entries hold strings owned by this object, and the others are null. There is
// at least one entry, since the getters read entry 0 unconditionally, and history_position stays
// below history_entries.
struct CliShellLine {
    size_t history_position;
    size_t line_position;
    RovaString* history[CLI_SHELL_HISTORY_LENGTH];
    size_t history_entries;
    CliShell* shell;
    bool about_to_exit;
};

namespace {

constexpr const char* kTrimChars = " \n\r\t";
// The prompt as printed, and everywhere else; prompt texts fit 27 characters.
constexpr size_t kPromptBufferPrinted = 30;
constexpr size_t kPromptBuffer = 62;

size_t shown_length(CliShellLine* line) {
    return rova_string_size(cli_shell_line_get_selected(line));
}

size_t column_of(CliShellLine* line, size_t position) {
    return cli_shell_line_prompt_length(line) + position + 1;
}

void print_prompt_and_text(CliShellLine* line, const char* format_before) {
    char prompt[kPromptBuffer];
    cli_shell_line_format_prompt(line, prompt, sizeof(prompt));
    printf(format_before, prompt, rova_string_get_cstr(cli_shell_line_get_selected(line)));
}

// Before an edit: work on entry 0, with the cursor inside the line.
void prepare_edit(CliShellLine* line) {
    cli_shell_line_ensure_not_overwriting_history(line);
    size_t length = rova_string_size(line->history[0]);
    if(line->line_position > length) line->line_position = length;
}

CliCharClass char_class(char c) {
    // isalnum is undefined for negative values other than EOF, so where char is signed a byte
    // above 127 has to be made unsigned first.
    if(isalnum(uint8_t(c)) || c == '_') return CliCharClassWord;
    if(c == ' ') return CliCharClassSpace;
    return CliCharClassOther;
}

// As the fallback it consumes the keys that have no record. Anything but an unmodified printable
// ASCII character is dropped without output.
bool input_normal(CliKeyCombo combo, void* context) {
    auto* line = static_cast<CliShellLine*>(context);
    if(combo.modifiers != CliModKeyNo || combo.key < CliKeySpace || combo.key >= CliKeyDEL) return true;
    prepare_edit(line);
    RovaString* text = line->history[0];
    if(rova_string_size(text) >= CLI_SHELL_LINE_LENGTH_MAX) {
        putchar(CliKeyBell);
        fflush(stdout);
        return true;
    }
    char c = char(combo.key);
    if(line->line_position == rova_string_size(text)) {
        rova_string_push_back(text, c);
        putchar(c);
    } else {
        const char insert[2] = {c, '\0'};
        rova_string_replace_at(text, line->line_position, 0, insert);
        // Insert mode makes the terminal shift the rest of the line right, so the new character is
        // all that needs printing. Typing e at position 1 of "hlp" gives "help" with the cursor at
        // 2.
        printf("\033[4h%c\033[4l", c);
    }
    line->line_position++;
    fflush(stdout);
    return true;
}

bool input_ctrl_c(CliKeyCombo, void* context) {
    auto* line = static_cast<CliShellLine*>(context);
    rova_string_reset(line->history[0]);
    line->line_position = 0;
    line->history_position = 0;
    printf("^C");
    cli_shell_line_prompt(line);
    return true;
}

bool input_eot(CliKeyCombo, void* context) {
    auto* line = static_cast<CliShellLine*>(context);
    line->about_to_exit = true;
    printf("^D");
    RovaString* exit = rova_string_alloc_set_str("exit");
    cli_shell_execute_command(line->shell, exit);
    rova_string_free(exit);
    fflush(stdout);
    return true;
}

// Takes the shown entry out of the history and makes it entry 0.
void move_shown_to_front(CliShellLine* line) {
    // history_position must be above 0, because the old entry 0 is freed here. With [draft, a, b,
    // c] and b shown, c moves to slot 2, the draft is freed and the result is [b, a, c].
    size_t from = line->history_position;
    RovaString* moved = line->history[from];
    for(size_t i = from; i + 1 < line->history_entries; i++)
        line->history[i] = line->history[i + 1];
    line->history_entries--;
    line->history[line->history_entries] = nullptr;
    rova_string_free(line->history[0]);
    line->history[0] = moved;
    line->history_position = 0;
}

// Shifts the entries up one slot to make room for an empty entry 0. In a full history the oldest
// is freed first, or the shift would write past the array.
void push_new_editing_entry(CliShellLine* line) {
    if(line->history_entries == CLI_SHELL_HISTORY_LENGTH) {
        rova_string_free(line->history[CLI_SHELL_HISTORY_LENGTH - 1]);
        line->history[CLI_SHELL_HISTORY_LENGTH - 1] = nullptr;
        line->history_entries--;
    }
    for(size_t i = line->history_entries; i > 0; i--)
        line->history[i] = line->history[i - 1];
    line->history[0] = rova_string_alloc();
    line->history_entries++;
    line->history_position = 0;
    line->line_position = 0;
}

bool input_cr(CliKeyCombo, void* context) {
    auto* line = static_cast<CliShellLine*>(context);
    RovaString* shown = cli_shell_line_get_selected(line);
    rova_string_trim(shown, kTrimChars);
    if(rova_string_empty(shown)) {
        // The cursor may have stood behind the blanks just trimmed away.
        line->line_position = 0;
        cli_shell_line_prompt(line);
        return true;
    }

    // The copy is needed because shown can be freed below: when a typed line repeats an older one,
    // move_shown_to_front frees entry 0.
    RovaString* command = rova_string_alloc_set(shown);
    // A typed line that repeats an older entry is handled as if that entry had been recalled, so
    // it is not stored twice. With b and a in the history, typing a again leaves a, b.
    if(line->history_position == 0) {
        for(size_t i = 1; i < line->history_entries; i++) {
            if(rova_string_equal(line->history[i], line->history[0])) {
                line->history_position = i;
                break;
            }
        }
    }
    if(line->history_position > 0) move_shown_to_front(line);
    push_new_editing_entry(line);

    printf("\r\n");
    cli_shell_execute_command(line->shell, command);
    rova_string_free(command);
    if(!line->about_to_exit) cli_shell_line_prompt(line);
    return true;
}

// Up goes to older entries and Down back towards the draft, which waits in entry 0 meanwhile. At
// either end nothing is printed.
bool input_up_down(CliKeyCombo combo, void* context) {
    auto* line = static_cast<CliShellLine*>(context);
    size_t position = line->history_position;
    if(combo.key == CliKeyUp && position + 1 < line->history_entries) position++;
    if(combo.key == CliKeyDown && position > 0) position--;
    if(position != line->history_position) {
        line->history_position = position;
        line->line_position = shown_length(line);
        print_prompt_and_text(line, "\033[1G%s%s\033[0K");
        fflush(stdout);
    }
    return true;
}

bool input_left_right(CliKeyCombo combo, void* context) {
    auto* line = static_cast<CliShellLine*>(context);
    size_t position = line->line_position;
    if(combo.key == CliKeyLeft && position > 0) position--;
    if(combo.key == CliKeyRight && position < shown_length(line)) position++;
    if(position != line->line_position) {
        printf(position < line->line_position ? "\033[1D" : "\033[1C");
        line->line_position = position;
        fflush(stdout);
    }
    return true;
}

bool input_home(CliKeyCombo, void* context) {
    auto* line = static_cast<CliShellLine*>(context);
    line->line_position = 0;
    printf("\033[%zuG", column_of(line, 0));
    fflush(stdout);
    return true;
}

bool input_end(CliKeyCombo, void* context) {
    auto* line = static_cast<CliShellLine*>(context);
    line->line_position = shown_length(line);
    printf("\033[%zuG", column_of(line, line->line_position));
    fflush(stdout);
    return true;
}

bool input_bksp(CliKeyCombo, void* context) {
    auto* line = static_cast<CliShellLine*>(context);
    prepare_edit(line);
    if(line->line_position == 0) {
        putchar(CliKeyBell);
        fflush(stdout);
        return true;
    }
    RovaString* text = line->history[0];
    line->line_position--;
    rova_string_replace_at(text, line->line_position, 1, "");
    const char* rest = rova_string_get_cstr(text) + line->line_position;
    // Steps left, prints the rest over the gap and erases the leftover last character. Deleting in
    // "help" with the cursor at 2 leaves "hlp": "lp" is printed and the cursor goes back 2.
    printf("\033[1D%s\033[0K", rest);
    size_t after = strlen(rest);
    // A count of 0 would still move the cursor one column.
    if(after > 0) printf("\033[%zuD", after);
    fflush(stdout);
    return true;
}

bool input_ctrl_l(CliKeyCombo, void* context) {
    auto* line = static_cast<CliShellLine*>(context);
    char prompt[kPromptBuffer];
    cli_shell_line_format_prompt(line, prompt, sizeof(prompt));
    // Clears the screen and the scrollback, then draws the entry from the top left corner and puts
    // the cursor back by absolute column.
    printf("\033[2J\033[3J\033[1;1H%s%s\033[%zuG", prompt, rova_string_get_cstr(cli_shell_line_get_selected(line)),
           column_of(line, line->line_position));
    fflush(stdout);
    return true;
}

bool input_ctrl_left_right(CliKeyCombo combo, void* context) {
    auto* line = static_cast<CliShellLine*>(context);
    CliSkipDirection direction = combo.key == CliKeyLeft ? CliSkipDirectionLeft : CliSkipDirectionRight;
    line->line_position = cli_shell_line_skip_run(rova_string_get_cstr(cli_shell_line_get_selected(line)),
                                                  line->line_position, direction);
    printf("\033[%zuG", column_of(line, line->line_position));
    fflush(stdout);
    return true;
}

// Deletes the run of one character class left of the cursor. At the end of "foo bar" the run
// starts at 4, which leaves "foo "; the next press removes just the space. At position 0 the run
// is empty and the text is redrawn unchanged.
bool input_ctrl_bksp(CliKeyCombo, void* context) {
    auto* line = static_cast<CliShellLine*>(context);
    prepare_edit(line);
    RovaString* text = line->history[0];
    size_t end = line->line_position;
    size_t start = cli_shell_line_skip_run(rova_string_get_cstr(text), end, CliSkipDirectionLeft);
    rova_string_replace_at(text, start, end - start, "");
    line->line_position = start;
    size_t column = column_of(line, start);
    printf("\033[%zuG%s\033[0K\033[%zuG", column, rova_string_get_cstr(text) + start, column);
    fflush(stdout);
    return true;
}

constexpr CliKeyCombo combo(uint8_t key, uint8_t modifiers = CliModKeyNo) {
    return CliKeyCombo{modifiers, key};
}

// Both backspace codes share a handler, as terminals differ in which one they send. Arrows with
// Ctrl need their own records because the modifiers must match too.
constexpr CliShellKeyComboRecord kLineRecords[] = {
    {combo(CliKeyETX), input_ctrl_c},
    {combo(CliKeyEOT), input_eot},
    {combo(CliKeyCR), input_cr},
    {combo(CliKeyUp), input_up_down},
    {combo(CliKeyDown), input_up_down},
    {combo(CliKeyLeft), input_left_right},
    {combo(CliKeyRight), input_left_right},
    {combo(CliKeyHome), input_home},
    {combo(CliKeyEnd), input_end},
    {combo(CliKeyBackspace), input_bksp},
    {combo(CliKeyDEL), input_bksp},
    {combo(CliKeyFF), input_ctrl_l},
    {combo(CliKeyLeft, CliModKeyCtrl), input_ctrl_left_right},
    {combo(CliKeyRight, CliModKeyCtrl), input_ctrl_left_right},
    {combo(CliKeyETB), input_ctrl_bksp},
};

} // namespace

const CliShellKeyComboSet cli_shell_line_key_combo_set = {
    .fallback = input_normal,
    .count = sizeof(kLineRecords) / sizeof(kLineRecords[0]),
    .records = kLineRecords,
};

CliShellLine* cli_shell_line_alloc(CliShell* shell) {
    rova_check(shell);
    auto* line = new CliShellLine{};
    line->shell = shell;
    line->history[0] = rova_string_alloc();
    line->history_entries = 1;
    return line;
}

void cli_shell_line_free(CliShellLine* line) {
    rova_check(line);
    for(size_t i = 0; i < line->history_entries; i++)
        rova_string_free(line->history[i]);
    delete line;
}

RovaString* cli_shell_line_get_selected(CliShellLine* line) {
    rova_check(line);
    return line->history[line->history_position];
}

RovaString* cli_shell_line_get_editing(CliShellLine* line) {
    rova_check(line);
    return line->history[0];
}

size_t cli_shell_line_get_line_position(CliShellLine* line) {
    rova_check(line);
    return line->line_position;
}

void cli_shell_line_set_line_position(CliShellLine* line, size_t position) {
    rova_check(line);
    line->line_position = position;
}

void cli_shell_line_set_about_to_exit(CliShellLine* line) {
    rova_check(line);
    line->about_to_exit = true;
}

// The copy replaces the draft. The cursor position can stay, since the text on screen remains the
// same.
void cli_shell_line_ensure_not_overwriting_history(CliShellLine* line) {
    rova_check(line);
    if(line->history_position == 0) return;
    rova_string_set(line->history[0], line->history[line->history_position]);
    line->history_position = 0;
}

// length must be at least 1. snprintf reports the size of the uncut text, so a cut prompt returns
// length - 1, the number of characters stored. The prompt "dev" gives "dev>: " and 6.
size_t cli_shell_line_format_prompt(CliShellLine* line, char* buffer, size_t length) {
    rova_check(line && buffer);
    const char* prompt = cli_shell_get_prompt(line->shell);
    int written = snprintf(buffer, length, "%s>: ", prompt ? prompt : "");
    if(written < 0) return 0;
    return size_t(written) < length ? size_t(written) : length - 1;
}

size_t cli_shell_line_prompt_length(CliShellLine* line) {
    char prompt[kPromptBuffer];
    return cli_shell_line_format_prompt(line, prompt, sizeof(prompt));
}

void cli_shell_line_prompt(CliShellLine* line) {
    char prompt[kPromptBufferPrinted];
    cli_shell_line_format_prompt(line, prompt, sizeof(prompt));
    printf("\r\n%s", prompt);
    fflush(stdout);
}

// Starts at column 1 without a line break, and the erase removes what a longer earlier text left
// behind.
void cli_shell_line_full_rerender(CliShellLine* line) {
    char prompt[kPromptBuffer];
    cli_shell_line_format_prompt(line, prompt, sizeof(prompt));
    printf("\033[1G%s%s\033[0K\033[%zuG", prompt, rova_string_get_cstr(cli_shell_line_get_selected(line)),
           column_of(line, line->line_position));
    fflush(stdout);
}

// Left looks at the character before the position, right at the one on it. In "ab  cd", right from
// 2 passes the spaces to 4, and left from 4 returns to 2.
size_t cli_shell_line_skip_run(const char* text, size_t position, CliSkipDirection direction) {
    rova_check(text);
    size_t length = strlen(text);
    if(length == 0) return position;
    if(direction == CliSkipDirectionRight) {
        if(position >= length) return position;
        CliCharClass run = char_class(text[position]);
        // Ends just after the run, as the leftward skip ends at its start.
        while(position < length && char_class(text[position]) == run)
            position++;
        return position;
    }
    if(position == 0) return position;
    // A position past the end counts as the end here, which keeps the index inside the text; the
    // rightward skip returns such a position unchanged.
    if(position > length) position = length;
    CliCharClass run = char_class(text[position - 1]);
    while(position > 0 && char_class(text[position - 1]) == run)
        position--;
    return position;
}
