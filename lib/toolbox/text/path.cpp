/*
 * Paths are cut as non-owning views, and set_view writes the chosen part to the caller's string at
 * the end. The trimming in cleaned serves path_cleanup, the basename and the dirname; the two
 * filename extractors use the raw text, so a trailing slash gives them an empty name. path_concat
 * is path_append on a copy, and path_append relies on path_cleanup. path_normalize instead keeps a
 * list of surviving pieces and rebuilds the path through join_with_path_separator.
 */
#include "text/path.h"

#include <cstring>
#include <string_view>
#include <vector>

namespace {

constexpr const char* Blanks = " \n\r\t";

std::string_view trim(std::string_view text, const char* chars) {
    const size_t first = text.find_first_not_of(chars);
    // A text made only of these characters ends here, so the subtraction below never works on
    // npos.
    if(first == std::string_view::npos) return {};
    const size_t last = text.find_last_not_of(chars);
    return text.substr(first, last - first + 1);
}

void set_view(RovaString* out, std::string_view text) {
    // An empty view may have no data pointer at all.
    rova_string_set_strn(out, text.empty() ? "" : text.data(), text.size());
}

// A cleaned copy of the text, as path_cleanup leaves it.
std::string_view cleaned(std::string_view path) {
    // Blanks go first: in "/ext/dir/ " the last slash is not at the end until the blank is gone.
    // The root "/" loses its only slash and becomes empty.
    path = trim(path, Blanks);
    while(!path.empty() && path.back() == '/')
        path.remove_suffix(1);
    return path;
}

} // namespace

void path_cleanup(RovaString* path) {
    rova_check(path);
    // The view needs a source that stays unchanged while the path is rewritten, so the copy is
    // freed only after set_view.
    RovaString* copy = rova_string_alloc_set(path);
    set_view(path, cleaned(rova_string_get_cstr(copy)));
    rova_string_free(copy);
}

void join_with_path_separator(RovaString* path, const char* suffix) {
    rova_check(path);
    rova_check(suffix);
    // No slash is put before the first piece, which keeps a relative result relative: "" and "b"
    // give "b".
    if(rova_string_empty(path)) {
        rova_string_set_str(path, suffix);
        return;
    }
    if(!rova_string_end_with_str(path, "/")) rova_string_push_back(path, '/');
    rova_string_cat_str(path, suffix);
}

void path_append(RovaString* path, const char* suffix) {
    rova_check(path);
    rova_check(suffix);
    // Copied before `path` changes: `suffix` may be a text inside it.
    RovaString* piece = rova_string_alloc();
    set_view(piece, trim(trim(suffix, Blanks), "/"));
    path_cleanup(path);
    // Cleaning left no slash at the end, so one is added without a test; a path of "/" gets its
    // slash back here. An empty piece leaves it trailing: "/ext" and "" give "/ext/".
    rova_string_push_back(path, '/');
    rova_string_cat(path, piece);
    rova_string_free(piece);
}

void path_concat(const char* path, const char* suffix, RovaString* out) {
    rova_check(path);
    rova_check(suffix);
    rova_check(out);
    rova_string_set_str(out, path);
    path_append(out, suffix);
}

void path_extract_filename(const char* path, RovaString* name, bool trim_ext) {
    rova_check(path);
    rova_check(name);
    std::string_view text(path);
    const size_t slash = text.rfind('/');
    if(slash != std::string_view::npos) text.remove_prefix(slash + 1);
    if(trim_ext) {
        const size_t dot = text.rfind('.');
        // A dot in first place belongs to the name, so ".hidden" stays whole while "file.tar.gz"
        // becomes "file.tar".
        if(dot != std::string_view::npos && dot > 0) text = text.substr(0, dot);
    }
    set_view(name, text);
}

// Unlike path_extract_filename with trimming, a leading dot counts as the start of an extension
// here: "/ext/.hidden" gives an empty name.
void path_extract_filename_no_ext(const char* path, RovaString* name) {
    rova_check(path);
    rova_check(name);
    const std::string_view text(path);
    const size_t slash = text.rfind('/');
    const size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    size_t end = text.rfind('.');
    // A "." in a directory name ("/a.b/c") is no extension of the name.
    if(end == std::string_view::npos || end < start) end = text.size();
    set_view(name, text.substr(start, end - start));
}

void path_extract_basename(const char* path, RovaString* name) {
    rova_check(path);
    rova_check(name);
    std::string_view text = cleaned(path);
    const size_t slash = text.rfind('/');
    if(slash != std::string_view::npos) text.remove_prefix(slash + 1);
    set_view(name, text);
}

void path_extract_dirname(const char* path, RovaString* name) {
    rova_check(path);
    rova_check(name);
    std::string_view text = cleaned(path);
    const size_t slash = text.rfind('/');
    // "/file" gives an empty text, not "/".
    if(slash != std::string_view::npos) text = text.substr(0, slash);
    set_view(name, text);
}

size_t count_path_separators(const char* text) {
    rova_check(text);
    size_t count = 0;
    for(const char* c = text; *c; c++) {
        if(*c == '/') count++;
    }
    return count;
}

void path_normalize(const char* path, RovaString* out, bool allow_escape_root) {
    rova_check(path);
    rova_check(out);
    std::string_view rest(path);
    const bool absolute = !rest.empty() && rest.front() == '/';
    if(absolute) rest.remove_prefix(1);

    std::vector<std::string_view> pieces;
    size_t parents = 0;
    while(!rest.empty()) {
        const size_t slash = rest.find('/');
        // Without a further slash, npos as the length takes all that is left, and the next line
        // empties the rest to end the loop.
        const std::string_view piece = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if(piece.empty() || piece == ".") continue;
        if(piece == "..") {
            if(pieces.empty()) {
                // There is no piece left to cancel, so the climb is counted. "a/../../b" drops a,
                // counts one level and keeps b, which gives "../b" when escaping is allowed.
                parents++;
            } else {
                pieces.pop_back();
            }
            continue;
        }
        pieces.push_back(piece);
    }

    // Copied out first: `path` may be the text of `out`.
    std::vector<RovaString*> texts;
    texts.reserve(pieces.size());
    for(std::string_view piece : pieces) {
        RovaString* text = rova_string_alloc();
        set_view(text, piece);
        texts.push_back(text);
    }
    if(absolute) {
        rova_string_set_str(out, "/");
    } else if(allow_escape_root) {
        for(size_t i = 0; i < parents; i++)
            join_with_path_separator(out, "..");
    }
    for(RovaString* text : texts) {
        join_with_path_separator(out, rova_string_get_cstr(text));
        rova_string_free(text);
    }
}
