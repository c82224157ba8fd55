// Fresh XMP packets and PDF dates for documents the suite saves.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavo_container::meta {

// The namespace of the suite's own XMP property (tavo:lastSavedBy); the same in new packets
// and in packets edited in place.
inline constexpr std::string_view kTavoNamespace = "https://tavo.studio/ns/meta/1.0/";

inline constexpr std::string_view kPdfNamespace = "http://ns.adobe.com/pdf/1.3/";
inline constexpr std::string_view kXmpNamespace = "http://ns.adobe.com/xap/1.0/";
inline constexpr std::string_view kDcNamespace = "http://purl.org/dc/elements/1.1/";
inline constexpr std::string_view kXmpMMNamespace = "http://ns.adobe.com/xap/1.0/mm/";
inline constexpr std::string_view kStEvtNamespace =
    "http://ns.adobe.com/xap/1.0/sType/ResourceEvent#";
inline constexpr std::string_view kRdfNamespace = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";

// What a new packet says. `time` and `created` are W3CDTF texts (YYYY-MM-DDTHH:MM:SSZ);
// optional fields that are missing or empty are left out of the packet.
struct XmpFields {
    std::string producer;
    std::string time;
    std::optional<std::string> creator;
    std::optional<std::string> title;
    std::optional<std::string> author;
    std::optional<std::string> saver;
    std::optional<std::string> created;
};

// A complete XMP packet on one line, every value escaped with the five XML entities. The
// creation date is written only when pdf_date accepts it; the save history and
// tavo:lastSavedBy only when there is a saver.
std::string xmp_packet(const XmpFields& fields);

// The PDF date ("D:YYYYMMDDHHmmSS" and a zone) of a W3CDTF text, or nothing when the text is
// not a full date, or a date-time with seconds and a zone. A bare date gives "D:YYYYMMDD".
// Fractions of seconds are dropped; digits are not range-checked.
std::optional<std::string> pdf_date(std::string_view w3cdtf);

// Escapes the five XML entities (& < > ' ").
std::string xml_escape(std::string_view text);

}  // namespace tavo_container::meta
