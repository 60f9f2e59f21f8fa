/*
 * Parses the head of an HTTP response in two steps: checks at fixed positions take the status line
 * apart, then a state machine walks the header lines one character at a time. Each parse empties
 * the object before filling it, and the getters hand out what the last parse left there. While
 * parsing, keys and values are only views into the caller's buffer; they become strings owned by
 * the object once their line is complete.
 */
#include "http_headers/http_headers.h"

#include <cctype>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

struct HttpHeaders {
    uint32_t status = 0;
    RovaString* status_text = rova_string_alloc();
    std::vector<HttpHeader> headers;
};

namespace {

// The vector holds bare pointers, so the strings must be freed before the entries are dropped.
void clear_headers(HttpHeaders* headers) {
    for(HttpHeader& header : headers->headers) {
        rova_string_free(header.key);
        rova_string_free(header.value);
    }
    headers->headers.clear();
}

RovaString* string_of(std::string_view text) {
    RovaString* string = rova_string_alloc();
    // An empty view may carry a null data pointer, so a real empty string stands in for it.
    rova_string_set_strn(string, text.empty() ? "" : text.data(), text.size());
    return string;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

bool is_white_space(char c) {
    // isspace is undefined for negative values, which a plain char above 0x7F can be; hence the
    // cast.
    return isspace(static_cast<unsigned char>(c)) != 0;
}

struct StatusLine {
    uint32_t status;
    std::string_view reason;
    size_t rest; // where the header lines start
};

// "HTTP/d.d ddd reason\r\n"
std::optional<StatusLine> parse_status_line(std::string_view head) {
    // The shortest line that can pass, "HTTP/1.1 204 " with its CR LF, has 15 bytes. This check
    // also keeps the fixed indexes below, up to 12, inside the view.
    if(head.size() <= 14) return std::nullopt;
    if(head.substr(0, 5) != "HTTP/" || !is_digit(head[5]) || head[6] != '.' || !is_digit(head[7]) || head[8] != ' ') {
        return std::nullopt;
    }
    uint32_t status = 0;
    size_t digits = 0;
    // At most three digits are taken, from positions 9 to 11; a shorter run such as "20 " gives
    // 20.
    while(digits < 3 && is_digit(head[9 + digits])) {
        status = status * 10 + uint32_t(head[9 + digits] - '0');
        digits++;
    }
    // A status line without a code would read as status 0.
    if(digits == 0 || head[12] != ' ') return std::nullopt;
    const size_t cr = head.find('\r', 13);
    if(cr == std::string_view::npos || cr + 1 >= head.size() || head[cr + 1] != '\n') return std::nullopt;
    // For "HTTP/1.1 200 OK" the CR is at 15, so the reason is the 2 characters from 13 and the
    // header lines start at 17.
    return StatusLine{status, head.substr(13, cr - 13), cr + 2};
}

enum class State { Key, BeforeValue, Value, AfterBlank, LineEnd };

// Stores a line only when its LF arrives, so input that ends inside a line drops that line and
// still succeeds. On a refusal the lines stored before it stay in the object.
bool parse_header_lines(HttpHeaders* headers, std::string_view lines) {
    State state = State::Key;
    size_t key_start = 0, key_end = 0, value_start = 0, value_end = 0;
    for(size_t i = 0; i < lines.size(); i++) {
        const char c = lines[i];
        switch(state) {
        case State::Key:
            if(c == ':') {
                if(i == key_start) return false;
                key_end = i;
                state = State::BeforeValue;
            } else if(c == '\r' && i == key_start) {
                // Only the CR is looked at; whatever follows it, the body included, is not read.
                return true; // the empty line ends the head
            } else if(is_white_space(c)) {
                return false;
            }
            break;
        case State::BeforeValue:
            if(is_blank(c)) break;
            if(is_white_space(c)) return false; // an empty value
            value_start = i;
            state = State::Value;
            break;
        case State::Value:
            if(c == '\r') {
                value_end = i;
                state = State::LineEnd;
            } else if(is_blank(c)) {
                // Marks the first blank of a run. For "a b  " the end moves to 1, then to 3 at the
                // second run, and a CR there leaves "a b" without the trailing blanks.
                value_end = i;
                state = State::AfterBlank;
            }
            break;
        case State::AfterBlank:
            if(c == '\r') {
                state = State::LineEnd;
            } else if(!is_blank(c)) {
                state = State::Value; // the blanks were inside the value
            }
            break;
        case State::LineEnd:
            if(c != '\n') return false;
            headers->headers.push_back(HttpHeader{
                .key = string_of(lines.substr(key_start, key_end - key_start)),
                .value = string_of(lines.substr(value_start, value_end - value_start)),
            });
            key_start = i + 1;
            state = State::Key;
            break;
        }
    }
    return true;
}

} // namespace

HttpHeaders* http_headers_alloc(void) {
    return new HttpHeaders;
}

void http_headers_free(HttpHeaders* headers) {
    rova_check(headers);
    clear_headers(headers);
    rova_string_free(headers->status_text);
    delete headers;
}

bool http_headers_parse(HttpHeaders* headers, const char* data, size_t size) {
    rova_check(headers);
    rova_check(data);
    // Cleared before anything is checked, so a bad status line leaves status 0, an empty reason
    // and no headers.
    clear_headers(headers);
    headers->status = 0;
    rova_string_reset(headers->status_text);
    const std::string_view head(data, size);
    const std::optional<StatusLine> line = parse_status_line(head);
    if(!line) return false;
    headers->status = line->status;
    rova_string_set_strn(headers->status_text, line->reason.data(), line->reason.size());
    return parse_header_lines(headers, head.substr(line->rest));
}

uint32_t http_headers_get_status(const HttpHeaders* headers) {
    rova_check(headers);
    return headers->status;
}

const RovaString* http_headers_get_status_text(const HttpHeaders* headers) {
    rova_check(headers);
    return headers->status_text;
}

size_t http_headers_get_header_count(const HttpHeaders* headers) {
    rova_check(headers);
    return headers->headers.size();
}

const HttpHeader* http_headers_get_header(const HttpHeaders* headers, size_t index) {
    rova_check(headers);
    rova_check(index < headers->headers.size());
    // Points into the vector, so it is valid only until the next parse or the free.
    return &headers->headers[index];
}
