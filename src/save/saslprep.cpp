// A password as the AES-256 handler of revision 6 takes it: prepared with SASLprep (RFC 4013).
#include <glib.h>

#include <cstdint>
#include <memory>
#include <string>

#include "save/save.hpp"

namespace tavoombra::save {

namespace {

// RFC 3454 table B.1: characters mapped to nothing.
bool mapped_to_nothing(gunichar c) {
    return c == 0x00AD || c == 0x034F || c == 0x1806 || (c >= 0x180B && c <= 0x180D) ||
           (c >= 0x200B && c <= 0x200D) || c == 0x2060 || (c >= 0xFE00 && c <= 0xFE0F) ||
           c == 0xFEFF;
}

// Table C.1.2: spaces other than the ASCII one, mapped to it.
bool other_space(gunichar c) {
    return c == 0x00A0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200B) || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Tables C.2 to C.9, which a prepared password may not hold.
bool prohibited(gunichar c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x06DD || c == 0x070F || c == 0x180E ||
           (c >= 0x200C && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
           (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFD) ||
           (c >= 0x1D173 && c <= 0x1D17A) || (c >= 0xE000 && c <= 0xF8FF) ||
           (c >= 0xF0000 && c <= 0x10FFFF) || (c & 0xFFFE) == 0xFFFE ||
           (c >= 0xFDD0 && c <= 0xFDEF) || (c >= 0xD800 && c <= 0xDFFF) ||
           (c >= 0x2FF0 && c <= 0x2FFB) || c == 0x0340 || c == 0x0341 || c == 0xE0001 ||
           (c >= 0xE0020 && c <= 0xE007F);
}

}  // namespace

std::string saslprep(std::string_view password) {
    const std::string given(password);
    if (!g_utf8_validate(given.data(), static_cast<gssize>(given.size()), nullptr)) return given;
    std::string mapped;
    for (const char* p = given.c_str(); *p; p = g_utf8_next_char(p)) {
        const gunichar c = g_utf8_get_char(p);
        if (mapped_to_nothing(c)) continue;
        char out[6];
        const gint n = g_unichar_to_utf8(other_space(c) ? 0x20 : c, out);
        mapped.append(out, static_cast<std::size_t>(n));
    }
    std::unique_ptr<gchar, decltype(&g_free)> normal(
        g_utf8_normalize(mapped.data(), static_cast<gssize>(mapped.size()), G_NORMALIZE_NFKC),
        g_free);
    if (!normal) return given;
    for (const char* p = normal.get(); *p; p = g_utf8_next_char(p)) {
        if (prohibited(g_utf8_get_char(p))) return given;
    }
    return normal.get();
}

}  // namespace tavoombra::save
