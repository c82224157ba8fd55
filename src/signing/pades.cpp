// Signing a PDF: refusals, the signature dictionary and its field, one incremental update, and
// the placeholders filled where the writer says it put them.
#include "signing/pades.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "signing/certs_info.hpp"
#include "signing/cms.hpp"
#include "signing/signing.hpp"
#include "signing/verify.hpp"
#include "utf8.hpp"

namespace tavoombra::signing::pades {

namespace {

using append::Dict;
using append::Object;
using append::Ref;

// This text and kNotWritten end in an open bracket: the caller appends the underlying reason and
// then ").", so neither is a whole sentence by itself.
constexpr const char* kCannotRead =
    "Ombra cannot read this file's structure well enough to sign it (";
constexpr const char* kEncrypted =
    "Ombra cannot sign an encrypted PDF in this release. Save an unencrypted copy with the "
    "program that made it, then sign that.";
constexpr const char* kCertified =
    "This PDF was certified by its author with no changes allowed, so it cannot be signed again.";
constexpr const char* kNoCatalog = "This PDF has no document catalog.";
constexpr const char* kNoPlace = "The signature field has no place on a page.";
constexpr const char* kNoRectangle = "The signature field has no rectangle.";
constexpr const char* kNotWritten = "The signature could not be written (";
constexpr const char* kNotIntact =
    "The signed file would not keep the original intact, so it was not written.";
constexpr const char* kByteRangeNotWritten =
    "the signature's byte range was not written as expected";
constexpr const char* kContentsNotWritten = "the signature's contents were not written as expected";
constexpr const char* kTooLarge = "the file is too large to sign";
constexpr const char* kNoRoom = "the signature is larger than the room left for it";
constexpr const char* kNotReadBack = "the signed file does not read back as it was written";
constexpr const char* kNewFieldName = "Signature";

// Labels of the two values whose place in the written file the appender reports.
constexpr const char* kByteRangeMark = "signature-byte-range";
// signature_dict attaches both marks, and fill and reads_back look the written offsets up under
// the same text. A value written without its mark makes fill stop before it changes a byte.
constexpr const char* kContentsMark = "signature-contents";

// Indexed by one half-byte at a time in fill, so the order of the digits is what makes the hex
// right.
constexpr char kUpperHex[] = "0123456789ABCDEF";

std::string quoted(const std::string& name) { return "“" + name + "”"; }

// text_string picks the encoding, and its raw bytes go into the update as a literal, since the
// appender has its own object type and does not take qpdf handles.
Object text_object(std::string_view text) {
    return Object::literal(text_string(text).getStringValue());
}

Ref ref_of(QPDFObjGen og) { return Ref{og.getObj(), og.getGen()}; }

// Needs a non-empty chain, which sign_update checks before anything gets here. A certificate that
// cannot be read gives an empty name, and signing still goes on.
std::string signer_name(const certs::Signer& signer) {
    auto info = certs::cert_info(signer.chain.front());
    return info ? info->name : std::string();
}

// The total feeds room_for, because the space for the signature has to be chosen before the
// signature exists.
std::size_t chain_bytes(const certs::Signer& signer) {
    std::size_t total = 0;
    for (const auto& c : signer.chain) total += c.size();
    return total;
}

// On success `chosen` points into `all`, so that vector must stay alive and unchanged while the
// pointer is used; on failure it is left as it was. Where several fields share a name, the first
// one decides the answer.
tavo::Status field_usable(const std::vector<Field>& all, const std::string& name,
                          const Field*& chosen) {
    auto it = std::find_if(all.begin(), all.end(), [&](const Field& f) { return f.name == name; });
    if (it == all.end()) return tavo::fail("There is no field named " + quoted(name) + ".");
    if (!it->is_signature) return tavo::fail(quoted(name) + " is not a signature field.");
    if (it->value) return tavo::fail(quoted(name) + " is signed already.");
    if (it->has_lock)
        return tavo::fail(quoted(name) +
                          " asks for other fields to be locked when it is signed, which Ombra "
                          "cannot do yet.");
    if (it->seed_values_required)
        return tavo::fail(quoted(name) + " requires signing settings Ombra does not offer yet.");
    chosen = &*it;
    return {};
}

Dict signature_dict(const Request& request, const std::string& name, std::size_t room,
                    std::int64_t now, const std::string& producer) {
    Dict d;
    d.set("Type", Object::name("Sig"));
    d.set("Filter", Object::name("Adobe.PPKLite"));
    d.set("SubFilter", Object::name("ETSI.CAdES.detached"));
    d.set("M", Object::literal(pdf_date(now)));
    d.set("Name", text_object(name));
    // Has to come out exactly as kByteRangePlaceholder, which fill compares character by
    // character. The ten-digit numbers reserve the width for the real offsets.
    append::Array range = {Object::integer(0), Object::integer(kPlaceholderNumber),
                           Object::integer(kPlaceholderNumber),
                           Object::integer(kPlaceholderNumber)};
    d.set("ByteRange", std::move(Object::array(std::move(range)).mark(kByteRangeMark)));
    // `room` zero bytes come out as 2 * room hex digits between angle brackets: a room of 8192
    // takes 16386 characters in the file.
    d.set("Contents", std::move(Object::hex(std::string(room, '\0')).mark(kContentsMark)));
    Dict app;
    app.set("Name", text_object(producer));
    Dict build;
    build.set("App", Object::dict(std::move(app)));
    d.set("Prop_Build", Object::dict(std::move(build)));
    const std::pair<const char*, const std::string*> optional[] = {
        {"Reason", &request.reason},
        {"Location", &request.location},
        {"ContactInfo", &request.contact}};
    // A value that is empty or all blanks leaves its key out rather than writing an empty string.
    for (auto [key, value] : optional) {
        std::string_view trimmed = utf8::trim(*value);
        if (!trimmed.empty()) d.set(key, text_object(trimmed));
    }
    return d;
}

// A rectangle may name any two opposite corners: {300, 200, 100, 50} becomes {100, 50, 300, 200}.
Box normalised(const Box& r) {
    return {std::min(r[0], r[2]), std::min(r[1], r[3]), std::max(r[0], r[2]), std::max(r[1], r[3])};
}

// getAttribute also finds a /Rotate inherited from the page tree; false keeps it from copying the
// inherited value into the page. A value of 450 reads as 90, and a missing or non-integer one as
// 0.
int rotation_of(QPDFObjectHandle page) {
    QPDFObjectHandle r = QPDFPageObjectHelper(page).getAttribute("/Rotate", false);
    return r.isInteger() ? static_cast<int>(r.getIntValue() % 360) : 0;
}

// The page a widget sits on: its /P, else the first page listing it in /Annots.
std::optional<QPDFObjectHandle> page_of(QPDF& doc, QPDFObjectHandle widget) {
    QPDFObjectHandle p = widget.getKey("/P");
    if (p.isIndirect() && p.isDictionary()) return p;
    for (QPDFObjectHandle page : doc.getAllPages()) {
        QPDFObjectHandle annots = page.getKey("/Annots");
        if (!annots.isArray()) continue;
        for (auto& a : annots.aitems())
            if (a.isIndirect() && a.getObjGen() == widget.getObjGen()) return page;
    }
    return std::nullopt;
}

// Sets just the normal appearance, pointing at the outer form that appearance_stream returned.
Object ap_dict(Ref form) {
    Dict d;
    d.set("N", Object::ref(form));
    return Object::dict(std::move(d));
}

// What the two ways of placing a signature share during one signed_update call. The first three
// members are references to that call's objects, so a Context must not outlive it. `signature` is
// already in the update when this is built, so a field can point to it.
struct Context {
    QPDF& doc;
    append::Update& update;
    const Request& request;
    Ref catalog;
    Ref signature;
};

// Counting starts after the number of signature fields, then skips names in use. With Signature1
// and Signature3 present, n starts at 3, is taken, and the answer is Signature4. Fields of other
// types are compared too, since a text field may hold the name.
std::string next_field_name(const std::vector<Field>& all) {
    std::size_t n =
        1 + std::count_if(all.begin(), all.end(), [](const Field& f) { return f.is_signature; });
    auto taken = [&all](const std::string& name) {
        return std::any_of(all.begin(), all.end(), [&](const Field& f) { return f.name == name; });
    };
    while (taken(kNewFieldName + std::to_string(n))) ++n;
    return kNewFieldName + std::to_string(n);
}

// A new field merged with its widget; answers the field.
tavo::Result<Ref> new_field(Context& c, const std::vector<Field>& all) {
    const Request& q = c.request;
    // All three parts are needed for a visible field. If one is missing, the field still gets
    // made, with an all-zero rectangle on page 1, and a requested page number is ignored.
    const bool visible = q.rect && q.page && q.appearance;
    const Box rect = visible ? normalised(*q.rect) : Box{0, 0, 0, 0};
    const std::uint32_t number = visible ? *q.page : 1;
    std::vector<QPDFObjectHandle> pages = c.doc.getAllPages();
    // Zero is refused before the subtraction below, where it would wrap around. A document without
    // pages fails here too, even for an invisible signature.
    if (number == 0 || number > pages.size())
        return tavo::fail("This PDF has no page " + std::to_string(number) + ".");
    QPDFObjectHandle page = pages[number - 1];

    Dict widget;
    widget.set("Type", Object::name("Annot"));
    widget.set("Subtype", Object::name("Widget"));
    widget.set("FT", Object::name("Sig"));
    widget.set("T", Object::literal(next_field_name(all)));
    widget.set("V", Object::ref(c.signature));
    widget.set("P", Object::ref(ref_of(page.getObjGen())));
    append::Array r;
    for (double v : rect) r.push_back(Object::real(v));
    widget.set("Rect", Object::array(std::move(r)));
    widget.set("F", Object::integer(kNewWidgetFlags));
    // An all-zero rectangle has no area to draw in, so an appearance sent without a page or
    // rectangle is skipped rather than refused.
    const bool drawn = std::any_of(rect.begin(), rect.end(), [](double v) { return v != 0; });
    if (q.appearance && drawn) {
        auto form = appearance_stream(c.update, *q.appearance, rect, q.at.value_or(rect),
                                      rotation_of(page));
        if (!form) return form.failure();
        widget.set("AP", ap_dict(*form));
    }
    // The widget is added first because the page's /Annots and the form's /Fields both need its
    // reference. The same reference goes back to the caller, which later checks that the field
    // names the signature.
    const Ref made = c.update.add(Object::dict(std::move(widget)));
    if (auto s = add_to_page(c.update, ref_of(page.getObjGen()), made); !s) return s.failure();
    if (auto s = add_to_form(c.update, c.doc, c.catalog, made); !s) return s.failure();
    return made;
}

// Gives the update's own copy of an existing object for editing, so changes land in the appended
// part and the original bytes stay as they are. The pointer belongs to the update. `what` names
// the object in the failure text.
tavo::Result<Dict*> dict_in_update(append::Update& update, Ref ref, const char* what) {
    auto copy = update.copy(ref);
    if (!copy) return copy.failure();
    auto* d = (*copy)->as<Dict>();
    if (!d) return tavo::fail(std::string("the document's ") + what + " is not a dictionary");
    return d;
}

// An existing empty field gets the signature and, when asked, the look; answers the field.
tavo::Result<Ref> fill_field(Context& c, const Field& field) {
    const Ref ref = ref_of(field.object);
    auto dict = dict_in_update(c.update, ref, "signature field");
    if (!dict) return dict.failure();
    (*dict)->set("V", Object::ref(c.signature));
    // Checked before the appearance, so a field without a widget is refused even when no look was
    // asked for.
    if (field.widgets.empty()) return tavo::fail(kNoPlace);
    // Without a look, the field receives its /V and keeps whatever appearance and flags it had.
    if (!c.request.appearance) return ref;
    const Appearance& look = *c.request.appearance;
    QPDFObjectHandle widget = c.doc.getObject(field.widgets.front());
    auto rect = rect_of(c.doc, widget);
    if (!rect) return tavo::fail(kNoRectangle);
    auto page = page_of(c.doc, widget);
    // A widget whose page cannot be found is drawn as if the page were not turned.
    const int rotate = page ? rotation_of(*page) : 0;
    // A box given in the request wins; otherwise the drawing is scaled and centred in the field's
    // own rectangle, allowing for the page's rotation.
    const Box box = c.request.at ? *c.request.at : fit_turned(look.bbox, *rect, rotate);
    auto form = appearance_stream(c.update, look, *rect, box, rotate);
    if (!form) return form.failure();
    // The look goes to the first widget, whose rectangle was measured above. It may be the same
    // object as the field, in which case this asks for the reference that received /V.
    auto w = dict_in_update(c.update, ref_of(field.widgets.front()), "signature widget");
    if (!w) return w.failure();
    (*w)->set("AP", ap_dict(*form));
    (*w)->set("F", Object::integer(kExistingWidgetFlags));
    return ref;
}

// Spans count from the start of the whole file, while w.update starts at input_size: with an input
// of 1000 bytes, a span at 1200 is index 200 of the update. The bounds are tested before the
// subtractions, which would wrap on unsigned values, and before memcmp reads anything. fill relies
// on this check for its own writes.
bool span_holds(const append::Written& w, const append::Span& s, std::string_view text) {
    if (s.begin < w.input_size || s.end < s.begin || s.end - s.begin != text.size() ||
        s.end > w.size())
        return false;
    return std::memcmp(w.update.data() + (s.begin - w.input_size), text.data(), text.size()) == 0;
}

// P-384 keys get SHA-384 and the other kinds SHA-256. fill takes the digest with this choice and
// hands cms the finished digest, not the data.
const EVP_MD* digest_for(certs::Key::Kind kind) {
    return kind == certs::Key::Kind::p384 ? EVP_sha384() : EVP_sha256();
}

// Hashes the parts in order as one continuous stream, so the pieces around the signature need not
// be copied together. After a failed step `ok` skips the remaining calls, including those that
// would use a null context.
tavo::Result<tavo::Bytes> digest_of(std::initializer_list<std::span<const std::uint8_t>> parts,
                                    const EVP_MD* md) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    bool ok = ctx && EVP_DigestInit_ex(ctx.get(), md, nullptr) == 1;
    for (auto p : parts) ok = ok && EVP_DigestUpdate(ctx.get(), p.data(), p.size()) == 1;
    ok = ok && EVP_DigestFinal_ex(ctx.get(), out, &n) == 1;
    if (!ok) return tavo::fail("the signed bytes could not be hashed");
    return tavo::Bytes(out, out + n);
}

// Writes the byte range and the CMS signature into the places the writer reported.
tavo::Status fill(append::Written& w, std::span<const std::uint8_t> input,
                  const certs::Signer& signer, std::size_t room) {
    // Both places are checked before either is touched, so a mark that is missing or points
    // elsewhere fails with the update unchanged.
    auto range = w.marks.find(kByteRangeMark);
    if (range == w.marks.end() || !span_holds(w, range->second, kByteRangePlaceholder))
        return tavo::fail(kByteRangeNotWritten);
    auto contents = w.marks.find(kContentsMark);
    if (contents == w.marks.end() ||
        !span_holds(w, contents->second, "<" + std::string(2 * room, '0') + ">"))
        return tavo::fail(kContentsNotWritten);

    // The gap runs from the "<" at a to just past the ">", so both brackets stay outside the
    // signed bytes. With a = 1500, a room of 8192 and a file of 20000 bytes, b is 17886 and the
    // text is "[0 1500 17886 2114]".
    const std::size_t a = contents->second.begin, b = contents->second.end, n = w.size();
    std::string text =
        "[0 " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(n - b) + "]";
    // Tested before the padding length is worked out, as that subtraction would wrap for a longer
    // text.
    if (text.size() > kByteRangePlaceholder.size()) return tavo::fail(kTooLarge);
    // Blanks before the "]" keep the length at 36 characters: the 19 of the example above get 17
    // more. A change of length would shift the offsets just computed.
    text.insert(text.size() - 1, kByteRangePlaceholder.size() - text.size(), ' ');
    std::memcpy(w.update.data() + (range->second.begin - w.input_size), text.data(), text.size());

    // The byte range lies inside the signed bytes, so hashing starts after it has been written.
    // The three parts are the input, the update up to the "<", and the update after the ">".
    const std::span<const std::uint8_t> update(w.update);
    auto digest =
        digest_of({input, update.first(a - w.input_size), update.subspan(b - w.input_size)},
                  digest_for(signer.key.kind()));
    if (!digest) return digest.failure();
    auto der = cms(*digest, signer);
    if (!der) return der.failure();
    // A shorter signature is fine: the digits it does not reach stay "0", which keeps the file's
    // length and the byte range valid.
    if (der->size() > room) return tavo::fail(kNoRoom);
    // One past a, to keep the "<". These writes fall in the gap the digest leaves out, so they do
    // not disturb it. A byte 0x3A becomes the characters 3 and A.
    std::uint8_t* hex = w.update.data() + (a + 1 - w.input_size);
    for (std::size_t i = 0; i < der->size(); ++i) {
        hex[2 * i] = static_cast<std::uint8_t>(kUpperHex[(*der)[i] >> 4]);
        hex[2 * i + 1] = static_cast<std::uint8_t>(kUpperHex[(*der)[i] & 15]);
    }
    return {};
}

// The signed file, read again: the signature's /ByteRange and /Contents as filled, and the
// field's /V naming the signature.
tavo::Status reads_back(const append::Written& w, std::span<const std::uint8_t> input,
                        Ref signature, Ref field) {
    // Parses input and update together as a reader would, so damage to the cross-references or the
    // patched values shows up before the file is handed out. It checks structure and does not
    // verify the signature cryptographically.
    auto doc = append::load_joined(input, w.update);
    if (!doc) return tavo::fail(kNotReadBack);
    try {
        const auto& contents = w.marks.at(kContentsMark);
        QPDFObjectHandle sig = (*doc)->getObject(signature.num, signature.gen);
        QPDFObjectHandle range = sig.getKey("/ByteRange");
        const long long expected[] = {0, static_cast<long long>(contents.begin),
                                      static_cast<long long>(contents.end),
                                      static_cast<long long>(w.size() - contents.end)};
        if (!range.isArray() || range.getArrayNItems() != 4) return tavo::fail(kNotReadBack);
        for (int i = 0; i < 4; ++i) {
            QPDFObjectHandle item = range.getArrayItem(i);
            if (!item.isInteger() || item.getIntValue() != expected[i])
                return tavo::fail(kNotReadBack);
        }
        QPDFObjectHandle value = sig.getKey("/Contents");
        // Two characters are the brackets and each byte takes two digits: (17886 - 1500 - 2) / 2 =
        // 8192.
        const std::size_t room = (contents.end - contents.begin - 2) / 2;
        // The length must equal the whole room, padding included, and a string of nothing but zero
        // bytes means the placeholder was never filled.
        if (!value.isString() || value.getStringValue().size() != room ||
            value.getStringValue().find_first_not_of('\0') == std::string::npos)
            return tavo::fail(kNotReadBack);
        QPDFObjectHandle v = (*doc)->getObject(field.num, field.gen).getKey("/V");
        if (!v.isIndirect() || v.getObjGen() != QPDFObjGen(signature.num, signature.gen))
            return tavo::fail(kNotReadBack);
    } catch (const std::exception&) {
        return tavo::fail(kNotReadBack);
    }
    return {};
}

// Certified with no changes allowed, by the latest catalog or by the certifying signature of
// whichever revision made it: an update that dropped /Perms since does not lift it.
bool no_changes_allowed(QPDF& doc, std::span<const std::uint8_t> pdf) {
    // The latest catalog is asked first; the checker's walk through the file runs when that does
    // not already settle the answer.
    if (certified_no_changes(doc)) return true;
    const auto found = verify::facts(pdf);
    return found && found->certification == 1;
}

// Runs in a fixed order: refusals, then the new objects, then writing, then filling. The offsets
// needed for the byte range exist after write, so no object can be added from that point on. Any
// failure returns before `written` does, so a half-filled update does not reach the caller.
tavo::Result<append::Written> signed_update(QPDF& doc, std::span<const std::uint8_t> pdf,
                                            const Request& request, const certs::Signer& signer,
                                            std::int64_t now, const std::string& producer) {
    QPDFObjectHandle trailer = doc.getTrailer();
    if (trailer.hasKey("/Encrypt")) return tavo::fail(kEncrypted);
    if (no_changes_allowed(doc, pdf)) return tavo::fail(kCertified);
    QPDFObjectHandle root = trailer.getKey("/Root");
    // The update addresses the catalog by object number, which a direct /Root does not have.
    if (!root.isIndirect()) return tavo::fail(kNoCatalog);
    // Kept for the whole function because `chosen` points into it.
    const std::vector<Field> all = fields(doc);
    const std::string name = signer_name(signer);
    auto update = append::Update::start(pdf, doc);
    if (!update) return update.failure();

    const Field* chosen = nullptr;
    if (request.field) {
        if (auto s = field_usable(all, *request.field, chosen); !s) return s.failure();
    }
    // Fixed here and passed again to fill, which expects exactly this many placeholder bytes.
    const std::size_t room = room_for(chain_bytes(signer));
    // Added before the field, whose /V needs its reference.
    const Ref signature =
        update->add(Object::dict(signature_dict(request, name, room, now, producer)));
    Context c{doc, *update, request, ref_of(root.getObjGen()), signature};
    auto field = chosen ? fill_field(c, *chosen) : new_field(c, all);
    if (!field) return field.failure();
    if (auto s = set_sig_flags(*update, doc, c.catalog); !s) return s.failure();

    auto written = update->write();
    if (!written) return tavo::fail(kNotWritten + written.error() + ").");
    // The spans are offsets into input plus update, so they hold only if the writer counted the
    // same input length as the bytes that will be joined.
    if (written->input_size != pdf.size()) return tavo::fail(kNotIntact);
    if (auto s = fill(*written, pdf, signer, room); !s) return s.failure();
    if (auto s = reads_back(*written, pdf, signature, *field); !s) return s.failure();
    return written;
}

}  // namespace

