/*
 * Writes XMP packets by appending text, with no XML library, and converts W3CDTF dates to PDF
 * dates. Values go through xml_escape, while element names, prefixes and namespace addresses are
 * appended as they are and so must be fixed, well-formed text. pdf_date also serves xmp_packet as
 * the test of whether a creation date is fit to write.
 */
#include "tavo-container/meta.hpp"

#include <cctype>

namespace tavo_container::meta {

namespace {

// A range that runs past the end gives false, so callers may ask before they have checked the
// length.
bool digits(std::string_view s, std::size_t at, std::size_t n) {
    if (s.size() < at + n) return false;
    for (std::size_t i = at; i < at + n; ++i) {
        // The cast is needed because std::isdigit is undefined for negative values, which a plain
        // char above 0x7F may have.
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    }
    return true;
}

std::string_view trimmed(std::string_view s) {
    auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// An empty text counts as missing, which keeps empty elements out of the packet.
bool present(const std::optional<std::string>& v) { return v && !v->empty(); }

void element(std::string& out, std::string_view name, std::string_view value) {
    out += '<';
    out += name;
    out += '>';
    out += xml_escape(value);
    out += "</";
    out += name;
    out += '>';
}

void declare(std::string& out, std::string_view prefix, std::string_view uri) {
    out += " xmlns:";
    out += prefix;
    out += "=\"";
    out += uri;
    out += '"';
}

}  // namespace

std::string xml_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // One pass over the input, so the ampersands it writes are not escaped again: "a<b&c" gives
    // "a&lt;b&amp;c".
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
            case '\'':
                out += "&apos;";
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

std::optional<std::string> pdf_date(std::string_view w3cdtf) {
    std::string_view s = trimmed(w3cdtf);
    // The length test stands before s[4] and s[7], which would otherwise read past the end of a
    // short text.
    if (!digits(s, 0, 4) || s.size() < 10 || s[4] != '-' || !digits(s, 5, 2) || s[7] != '-' ||
        !digits(s, 8, 2)) {
        return std::nullopt;
    }
    std::string out = "D:";
    out.append(s.substr(0, 4)).append(s.substr(5, 2)).append(s.substr(8, 2));
    if (s.size() == 10) return out;
    // The text has at least 11 characters here, so s[10] exists; s[13] and s[16] are read only
    // after the test for 19.
    if ((s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2) || s.size() < 19 || s[13] != ':' ||
        !digits(s, 14, 2) || s[16] != ':' || !digits(s, 17, 2)) {
        return std::nullopt;
    }
    out.append(s.substr(11, 2)).append(s.substr(14, 2)).append(s.substr(17, 2));
    std::size_t at = 19;
    // For "2024-03-05T14:07:09.25+02:00" the scan stops at 22, the zone is "+02:00" and the result
    // is "D:20240305140709+02'00'". A point with no digit after it is refused.
    if (at < s.size() && s[at] == '.') {
        std::size_t end = at + 1;
        while (end < s.size() && std::isdigit(static_cast<unsigned char>(s[end]))) ++end;
        if (end == at + 1) return std::nullopt;
        at = end;
    }
    std::string_view zone = s.substr(at);
    if (zone == "Z" || zone == "z") return out + "Z";
    if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && digits(zone, 1, 2) &&
        zone[3] == ':' && digits(zone, 4, 2)) {
        out += zone[0];
        out.append(zone.substr(1, 2)).append("'").append(zone.substr(4, 2)).append("'");
        return out;
    }
    // A time with no zone, or with one in another form such as "+0200", ends here.
    return std::nullopt;
}

std::string xmp_packet(const XmpFields& f) {
    // The three escaped bytes are U+FEFF in UTF-8, the mark XMP puts in begin to show the packet's
    // encoding.
    std::string out = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>";
    out += "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF";
    declare(out, "rdf", kRdfNamespace);
    out += "><rdf:Description rdf:about=\"\"";
    declare(out, "pdf", kPdfNamespace);
    declare(out, "xmp", kXmpNamespace);
    declare(out, "dc", kDcNamespace);
    declare(out, "xmpMM", kXmpMMNamespace);
    declare(out, "stEvt", kStEvtNamespace);
    declare(out, "tavo", kTavoNamespace);
    out += '>';
    element(out, "pdf:Producer", f.producer);
    // A missing or empty creator falls back to the producer, so CreatorTool is in every packet.
    element(out, "xmp:CreatorTool", present(f.creator) ? *f.creator : f.producer);
    element(out, "xmp:ModifyDate", f.time);
    element(out, "xmp:MetadataDate", f.time);
    if (f.created && pdf_date(*f.created)) element(out, "xmp:CreateDate", *f.created);
    // XMP defines the title as a set of language alternatives and the creator as an ordered list,
    // hence rdf:Alt here and rdf:Seq for the author.
    if (present(f.title)) {
        out += "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">" + xml_escape(*f.title) +
               "</rdf:li></rdf:Alt></dc:title>";
    }
    if (present(f.author)) {
        out += "<dc:creator><rdf:Seq><rdf:li>" + xml_escape(*f.author) +
               "</rdf:li></rdf:Seq></dc:creator>";
    }
    // The history entry uses the same time as ModifyDate and MetadataDate, so the three agree.
    if (present(f.saver)) {
        out +=
            "<xmpMM:History><rdf:Seq><rdf:li rdf:parseType=\"Resource\">"
            "<stEvt:action>saved</stEvt:action>";
        element(out, "stEvt:when", f.time);
        element(out, "stEvt:softwareAgent", f.producer);
        out += "<stEvt:changed>/</stEvt:changed></rdf:li></rdf:Seq></xmpMM:History>";
        element(out, "tavo:lastSavedBy", *f.saver);
    }
    out += "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
    return out;
}

}  // namespace tavo_container::meta
