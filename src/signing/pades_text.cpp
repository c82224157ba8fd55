// Text and certification helpers of the PAdES signer.
#include <exception>

#include "signing/pades.hpp"
#include "utf8.hpp"

namespace tavoombra::signing::pades {

// The leading bytes choose the encoding: FE FF for UTF-16BE, EF BB BF for UTF-8. Without either
// mark each byte counts as the character of that number, so 0xE9 reads as U+00E9.
std::string decode_text(std::span<const std::uint8_t> b) {
    if (b.size() >= 2 && b[0] == 0xFE && b[1] == 0xFF) return utf8::from_utf16be(b.subspan(2));
    if (b.size() >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
        return utf8::lossy(b.subspan(3));
    }
    std::string out;
    for (std::uint8_t c : b) utf8::append(out, c);
    return out;
}

std::string decode_text(std::string_view bytes) {
    return decode_text(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// ASCII text, the empty one included, is stored as it is. Anything else becomes UTF-16BE behind
// the mark that decode_text looks for: U+00E9 is stored as FE FF 00 E9.
QPDFObjectHandle text_string(std::string_view utf8_text) {
    const bool ascii = std::all_of(utf8_text.begin(), utf8_text.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) return QPDFObjectHandle::newString(std::string(utf8_text));
    return QPDFObjectHandle::newString("\xFE\xFF" + utf8::to_utf16be(utf8::decode(utf8_text)));
}

// Follows the catalog's /Perms to the certifying signature and looks through its references for a
// /P of 1, which permits no changes.
bool certified_no_changes(QPDF& pdf) {
    // The file is outside input: any damage met while resolving reads as "not certified".
    try {
        auto catalog = pdf.getTrailer().getKey("/Root");
        if (!catalog.isDictionary()) return false;
        auto perms = catalog.getKey("/Perms");
        if (!perms.isDictionary()) return false;
        auto docmdp = perms.getKey("/DocMDP");
        if (!docmdp.isDictionary()) return false;
        auto references = docmdp.getKey("/Reference");
        if (!references.isArray()) return false;
        for (auto& entry : references.aitems()) {
            // A malformed entry is passed over, so that it cannot hide a later one that does
            // forbid changes.
            if (!entry.isDictionary()) continue;
            auto params = entry.getKey("/TransformParams");
            if (!params.isDictionary()) continue;
            auto p = params.getKey("/P");
            // A missing /P does not count, since the PDF default is 2.
            if (!p.isIndirect() && p.isInteger() && p.getIntValue() == 1) return true;
        }
        return false;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace tavoombra::signing::pades
