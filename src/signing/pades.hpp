// The PAdES signer: one baseline-B signature (ETSI.CAdES.detached) added to a PDF as a single
// incremental update after its untouched bytes, into an existing empty signature field or a
// new one, visible on a page or not. Also the text helpers shared beyond signing: the
// documents subsystem reads Info entries with decode_text and asks certified_no_changes of
// signed PDFs, and the checker walks form fields with `fields`.
//
// Everything here is a pure function of its inputs (no files, no clock, no state) and may run
// on any thread.
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// qpdf 11 warns unless told which PointerHolder transition its users are at; this program
// uses std::shared_ptr throughout and none of PointerHolder.
#ifndef POINTERHOLDER_TRANSITION
#define POINTERHOLDER_TRANSITION 4
#endif
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "append/append.hpp"
#include "signing/certs_keys.hpp"
#include "tavo/result.hpp"

namespace tavoombra::signing::pades {

// The text of a PDF string's bytes: UTF-16BE after FE FF (unpaired surrogates become
// U+FFFD, an odd last byte is dropped), UTF-8 after EF BB BF (ill-formed sequences become
// U+FFFD), else one character per byte (PDFDocEncoding read as ISO 8859-1). Never fails.
std::string decode_text(std::span<const std::uint8_t> bytes);
std::string decode_text(std::string_view bytes);

// A string object of UTF-8 text: the text's bytes when it is all ASCII (also when empty),
// else FE FF and the text in UTF-16BE. Escaping is the writer's business.
QPDFObjectHandle text_string(std::string_view utf8_text);

// True when the catalog's /Perms /DocMDP signature has, in some /Reference entry,
// /TransformParams with /P written directly as the integer 1 (a certification that allows
// no changes). Each step may be direct or an indirect reference that resolves. Any missing,
// wrong or unresolvable entry reads as false; never fails or throws. Only reads the document.
bool certified_no_changes(QPDF& pdf);

// ---- what the page asks for ----

// x1 y1 x2 y2 in PDF points of a page's default user space.
using Box = std::array<double, 4>;

// One picture of a visible signature: zlib-compressed 8-bit samples, embedded as they come.
struct ImageIn {
    std::string name;  // resource name; ASCII letters and digits only
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string rgb;                   // standard base64 of the RGB samples
    std::optional<std::string> alpha;  // standard base64 of the gray transparency samples
};

// The look of a visible signature as the page composes it.
struct Appearance {
    Box bbox{};
    std::string content;  // page-description operators, UTF-8 text of WinAnsi characters
    std::vector<ImageIn> images;
};

// What to sign and how it looks. Coordinates are used as given: no rotation, crop box or user
// unit is applied to them.
struct Request {
    std::optional<std::string> field;   // full name of an existing signature field
    std::optional<std::uint32_t> page;  // page of a new visible field, from 1
    std::optional<Box> rect;            // rectangle of a new visible field
    std::optional<Box> at;              // box the appearance is drawn into
    std::optional<Appearance> appearance;
    std::string reason, location, contact;
};

// Records from the page's JSON: an object (unknown keys ignored, every key optional except
// where said) or an array read positionally. Fail with the reason the value does not read.
tavo::Result<Request> request_from_json(const nlohmann::ordered_json& j);
tavo::Result<Appearance> appearance_from_json(const nlohmann::ordered_json& j);
// One value of such a record: under `key` of an object, at `index` of an array; null when it
// is missing or null.
const nlohmann::ordered_json* member(const nlohmann::ordered_json& j, std::size_t index,
                                     const char* key);

// ---- form fields ----

// One terminal form field.
struct Field {
    std::optional<QPDFObjectHandle> value;  // /V, absent when missing or null
    std::string name;                       // partial names from the top, joined with "."
    std::vector<QPDFObjGen> widgets;        // its widget annotations
    QPDFObjGen object;                      // the field dictionary
    bool is_signature = false;              // field type /Sig (inherited)
    bool has_lock = false;                  // has /Lock
    bool seed_values_required = false;      // /SV with a non-zero /Ff
};

// Field trees nest at most this deep; deeper fields are never found.
inline constexpr int kMaxFieldDepth = 32;
// A hostile file can make a field tree of shared or cyclic kids that explodes; the walk looks
// at no node twice and at most this many nodes in all.
inline constexpr std::size_t kMaxFieldNodes = 100000;

// The state of one walk of the field tree.
struct FieldWalk {
    std::set<QPDFObjGen> visited;
    std::size_t nodes = 0;
};

// The terminal fields of the document's form in document order; empty without a usable form
// (/Root, /AcroForm and /Fields of the right kinds). Never fails or throws.
std::vector<Field> fields(QPDF& doc);

// Appends the terminal fields below one entry of a field array. Only indirect references to
// dictionaries are read; entries past kMaxFieldDepth, seen before, or past kMaxFieldNodes are
// skipped.
void walk(FieldWalk& state, QPDFObjectHandle entry, const std::string& parent_name,
          const std::optional<std::string>& parent_type, int depth, std::vector<Field>& out);

// A widget's /Rect (direct or indirect array; its numbers in order, other elements skipped):
// exactly four numbers give the rectangle normalised to lower-left, upper-right.
std::optional<Box> rect_of(QPDF& doc, QPDFObjectHandle widget);

// Adds the field to the form's /Fields, creating /AcroForm when the catalog has none. Reads
// the catalog from the loaded document; changes land in the update's copies. Fails with a
// lower-case description when the form is not a dictionary.
tavo::Status add_to_form(append::Update& update, QPDF& doc, append::Ref catalog, append::Ref field);

// Adds the widget to the page's /Annots: appended to the referenced array when /Annots is a
// reference, else /Annots becomes a direct array of its old elements and the widget. Fails
// when the page is not a dictionary.
tavo::Status add_to_page(append::Update& update, append::Ref page, append::Ref widget);

// Sets /SigFlags 3 in the form (made with empty /Fields when missing).
tavo::Status set_sig_flags(append::Update& update, QPDF& doc, append::Ref catalog);

// ---- the appearance ----

// The box of an existing field's rectangle that the drawing fills: `bbox` scaled by one factor
// to fit and centred.
Box fit_box(const Box& bbox, const Box& rect);
// The same on a page turned by `rotate`: fitted as the page is shown, answered in the page's
// default user space (the box appearance_stream takes).
Box fit_turned(const Box& bbox, const Box& rect, int rotate);

// Draws the appearance into the update: its pictures (with soft masks), the inner form `FRM`
// holding the page's operators, and the outer form of the widget's size that places `FRM`
// into `box`. `rotate` is the page's rotation (0, 90, 180 or 270): on a rotated page the outer
// form turns the drawing back, so it stands upright as the page is shown. Answers the outer
// form. Fails with "the signature's image is not usable" for a picture that does not read,
// and with kDrawingNotLatin or kDrawingUnsafe for operators that cannot be written.
tavo::Result<append::Ref> appearance_stream(append::Update& update, const Appearance& appearance,
                                            const Box& rect, const Box& box, int rotate = 0);

inline constexpr const char* kImageUnusable = "the signature's image is not usable";
inline constexpr const char* kDrawingNotLatin =
    "The signature's drawing holds a character that a PDF's standard fonts cannot show.";
inline constexpr const char* kDrawingUnsafe =
    "The signature's drawing holds bytes that cannot be written into a PDF.";

// The operators as WinAnsi bytes: every code point up to U+00FF as one byte. Fails with
// kDrawingNotLatin for any other character and kDrawingUnsafe for a control byte (other than
// TAB, LF and CR), DEL, or the word "endstream".
tavo::Result<std::string> drawing_bytes(std::string_view content);

// Standard base64 (RFC 4648 alphabet, "=" padding); decoding takes only the canonical text.
std::string base64_encode(std::span<const std::uint8_t> bytes);
std::optional<tavo::Bytes> base64_decode(std::string_view text);

// ---- signing ----

// The byte-range placeholder, widened with blanks before its "]" when it is filled.
inline constexpr std::string_view kByteRangePlaceholder = "[0 9999999999 9999999999 9999999999]";
inline constexpr long long kPlaceholderNumber = 9999999999LL;
// Room for the DER signature: the chain's length rounded up to a multiple of kRoomStep, plus
// kRoomExtra, at least kMinRoom.
inline constexpr std::size_t kRoomStep = 1024;
inline constexpr std::size_t kRoomExtra = 4096;
inline constexpr std::size_t kMinRoom = 8192;
inline constexpr long long kNewWidgetFlags = 132;     // print, locked
inline constexpr long long kExistingWidgetFlags = 4;  // print
inline constexpr long long kSigFlags = 3;             // signatures exist, append only

// The bytes of DER room a chain of this many bytes gets.
std::size_t room_for(std::size_t chain_bytes);

// Signs `pdf`, answering the whole signed file. `now` is the signing time in Unix seconds and
// `producer` the program's producer text. Fails with the sentences of the signer (capitalised
// for what a user can cause, lower case for an inner inconsistency); never answers a partial
// file. A document certified with no changes allowed is refused, whether its latest catalog
// says so or the certifying signature of an earlier revision (as the checker's facts read it).
tavo::Result<tavo::Bytes> sign(std::span<const std::uint8_t> pdf, const Request& request,
                               const certs::Signer& signer, std::int64_t now,
                               const std::string& producer);

// The same, answering what was written after the input (`update`, with the offsets of the
// signature's parts), for callers that write the file as two pieces and never hold it twice.
tavo::Result<append::Written> sign_update(std::span<const std::uint8_t> pdf, const Request& request,
                                          const certs::Signer& signer, std::int64_t now,
                                          const std::string& producer);

}  // namespace tavoombra::signing::pades
