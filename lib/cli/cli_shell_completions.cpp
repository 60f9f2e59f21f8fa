/*
 * Offers the registered command names that fit the word before the cursor and draws them as a grid
 * under the input line. Key handlers turn keys into actions, and cli_shell_completions_render
 * carries them out and flushes. Opening first brings the editable entry on screen, then collects
 * the matches, then inserts a sole match or draws the grid. The text and cursor belong to the line
 * object, which the line editor changes too. The handlers test is_displaying to decide whether a
 * key is for the popup.
 */
#include "cli_shell_completions.h"

#include <stdio.h>

#include <string>
#include <vector>

struct CliShellCompletions {
    // The registries, the shell and the line are borrowed: free deletes just this object, so they
    // must outlive its use.
    CliRegistry* registries[2];
    CliShell* shell;
    CliShellLine* line;
    std::vector<std::string> variants; // CommandCompletions
    size_t selected;
    bool is_displaying;
};

namespace {

constexpr size_t kColumns = 3;
// The printf formats repeat this width as a literal 30. Change them together, or cells redrawn by
// draw_cell land off the grid.
constexpr size_t kColumnWidth = 30;

size_t prompt_length(CliShellCompletions* completions) {
    return cli_shell_line_prompt_length(completions->line);
}

// ANSI columns start at 1, hence the added 1: a 6-character prompt and a cursor after 2 characters
// give column 9.
size_t cursor_column(CliShellCompletions* completions) {
    return prompt_length(completions) + cli_shell_line_get_line_position(completions->line) + 1;
}

size_t end_of_line_column(CliShellCompletions* completions) {
    return prompt_length(completions) + rova_string_size(cli_shell_line_get_selected(completions->line)) + 1;
}

// The full rows, plus one when the last partial row reaches this column. Seven names give columns
// of 3, 2 and 2 rows.
size_t rows_of_column(size_t count, size_t column) {
    return count / kColumns + (column < count % kColumns ? 1 : 0);
}

// The grid neighbour of `current` for a movement; wraps around the grid.
size_t moved_selection(size_t count, size_t current, CliShellCompletionsAction action) {
    // count must be at least 1, or the column arithmetic would wrap around; move_selection returns
    // early on an empty list. Fewer than three names make a narrower grid.
    size_t columns = count < kColumns ? count : kColumns;
    size_t row = current / kColumns;
    size_t column = current % kColumns;
    long next = long(current);
    switch(action) {
    case CliShellCompletionsActionRight:
        next = long(current) + 1;
        break;
    case CliShellCompletionsActionLeft:
        next = long(current) - 1;
        break;
    case CliShellCompletionsActionUp:
        if(row > 0) {
            next = long(current - kColumns);
        } else {
            // Up from the top row goes to the bottom of the column on the left, and from the first
            // column to the bottom of the last. With 7 names, index 0 goes to column 2, which has
            // 2 rows, so next is (2 - 1) * 3 + 2 = 5.
            size_t left = column == 0 ? columns - 1 : column - 1;
            next = long((rows_of_column(count, left) - 1) * kColumns + left);
        }
        break;
    case CliShellCompletionsActionDown:
        if(row + 1 < rows_of_column(count, column)) {
            next = long(current + kColumns);
        } else {
            // Down from the bottom goes to the top of the next column, or from the last column to
            // index 0. With 7 names, 6 leads to 1 and 5 leads to 0.
            next = long(column + 1 < columns ? column + 1 : 0);
        }
        break;
    default:
        break;
    }
    if(next > long(count) - 1) next = 0;
    if(next < 0) next = long(count) - 1;
    return size_t(next);
}

void full_rerender(CliShellCompletions* completions) {
    printf("\n\r");
    size_t count = completions->variants.size();
    for(size_t i = 0; i < count; i++) {
        const char* name = completions->variants[i].c_str();
        if(i == completions->selected) {
            printf("\033[7m%-30s\033[0m", name);
        } else {
            printf("%-30s", name);
        }
        if(i % kColumns == kColumns - 1) printf("\r\n");
    }
    if(count == 0) printf("\033[31mno completions\033[0m");
    // Erases what a longer earlier draw left below, then climbs back to the input line. A full row
    // ends in a line break, so 6 names leave the cursor on the empty row after them, 3 below the
    // input line; 7 names end on their third row, also 3 below.
    printf("\033[0J\033[%zuA\033[%zuG", count / kColumns + 1, cursor_column(completions));
    completions->is_displaying = true;
}

// The erase runs to the end of the screen, so it has to start behind the last character of the
// line. Started at the edit cursor, it would also wipe the text to its right.
void close_popup(CliShellCompletions* completions) {
    printf("\033[%zuG\033[0J\033[%zuG", end_of_line_column(completions), cursor_column(completions));
    completions->is_displaying = false;
}

// Expects the cursor on the first grid row. A plain cell returns there, but a reversed one leaves
// the cursor on its own row, from which move_selection climbs back. The plain cell therefore has
// to be drawn first.
void draw_cell(size_t index, const std::string& name, bool reversed) {
    size_t row = index / kColumns;
    size_t column = index % kColumns;
    // Terminals take a count of 0 as 1, so row 0 must skip the sequence.
    if(row != 0) printf("\033[%zuB", row);
    printf("\033[%zuG", column * kColumnWidth + 1);
    if(reversed) {
        printf("\033[7m%-30s\033[0m", name.c_str());
    } else {
        printf("%-30s", name.c_str());
        if(row != 0) printf("\033[%zuA", row);
    }
}

void move_selection(CliShellCompletions* completions, CliShellCompletionsAction action) {
    size_t count = completions->variants.size();
    if(count == 0) return;
    size_t old = completions->selected;
    size_t next = moved_selection(count, old, action);
    if(next == old) return;
    completions->selected = next;
    printf("\n\r");
    draw_cell(old, completions->variants[old], false);
    printf("\033[1G");
    draw_cell(next, completions->variants[next], true);
    printf("\033[%zuA\033[%zuG", next / kColumns + 1, end_of_line_column(completions));
}

// Replaces the segment before the cursor and keeps the text after it. With "  he" and the cursor
// at 4, the segment has start 2 and length 2; choosing "help" gives "  help" and moves the cursor
// to 4 + 4 - 2 = 6.
void select_no_close(CliShellCompletions* completions) {
    if(completions->variants.empty()) return;
    CliShellCompletionSegment segment = cli_shell_completions_segment(completions);
    CliShellLine* line = completions->line;
    RovaString* text = cli_shell_line_get_selected(line);
    const std::string& name = completions->variants[completions->selected];
    rova_string_replace_at(text, segment.start, segment.length, name.c_str());
    printf("\033[%zuG%s\033[0K", prompt_length(completions) + 1, rova_string_get_cstr(text));

    long position = long(cli_shell_line_get_line_position(line)) + long(name.size()) - long(segment.length);
    cli_shell_line_set_line_position(line, position < 0 ? 0 : size_t(position));
    // The whole line was printed: put the cursor back when it is not at the end.
    if(cli_shell_line_get_line_position(line) != rova_string_size(text)) {
        printf("\033[%zuG", cursor_column(completions));
    }
}

bool key_combo_cr(CliKeyCombo, void* context) {
    auto* completions = static_cast<CliShellCompletions*>(context);
    if(!completions->is_displaying) return false;
    cli_shell_completions_render(completions, CliShellCompletionsActionSelect);
    return true;
}

bool key_combo_up_down(CliKeyCombo combo, void* context) {
    auto* completions = static_cast<CliShellCompletions*>(context);
    if(!completions->is_displaying) return false;
    cli_shell_completions_render(completions,
                                 combo.key == CliKeyUp ? CliShellCompletionsActionUp : CliShellCompletionsActionDown);
    return true;
}

bool key_combo_left_right(CliKeyCombo combo, void* context) {
    auto* completions = static_cast<CliShellCompletions*>(context);
    if(!completions->is_displaying) return false;
    cli_shell_completions_render(completions, combo.key == CliKeyLeft ? CliShellCompletionsActionLeft
                                                                      : CliShellCompletionsActionRight);
    return true;
}

// Tab is consumed in both states: it opens the popup, and while that is shown it steps through the
// names and wraps.
bool key_combo_tab(CliKeyCombo, void* context) {
    auto* completions = static_cast<CliShellCompletions*>(context);
    cli_shell_completions_render(completions, completions->is_displaying ? CliShellCompletionsActionRight
                                                                         : CliShellCompletionsActionOpen);
    return true;
}

bool key_combo_esc(CliKeyCombo, void* context) {
    auto* completions = static_cast<CliShellCompletions*>(context);
    if(!completions->is_displaying) return false;
    cli_shell_completions_render(completions, CliShellCompletionsActionClose);
    return true;
}

// Any other key closes the popup and goes on to the line editor.
bool hide_if_open_and_continue_handling(CliKeyCombo, void* context) {
    auto* completions = static_cast<CliShellCompletions*>(context);
    if(completions->is_displaying) cli_shell_completions_render(completions, CliShellCompletionsActionClose);
    return false;
}

constexpr CliKeyCombo combo(uint8_t key) {
    return CliKeyCombo{CliModKeyNo, key};
}

// These records match unmodified keys alone. Ctrl+Left, for instance, goes to the fallback, which
// closes the popup and leaves the key to the line editor.
constexpr CliShellKeyComboRecord kCompletionRecords[] = {
    {combo(CliKeyCR), key_combo_cr},
    {combo(CliKeyUp), key_combo_up_down},
    {combo(CliKeyDown), key_combo_up_down},
    {combo(CliKeyLeft), key_combo_left_right},
    {combo(CliKeyRight), key_combo_left_right},
    {combo(CliKeyTab), key_combo_tab},
    {combo(CliKeyEsc), key_combo_esc},
};

} // namespace

