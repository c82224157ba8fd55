/*
 * Decodes percent escapes in a single pass, copying other bytes unchanged and giving up at the
 * first malformed escape.
 */
#include "tavo/percent.hpp"

#include "tavo/hex.hpp"

namespace tavo {

std::optional<std::string> percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // Both digits must exist: "%4" fails here, while "%41" goes on to give 4 * 16 + 1 = 65,
        // "A".
        if (i + 2 >= text.size()) return std::nullopt;
        const int hi = hex_value(text[i + 1]);
        const int lo = hex_value(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return out;
}

}  // namespace tavo
