/*
 * Decodes UTF-8 strictly in code_points, on which valid and lossy both rest: valid keeps only the
 * error flag, lossy encodes the code points again. Overlong forms, surrogates and values above
 * U+10FFFF count as malformed.
 */
#include "tavo-container/utf8.hpp"

namespace tavo_container::utf8 {

std::u32string code_points(std::string_view s, bool* bad) {
    static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    std::u32string out;
    if (bad) *bad = false;
    for (std::size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        int extra = c < 0x80             ? 0
                    : (c & 0xE0) == 0xC0 ? 1
                    : (c & 0xF0) == 0xE0 ? 2
                    : (c & 0xF8) == 0xF0 ? 3
                                         : -1;
        bool ok = extra >= 0 && i + extra < s.size();
        // The mask drops the length bits of the lead byte. For E2 82 AC extra is 2 and cp goes
        // 0x2, 0x82, 0x20AC.
        char32_t cp = ok ? (c & (0x7F >> extra)) : 0;
        for (int k = 1; ok && k <= extra; ++k) {
            auto d = static_cast<unsigned char>(s[i + k]);
            ok = (d & 0xC0) == 0x80;
            cp = (cp << 6) | (d & 0x3F);
        }
        // !ok must come first, since extra may be -1 and would index before kMin. C0 AF decodes to
        // 0x2F, below kMin[1], so it is refused.
        if (!ok || cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out += kReplacement;
            if (bad) *bad = true;
            // Moves on by one byte only, so C3 41 gives U+FFFD and then "A".
            ++i;
            continue;
        }
        out += cp;
        i += static_cast<std::size_t>(extra) + 1;
    }
    return out;
}

bool valid(std::string_view text) {
    bool bad = false;
    // The flag decides, because well-formed text may itself contain U+FFFD.
    code_points(text, &bad);
    return !bad;
}

std::string lossy(std::string_view text) {
    std::string out;
    // A first estimate only: each malformed byte grows to three.
    out.reserve(text.size());
    for (char32_t cp : code_points(text)) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

}  // namespace tavo_container::utf8