const CliShellKeyComboSet cli_shell_completions_key_combo_set = {
    .fallback = hide_if_open_and_continue_handling,
    .count = sizeof(kCompletionRecords) / sizeof(kCompletionRecords[0]),
    .records = kCompletionRecords,
};

CliShellCompletions* cli_shell_completions_alloc(CliRegistry* const registries[2], CliShell* shell,
                                                 CliShellLine* line) {
    rova_check(registries && registries[0] && registries[1]);
    rova_check(shell && line);
    auto* completions = new CliShellCompletions{};
    completions->registries[0] = registries[0];
    completions->registries[1] = registries[1];
    completions->shell = shell;
    completions->line = line;
    return completions;
}

void cli_shell_completions_free(CliShellCompletions* completions) {
    rova_check(completions);
    delete completions;
}

// Reads entry 0, which is the text on screen only after
// cli_shell_line_ensure_not_overwriting_history. Characters behind the cursor do not count:
// "hexyz" with the cursor at 2 gives start 0 and length 2.
CliShellCompletionSegment cli_shell_completions_segment(CliShellCompletions* completions) {
    rova_check(completions);
    const char* text = rova_string_get_cstr(cli_shell_line_get_editing(completions->line));
    size_t cursor = cli_shell_line_get_line_position(completions->line);
    size_t length = rova_string_size(cli_shell_line_get_editing(completions->line));
    if(cursor > length) cursor = length;

    size_t start = 0;
    while(start < cursor && text[start] == ' ')
        start++;
    for(size_t i = start; i < cursor; i++) {
        // A space between the first word and the cursor puts the cursor among the arguments, for
        // which fill_variants offers nothing.
        if(text[i] == ' ') return {CliShellCompletionSegmentTypeArguments, 0, 0};
    }
    return {CliShellCompletionSegmentTypeCommand, start, cursor - start};
}

