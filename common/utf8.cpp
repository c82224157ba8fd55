/*
 * Decodes, checks and writes UTF-8, and converts to and from big-endian UTF-16. Reading UTF-8
 * rests on step, which examines one sequence and reports its code point, length and state; the
 * loops advance by that length, which is at least 1, so they end on any input. The replacing
 * functions go through replaced, which applies the caller's rule, while form, trim and char_at use
 * step directly. Writing UTF-8 from code points goes through append, which replaces values that
 * are not scalar values.
 */
#include "tavo/utf8.hpp"

namespace tavo::utf8 {

namespace {

// One step of decoding: the character, and whether an ill-formed step was cut short by the end
// of the input rather than by a wrong byte.
struct Step {
    Char c;
    bool cut;
};

// The range the second byte of a sequence must fall in, by its lead byte (Unicode table 3-7).
bool second_ok(std::uint8_t lead, std::uint8_t b) {
    switch (lead) {
        case 0xE0:
            return b >= 0xA0 && b <= 0xBF;
        case 0xED:
            return b >= 0x80 && b <= 0x9F;
        case 0xF0:
            return b >= 0x90 && b <= 0xBF;
        case 0xF4:
            return b >= 0x80 && b <= 0x8F;
        default:
            return b >= 0x80 && b <= 0xBF;
    }
}

// Requires at < s.size(). For E2 82 AC the lead leaves 2, the next byte makes it 0x82 and the last
// makes it 0x20AC, with length 3.
Step step(std::span<const std::uint8_t> s, std::size_t at) {
    const std::uint8_t lead = s[at];
    if (lead < 0x80) return {{lead, 1, true}, false};
    std::size_t need;
    char32_t point;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
        point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        point = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        point = lead & 0x07;
    } else {
        // Continuation bytes 80 to BF cannot lead, C0 and C1 could only start overlong forms, and
        // F5 to FF would exceed U+10FFFF.
        return {{kReplacement, 1, false}, false};
    }
    std::size_t taken = 1;
    for (std::size_t i = 0; i < need; ++i) {
        // The bytes so far fit but the input ended: E2 82 alone gives length 2 with cut set.
        if (at + taken >= s.size()) return {{kReplacement, taken, false}, true};
        const std::uint8_t b = s[at + taken];
        const bool fits = i == 0 ? second_ok(lead, b) : (b >= 0x80 && b <= 0xBF);
        // The byte that does not fit is left out of the length, so the next step reads it afresh:
        // in E2 41 the "A" survives.
        if (!fits) return {{kReplacement, taken, false}, false};
        point = (point << 6) | (b & 0x3F);
        ++taken;
    }
    return {{point, taken, true}, false};
}

// The character of one replacement step under `rule`: a per-byte rule gives up one byte of
// an ill-formed subpart at a time.
Char replaced(std::span<const std::uint8_t> s, std::size_t at, Replace rule) {
    Char c = step(s, at).c;
    // For E2 82 41 the subpart rule gives one U+FFFD and then "A". The per-byte rule gives two,
    // since 82 is then read alone and cannot lead.
    if (!c.ok && rule == Replace::each_byte) c.length = 1;
    return c;
}

std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Writes the high byte first; u must fit in 16 bits, as higher bits would be lost.
void put_unit(std::string& out, char32_t u) {
    out.push_back(static_cast<char>(u >> 8));
    out.push_back(static_cast<char>(u & 0xFF));
}

}  // namespace

void append(std::string& out, char32_t c) {
    // Done before the length is chosen, so a replaced value takes the three-byte branch.
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = kReplacement;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::u32string decode(std::span<const std::uint8_t> bytes, Replace rule) {
    std::u32string out;
    // Each step consumes at least one byte, so there are never more code points than bytes.
    out.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        const Char c = replaced(bytes, at, rule);
        out.push_back(c.point);
        at += c.length;
    }
    return out;
}

std::u32string decode(std::string_view bytes, Replace rule) {
    return decode(bytes_of(bytes), rule);
}

std::size_t count(std::string_view bytes, Replace rule) {
    const auto s = bytes_of(bytes);
    std::size_t n = 0;
    // Steps exactly as decode does under the same rule, so the two agree on the number.
    for (std::size_t at = 0; at < s.size(); ++n) at += replaced(s, at, rule).length;
    return n;
}

std::string encode(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) append(out, c);
    return out;
}

std::string lossy(std::span<const std::uint8_t> bytes, Replace rule) {
    std::string out;
    // Only a first estimate: U+FFFD takes three bytes, so replacing a single bad byte makes the
    // output longer than the input.
    out.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        const Char c = replaced(bytes, at, rule);
        if (c.ok) {
            out.append(reinterpret_cast<const char*>(bytes.data() + at), c.length);
        } else {
            append(out, kReplacement);
        }
        at += c.length;
    }
    return out;
}

std::string lossy(std::string_view bytes, Replace rule) { return lossy(bytes_of(bytes), rule); }

Char char_at(std::string_view bytes, std::size_t at) { return step(bytes_of(bytes), at).c; }

Form form(std::span<const std::uint8_t> bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        const Step s = step(bytes, at);
        // The first ill-formed sequence decides. A cut one reaches the end of the input, so
        // everything before it was well formed.
        if (!s.c.ok) return s.cut ? Form::cut_at_end : Form::invalid;
        at += s.c.length;
    }
    return Form::valid;
}

bool valid(std::string_view bytes) { return form(bytes_of(bytes)) == Form::valid; }

bool is_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::string_view trim(std::string_view text) {
    const auto bytes = bytes_of(text);
    std::size_t begin = 0;
    while (begin < bytes.size()) {
        const Char c = step(bytes, begin).c;
        if (!c.ok || !is_space(c.point)) break;
        begin += c.length;
    }
    // Scanning forward keeps sequence boundaries right; the end is the end of the last
    // character that is not white space.
    std::size_t end = begin;
    for (std::size_t at = begin; at < bytes.size();) {
        const Char c = step(bytes, at).c;
        at += c.length;
        if (!c.ok || !is_space(c.point)) end = at;
    }
    return text.substr(begin, end - begin);
}

std::string from_utf16be(std::span<const std::uint8_t> b) {
    std::string out;
    const std::size_t units = b.size() / 2;
    for (std::size_t i = 0; i < units; ++i) {
        const char32_t u = (char32_t{b[2 * i]} << 8) | b[2 * i + 1];
        // Without a following unit there is nothing to pair with, so a high surrogate at the end
        // falls through to the replacement.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
            const char32_t low = (char32_t{b[2 * i + 2]} << 8) | b[2 * i + 3];
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step of i
                // passes over the low half; a unit that is not a low surrogate is left for the
                // next round.
                append(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        // append turns a lone surrogate into U+FFFD.
        append(out, u);
    }
    return out;
}

std::string to_utf16be(std::u32string_view text) {
    std::string out;
    out.reserve(text.size() * 2);
    for (char32_t c : text) {
        if (c > 0xFFFF) {
            // The remaining 20 bits are split into halves of 10: U+1F600 becomes 0xF600, then 0x3D
            // and 0x200, written as D83D DE00.
            c -= 0x10000;
            put_unit(out, 0xD800 + (c >> 10));
            put_unit(out, 0xDC00 + (c & 0x3FF));
        } else {
            put_unit(out, c);
        }
    }
    return out;
}

}  // namespace tavo::utf8
