/*
 * Decodes, encodes, checks and trims UTF-8. The readers share step(), which judges one sequence at
 * a position and says how far to move on, so they all agree on where characters begin and on how
 * many replacements ill-formed input yields. Each step takes at least one byte, which is what ends
 * their loops. Nothing here fails on bad input: it is replaced, reported or left in place.
 */
#include "utf8.hpp"

namespace tavoombra::utf8 {

namespace {

// One step of decoding: the code point (or U+FFFD), how many bytes it took, and whether an
// ill-formed step was cut short by the end of the input rather than by a wrong byte.
struct Step {
    char32_t point;
    std::size_t length;
    // Needed beside the point, since a well-formed U+FFFD in the input decodes to the same value
    // as an error.
    bool ok;
    bool cut;
};

// The range the second byte of a sequence must fall in, by its lead byte (Unicode table 3-7).
bool second_ok(std::uint8_t lead, std::uint8_t b) {
    // After E0 and F0 the lower bound shuts out overlong forms; after ED the upper bound shuts out
    // surrogates, and after F4 anything above U+10FFFF.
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

// The position must lie inside the input, as the first byte is read without a check.
Step step(std::span<const std::uint8_t> s, std::size_t at) {
    const std::uint8_t lead = s[at];
    if (lead < 0x80) return {lead, 1, true, false};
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
        // A stray continuation byte, C0, C1 and F5 upwards cannot begin a sequence, so just that
        // one byte is replaced.
        return {kReplacement, 1, false, false};
    }
    std::size_t taken = 1;
    for (std::size_t i = 0; i < need; ++i) {
        // Counts only the bytes accepted so far: E2 82 at the end of the input is one error of
        // length 2, not two errors.
        if (at + taken >= s.size()) return {kReplacement, taken, false, true};
        const std::uint8_t b = s[at + taken];
        const bool fits = i == 0 ? second_ok(lead, b) : (b >= 0x80 && b <= 0xBF);
        // The wrong byte is not consumed, as it may start the next character: E2 82 41 gives
        // U+FFFD and then "A".
        if (!fits) return {kReplacement, taken, false, false};
        // Each continuation byte adds six bits: E2 82 AC goes from 2 to 0x82 to 0x20AC, the euro
        // sign.
        point = (point << 6) | (b & 0x3F);
        ++taken;
    }
    return {point, taken, true, false};
}

std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

void append(std::string& out, char32_t c) {
    // Surrogates and values past the last code point have no UTF-8 form; replacing them keeps the
    // output well formed.
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = kReplacement;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        // The lead byte takes the high bits and each following byte six more: U+00E9 becomes C3
        // A9.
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

std::u32string decode(std::span<const std::uint8_t> bytes) {
    std::u32string out;
    // A code point takes at least one byte, so this is enough room for any input.
    out.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        const Step s = step(bytes, at);
        out.push_back(s.point);
        at += s.length;
    }
    return out;
}

std::u32string decode(std::string_view bytes) { return decode(bytes_of(bytes)); }

std::string encode(std::u32string_view text) {
    std::string out;
    // Only a lower bound: text beyond ASCII needs more and the string grows.
    out.reserve(text.size());
    for (char32_t c : text) append(out, c);
    return out;
}

std::string lossy(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        const Step s = step(bytes, at);
        if (s.ok) {
            // Well-formed bytes are copied as they are. An ill-formed step becomes the three bytes
            // of U+FFFD, so the result can be longer than the input.
            out.append(reinterpret_cast<const char*>(bytes.data() + at), s.length);
        } else {
            append(out, kReplacement);
        }
        at += s.length;
    }
    return out;
}

std::string lossy(std::string_view bytes) { return lossy(bytes_of(bytes)); }

Form form(std::span<const std::uint8_t> bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        const Step s = step(bytes, at);
        // The first error decides. A cut can only occur at the very end, so cut_at_end also means
        // that everything before it was well formed, while E2 41 is invalid.
        if (!s.ok) return s.cut ? Form::cut_at_end : Form::invalid;
        at += s.length;
    }
    return Form::valid;
}

bool is_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::string_view trim(std::string_view text) {
    const auto bytes = bytes_of(text);
    std::size_t begin = 0;
    while (begin < bytes.size()) {
        const Step s = step(bytes, begin);
        // Ill-formed bytes are not white space: they stop the trimming and stay in the result.
        if (!s.ok || !is_space(s.point)) break;
        begin += s.length;
    }
    // Scanning forward keeps sequence boundaries right; the end is the end of the last
    // character that is not white space.
    std::size_t end = begin;
    for (std::size_t at = begin; at < bytes.size();) {
        const Step s = step(bytes, at);
        at += s.length;
        // Set after moving on, so it lies just past the character. For " a b " begin is 1 and end
        // goes to 2, then 4, and the last space leaves it there, giving "a b".
        if (!s.ok || !is_space(s.point)) end = at;
    }
    // A view into the caller's text, valid only as long as that text is.
    return text.substr(begin, end - begin);
}

}  // namespace tavoombra::utf8