// A chain of 3000 bytes rounds up to 3072, plus 4096 gives 7168, and the minimum raises that to
// 8192. A chain of 5000 rounds to 5120 and gets 9216.
std::size_t room_for(std::size_t chain) {
    const std::size_t rounded = (chain + kRoomStep - 1) / kRoomStep * kRoomStep;
    return std::max(rounded + kRoomExtra, kMinRoom);
}

tavo::Result<append::Written> sign_update(std::span<const std::uint8_t> pdf, const Request& request,
                                          const certs::Signer& signer, std::int64_t now,
                                          const std::string& producer) {
    // Comes first because signer_name reads the front of the chain without checking.
    if (signer.chain.empty()) return tavo::fail("the identity has no certificate");
    auto doc = append::load(pdf);
    if (!doc) return tavo::fail(kCannotRead + doc.error() + ").");
    // qpdf reports damaged structure by throwing, and much of the work below reads the document
    // through it. Standard exceptions become an ordinary failure here, carrying their own text.
    try {
        return signed_update(**doc, pdf, request, signer, now, producer);
    } catch (const std::exception& e) {
        return tavo::fail(e.what());
    }
}

// Joins input and update into one new buffer, so the original bytes are held twice for a while;
// sign_update avoids that for large files.
tavo::Result<tavo::Bytes> sign(std::span<const std::uint8_t> pdf, const Request& request,
                               const certs::Signer& signer, std::int64_t now,
                               const std::string& producer) {
    auto written = sign_update(pdf, request, signer, now, producer);
    if (!written) return written.failure();
    return written->joined(pdf);
}

}  // namespace tavoombra::signing::pades
