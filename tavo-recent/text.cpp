/*
 * Reads UTF-8 one scalar value at a time and builds checking, repair and trimming on that one
 * reader. These all walk the bytes through decode, which reports at least one byte read even for
 * ill-formed input, so their loops end. Repair writes the decoded values back through append_utf8.
 * Nothing is kept between calls.
 */
#include "tavo-recent/text.hpp"

namespace tavo_recent::text {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

bool is_white_space(char32_t c) {
    if (c >= 0x09 && c <= 0x0D) return true;
    switch (c) {
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

// Needs at < s.size(), since the first byte is read unchecked. For E2 82 AC the value grows from
// 02 to 82 to 20AC, and 3 is returned.
std::size_t decode(std::string_view s, std::size_t at, char32_t& out) {
    const auto b0 = static_cast<unsigned char>(s[at]);
    if (b0 < 0x80) {
        out = b0;
        return 1;
    }
    std::size_t len = 0;
    char32_t c = 0;
    // The narrower ranges refuse overlong forms: E0 80 80 would be a second spelling of U+0000, so
    // after E0 the second byte must be at least A0.
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2, c = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3, c = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4, c = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
    } else {
        out = kReplacement;
        return 1;
    }
    for (std::size_t i = 1; i < len; ++i) {
        if (at + i >= s.size()) {
            out = kReplacement;
            return i;
        }
        const auto b = static_cast<unsigned char>(s[at + i]);
        const bool ok = i == 1 ? (b >= lo && b <= hi) : continuation(b);
        // The offending byte is not counted, so the next call starts on it: E2 82 41 gives one
        // U+FFFD for two bytes, then "A".
        if (!ok) {
            out = kReplacement;
            return i;
        }
        c = (c << 6) | (b & 0x3F);
    }
    out = c;
    return len;
}

bool valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        char32_t c;
        std::size_t n = decode(s, i, c);
        // A genuine U+FFFD decodes to the same value as a bad sequence; only its bytes EF BF BD
        // tell them apart.
        if (c == kReplacement && s.compare(i, n, "\xEF\xBF\xBD") != 0) return false;
        i += n;
    }
    return true;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string lossy_utf8(std::string_view s) {
    if (valid_utf8(s)) return std::string(s);
    std::string out;
    out.reserve(s.size() + 8);
    for (std::size_t i = 0; i < s.size();) {
        char32_t c;
        i += decode(s, i, c);
        append_utf8(out, c);
    }
    return out;
}

std::string_view trim(std::string_view s) {
    std::size_t start = 0;
    while (start < s.size()) {
        char32_t c;
        std::size_t n = decode(s, start, c);
        if (!is_white_space(c)) break;
        start += n;
    }
    std::size_t end = s.size();
    while (end > start) {
        // Step back to the start of the last scalar value (at most four bytes).
        std::size_t back = end - 1;
        while (back > start && end - back < 4 && continuation(static_cast<unsigned char>(s[back])))
            --back;
        char32_t c;
        std::size_t n = decode(s, back, c);
        // The value must end exactly at end. In 61 20 80 the step back reaches the blank, which
        // covers one byte but not the stray 80, so trimming stops and both stay.
        if (back + n != end || !is_white_space(c)) break;
        end = back;
    }
    return s.substr(start, end - start);
}

}  // namespace tavo_recent::text