void cli_shell_completions_fill_variants(CliShellCompletions* completions) {
    rova_check(completions);
    completions->variants.clear();
    CliShellCompletionSegment segment = cli_shell_completions_segment(completions);
    if(segment.type != CliShellCompletionSegmentTypeCommand) return;
    std::string prefix(rova_string_get_cstr(cli_shell_line_get_editing(completions->line)) + segment.start,
                       segment.length);
    for(CliRegistry* registry : completions->registries) {
        // The lock is held for the whole walk over the commands. The matching names are copied
        // into variants, so they stay usable after the unlock.
        cli_registry_lock(registry);
        for(const auto& [name, command] : *cli_registry_get_commands(registry)) {
            if(name.compare(0, prefix.size(), prefix) == 0) completions->variants.push_back(name);
        }
        cli_registry_unlock(registry);
    }
}

void cli_shell_completions_full_rerender(CliShellCompletions* completions) {
    rova_check(completions);
    if(!completions->is_displaying) return;
    full_rerender(completions);
    fflush(stdout);
}

void cli_shell_completions_render(CliShellCompletions* completions, CliShellCompletionsAction action) {
    rova_check(completions);
    switch(action) {
    case CliShellCompletionsActionOpen:
        rova_check(!completions->is_displaying);
        // Completion edits the line: an earlier history entry becomes entry 0
        // first, so that the segment and the replacement are in one text.
        cli_shell_line_ensure_not_overwriting_history(completions->line);
        cli_shell_completions_fill_variants(completions);
        completions->selected = 0;
        // A sole match is inserted without a grid, so is_displaying stays false. An empty list
        // does open the popup, with the "no completions" text, and it counts as shown until
        // closed.
        if(completions->variants.size() == 1) {
            select_no_close(completions);
        } else {
            full_rerender(completions);
        }
        break;
    case CliShellCompletionsActionClose:
        rova_check(completions->is_displaying);
        close_popup(completions);
        break;
    case CliShellCompletionsActionUp:
    case CliShellCompletionsActionDown:
    case CliShellCompletionsActionLeft:
    case CliShellCompletionsActionRight:
        move_selection(completions, action);
        break;
    case CliShellCompletionsActionSelect:
        // The replacement comes first because close_popup takes its columns from the new text and
        // cursor.
        select_no_close(completions);
        close_popup(completions);
        break;
    case CliShellCompletionsActionSelectNoClose:
        select_no_close(completions);
        break;
    case CliShellCompletionsActionFullRerender:
        full_rerender(completions);
        break;
    }
    fflush(stdout);
}
