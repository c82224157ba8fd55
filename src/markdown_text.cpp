/*
 * Checks, repairs, decodes and encodes UTF-8, escapes text for HTML and puts system errors into
 * words. Raw bytes enter through valid_utf8 or lossy_utf8, which both rely on sequence_at to
 * decide what is well formed. next_code_point makes no such check, so its text should have passed
 * one of those two first. append_utf8 goes the other way and also writes the replacement character
 * for lossy_utf8.
 */
#include "markdown_text.hpp"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>

namespace tavoombra::markdown::text {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The length of the well-formed sequence at `at`, or 0 with `bad` set to the length of the
// maximal ill-formed subpart (at least 1).
std::size_t sequence_at(std::string_view s, std::size_t at, std::size_t& bad) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b0 = byte(at);
    bad = 1;
    if (b0 < 0x80) return 1;
    std::size_t length = 0;
    // Four lead bytes narrow it: E0 and F0 would otherwise admit overlong forms, ED the
    // surrogates, and F4 values above U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        if (b0 == 0xE0) low = 0xA0;
        if (b0 == 0xED) high = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        if (b0 == 0xF0) low = 0x90;
        if (b0 == 0xF4) high = 0x8F;
    } else {
        // Stray continuation bytes, C0, C1 and F5 to FF cannot start a sequence; `bad` stays 1.
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if (at + k >= s.size()) return 0;
        const unsigned char b = byte(at + k);
        const bool fits = k == 1 ? (b >= low && b <= high) : (b >= 0x80 && b <= 0xBF);
        if (!fits) return 0;
        // Counts the bytes that fit so far: E2 82 41 fails at its third byte with `bad` at 2, so
        // lossy_utf8 writes one replacement and resumes at 41.
        bad = k + 1;
    }
    return length;
}

}  // namespace

bool valid_utf8(std::string_view bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        // Most documents are mostly ASCII: skip it eight bytes at a time.
        while (at + 8 <= bytes.size()) {
            std::uint64_t word;
            std::memcpy(&word, bytes.data() + at, 8);
            // A set top bit marks a non-ASCII byte; the mask is the same for all eight, so byte
            // order does not matter.
            if (word & 0x8080808080808080ULL) break;
            at += 8;
        }
        // The fast loop may have consumed everything, and sequence_at reads its first byte without
        // a bounds check.
        if (at >= bytes.size()) break;
        std::size_t bad = 0;
        const std::size_t n = sequence_at(bytes, at, bad);
        if (n == 0) return false;
        at += n;
    }
    return true;
}

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::size_t bad = 0;
        const std::size_t n = sequence_at(bytes, at, bad);
        if (n == 0) {
            append_utf8(out, kReplacement);
            at += bad;
        } else {
            out.append(bytes.substr(at, n));
            at += n;
        }
    }
    return out;
}

// Expects `at` on the first byte of a well-formed sequence and moves it past that sequence. Bytes
// beyond the end read as 0, so a cut-off sequence causes no read outside `text`.
char32_t next_code_point(std::string_view text, std::size_t& at) {
    const auto byte = [&](std::size_t i) -> char32_t {
        return i < text.size() ? static_cast<unsigned char>(text[i]) : 0;
    };
    const char32_t b0 = byte(at);
    if (b0 < 0x80) {
        at += 1;
        return b0;
    }
    if (b0 < 0xE0) {
        const char32_t c = ((b0 & 0x1F) << 6) | (byte(at + 1) & 0x3F);
        at += 2;
        return c;
    }
    if (b0 < 0xF0) {
        const char32_t c =
            ((b0 & 0x0F) << 12) | ((byte(at + 1) & 0x3F) << 6) | (byte(at + 2) & 0x3F);
        at += 3;
        return c;
    }
    const char32_t c = ((b0 & 0x07) << 18) | ((byte(at + 1) & 0x3F) << 12) |
                       ((byte(at + 2) & 0x3F) << 6) | (byte(at + 3) & 0x3F);
    at += 4;
    return c;
}

// Surrogates and values above U+10FFFF become U+FFFD. U+20AC takes the three-byte branch: E0|02,
// 80|02 and 80|2C give E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
    if (c >= 0xD800 && c <= 0xDFFF) c = kReplacement;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c <= 0x10FFFF) {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        append_utf8(out, kReplacement);
    }
}

// Apostrophes pass through, so an attribute holding the result needs double quotes. Escape text
// once: a second call would escape the ampersands the first one wrote.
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
            default:
                out += c;
        }
    }
    return out;
}

std::string error_kind(int errnum) {
    switch (errnum) {
        case ENOENT:
            return "entity not found";
        case EACCES:
        case EPERM:
            return "permission denied";
        case EISDIR:
            return "is a directory";
        case ENOTDIR:
            return "not a directory";
        case ELOOP:
            return "filesystem loop or indirection limit (e.g. symlink loop)";
        case ENAMETOOLONG:
            return "invalid filename";
        case EIO:
            return "input/output error";
        default:
            break;
    }
    // Lowercased in a copy, since strerror's own buffer must not be modified.
    std::string words = std::strerror(errnum);
    for (char& c : words) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return words;
}

// Keeps the system's wording and letter case, unlike error_kind.
std::string os_error(int errnum) {
    return std::system_category().message(errnum) + " (os error " + std::to_string(errnum) + ")";
}

}  // namespace tavoombra::markdown::text
