// The save stamp: one incremental update with a new Info dictionary and XMP packet that name
// the producing software, the time of the save and, when known, who saved.
//
// Stamping is an improvement, never a condition of saving: encrypted documents and documents
// certified with no changes allowed are left alone silently, and any other failure is one
// line on standard error while the save goes on with the page's bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "append/append.hpp"
#include "tavo/result.hpp"

class QPDF;
class QPDFObjectHandle;

namespace tavoombra::meta {

// Who saves: tavo_signin::identity::SaveIdentity (producer from tavo_about::producer, saver
// the optional name of the person), asked for with the application's short name "Ombra".
struct Identity {
    std::string producer;
    std::optional<std::string> saver;
};

// The PDF reading helpers of the signing module that stamping relies on:
// `decode_text` (tavoombra::signing::pades::decode_text), `parse_pdf_date`
// (tavoombra::signing::parse_pdf_date, seconds since the epoch) and `certified_no_changes`
// (tavoombra::signing::pades::certified_no_changes).
struct Readers {
    std::function<std::string(std::string_view bytes)> decode_text;
    std::function<std::optional<std::int64_t>(std::string_view text)> parse_pdf_date;
    std::function<bool(QPDF& doc)> certified_no_changes;
};

struct Skipped {};
// Skipped (encrypted, or certified with no changes allowed), the update, or why stamping
// failed. The update is what follows the input's last byte: the stamped file is the input
// followed by it, so it always begins with the input, and the input is never copied.
using Outcome = std::variant<Skipped, tavo::Bytes, tavo::Failure>;

// The stamping itself. `now` is the time of the save in seconds since the epoch. Before it
// answers, the result is read again: its trailer must point at the new Info, and its /Root
// must still be a catalog dictionary.
Outcome stamped(std::span<const std::uint8_t> bytes, const Identity& who, std::int64_t now,
                const Readers& readers);

// The update to append, or nothing when the document is not stamped. A failure prints
// "ombra: the save's Info and XMP were not written ({}); saved as the window made it" and a
// line break on standard error; a skip prints nothing. Never fails the caller.
std::optional<tavo::Bytes> stamp_for_save(std::span<const std::uint8_t> bytes, const Identity& who,
                                          std::int64_t now, const Readers& readers);

// W3CDTF text (YYYY-MM-DDTHH:MM:SSZ, UTC) of seconds since the epoch; before 1970 counts as 0
// (a save time). w3cdtf_as_is writes an earlier time as it is (a document's own dates).
std::string w3cdtf(std::int64_t seconds);
std::string w3cdtf_as_is(std::int64_t seconds);

// The W3CDTF text of an Info dictionary's CreationDate, or nothing.
std::optional<std::string> old_info_date(QPDFObjectHandle info, const Readers& readers);
// The text of an Info entry that is a PDF string, or nothing.
std::optional<std::string> info_text(QPDFObjectHandle info, std::string_view key,
                                     const Readers& readers);
// A PDF string for UTF-8 text: printable ASCII as a literal string, anything else as
// UTF-16BE with a byte-order mark in a hexadecimal string.
append::Object text(std::string_view utf8);
// Escapes & < > for XML element content; quotes stay.
std::string esc(std::string_view text);
// The packet with one property (prefix:name) set. The property is found under its own name
// and under any other prefix the packet binds to `ns`, as an element (with or without
// attributes, or empty) or as an attribute; the first occurrence takes the value and any later
// one is removed, so the packet says it once. Without one, a new element declaring its
// namespace goes before the first </rdf:Description>. Nothing when an occurrence is not closed
// or there is no </rdf:Description> to put a new one before.
std::optional<std::string> set_prop(std::string_view packet, std::string_view name,
                                    std::string_view ns, std::string_view value);
// The present packet with producer, dates and the saver updated in place, or nothing when
// it cannot be edited as text.
std::optional<std::string> edit_in_place(std::string_view packet, const Identity& who,
                                         std::string_view time);

}  // namespace tavoombra::meta
