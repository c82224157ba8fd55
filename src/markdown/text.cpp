/*
 * Passes UTF-8 checks, repair, decoding and error wording on to the tavo helpers, and does the
 * HTML escaping itself, one byte at a time; no state is kept between calls.
 */
#include "markdown/text.hpp"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>

#include "tavo/os_error.hpp"
#include "tavo/utf8.hpp"

namespace tavoombra::markdown::text {

bool valid_utf8(std::string_view bytes) { return tavo::utf8::valid(bytes); }

std::string lossy_utf8(std::string_view bytes) { return tavo::utf8::lossy(bytes); }

char32_t next_code_point(std::string_view text, std::size_t& at) {
    const auto c = tavo::utf8::char_at(text, at);
    // Stepping by the decoded length lets a caller walk the text with repeated calls; the end of
    // the text is not tested here.
    at += c.length;
    return c.point;
}

void append_utf8(std::string& out, char32_t c) { tavo::utf8::append(out, c); }

std::string escape_html(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            // A single quote passes through unchanged, so attribute values have to stand in double
            // quotes. Bytes of multi-byte characters pass too.
            default:
                out += c;
        }
    }
    return out;
}

std::string error_kind(int errnum) { return tavo::error_kind(errnum); }

std::string os_error(int errnum) { return tavo::os_error(errnum); }

}  // namespace tavoombra::markdown::text
