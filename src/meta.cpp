/*
 * Builds the bytes that, appended to a PDF, give it a new Info dictionary and XMP packet.
 * stamp_for_save calls stamped, which turns exceptions into failures around stamp, where the work
 * is done. stamp loads the input, leaves early for documents it must not touch, prepares both
 * pieces of metadata from one time, writes them as an update and reads the joined result back
 * before returning it. The Readers functions are optional: each is tested before it is called.
 */
#ifndef POINTERHOLDER_TRANSITION
#define POINTERHOLDER_TRANSITION 4  // qpdf's newer smart-pointer API only
#endif
#include "meta.hpp"

#include <algorithm>
#include <ctime>
#include <exception>
#include <iostream>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <vector>

#include "tavo-container/meta.hpp"
#include "tavo/utf8.hpp"

namespace tavoombra::meta {

namespace {

// Keeps a failure message, which may carry line breaks from a library, on the single line that
// stamp_for_save prints.
std::string one_line(std::string text) {
    for (char& c : text) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    return text;
}

// The present Info dictionary: resolved through the trailer, else an empty one.
QPDFObjectHandle present_info(QPDFObjectHandle trailer) {
    QPDFObjectHandle info = trailer.getKey("/Info");
    if (info.isDictionary()) return info;
    // Starting from an empty dictionary, the new Info ends up with Producer and ModDate alone.
    return QPDFObjectHandle::newDictionary();
}

struct PresentXmp {
    std::optional<append::Ref> object;  // the /Metadata stream's number, reused for the new one
    std::optional<std::string> text;
};

// The two fields are filled separately: a stream whose bytes are not valid UTF-8 gives `object`
// without `text`, so stamp builds a fresh packet but still writes it under the old number.
PresentXmp present_xmp(QPDFObjectHandle catalog) {
    PresentXmp out;
    if (!catalog.isDictionary()) return out;
    QPDFObjectHandle m = catalog.getKey("/Metadata");
    // Only a stream's number is taken over: writing the packet over any other object (the
    // catalog itself, a page) would destroy it.
    if (!m.isIndirect() || !m.isStream()) return out;
    out.object = append::Ref{m.getObjectID(), m.getGeneration()};
    std::shared_ptr<Buffer> data;
    try {
        data = m.getStreamData(qpdf_dl_generalized);
    } catch (const std::exception&) {
        // A stream that cannot be decoded is taken as stored; the UTF-8 check below then decides
        // whether it can serve as text. An exception from this second read leaves the function and
        // is caught in stamped.
        data = m.getRawStreamData();
    }
    std::string s(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    if (tavo::utf8::valid(s)) out.text = std::move(s);
    return out;
}

bool is_catalog(QPDFObjectHandle root) {
    if (!root.isDictionary()) return false;
    QPDFObjectHandle type = root.getKey("/Type");
    // A missing /Type reads as null and is accepted; a /Type that names something else is not.
    return type.isNull() || (type.isName() && type.getName() == "/Catalog");
}

Outcome stamp(std::span<const std::uint8_t> bytes, const Identity& who, std::int64_t now,
              const Readers& readers) {
    const std::string time = w3cdtf(now);
    bool locked = false;
    auto doc = append::load(bytes, &locked);
    // A failed load is a skip when it set `locked` and a failure otherwise. A file that loads but
    // still has /Encrypt is skipped just below.
    if (!doc) return locked ? Outcome(Skipped{}) : Outcome(doc.failure());
    QPDFObjectHandle trailer = (*doc)->getTrailer();
    if (trailer.hasKey("/Encrypt")) return Skipped{};
    if (readers.certified_no_changes && readers.certified_no_changes(**doc)) return Skipped{};
    // Derived from the same `time` as the XMP dates, so Info and XMP agree to the second.
    auto date = tavo_container::meta::pdf_date(time);
    if (!date) return tavo::fail(time + " is not a W3CDTF time");
    QPDFObjectHandle root = trailer.getKey("/Root");
    if (!root.isIndirect()) return tavo::fail("the file has no document catalog");

    QPDFObjectHandle info = present_info(trailer);
    PresentXmp xmp = present_xmp(root);
    std::optional<std::string> packet;
    // Editing comes first because it keeps whatever else the file's packet says. A fresh packet
    // carries over only the creator, title, author and creation date found in Info.
    if (xmp.text) packet = edit_in_place(*xmp.text, who, time);
    if (!packet) {
        packet = tavo_container::meta::xmp_packet({
            who.producer,
            time,
            info_text(info, "Creator", readers),
            info_text(info, "Title", readers),
            info_text(info, "Author", readers),
            who.saver,
            old_info_date(info, readers),
        });
    }

    auto new_info = append::from_qpdf(info);
    if (!new_info) return new_info.failure();
    // `entries` points into `new_info`, so both values must be set before `new_info` is moved into
    // the update.
    append::Dict* entries = new_info->as<append::Dict>();
    if (!entries) return tavo::fail("the Info dictionary could not be copied");
    entries->set("Producer", text(who.producer));
    entries->set("ModDate", text(*date));

    auto update = append::Update::start(bytes, **doc);
    if (!update) return update.failure();
    append::Ref info_ref = update->add(std::move(*new_info));
    update->set_trailer("Info", append::Object::ref(info_ref));

    append::Dict stream_dict;
    stream_dict.set("Type", append::Object::name("Metadata"));
    stream_dict.set("Subtype", append::Object::name("XML"));
    append::Object stream =
        append::Object::stream(std::move(stream_dict), tavo::Bytes(packet->begin(), packet->end()));
    // Under the old number the catalog's /Metadata reference still holds and the catalog can stay
    // as it is. A stream with a new number needs a copy of the catalog that points at it.
    if (xmp.object) {
        update->set(*xmp.object, std::move(stream));
    } else {
        append::Ref meta_ref = update->add(std::move(stream));
        auto catalog = update->copy(update->root());
        if (!catalog) return catalog.failure();
        append::Dict* d = (*catalog)->as<append::Dict>();
        if (!d) return tavo::fail("the document catalog is not a dictionary");
        d->set("Metadata", append::Object::ref(meta_ref));
    }

    auto written = update->write();
    if (!written) return written.failure();
    // The returned bytes are to follow the input directly, so an update made for another input
    // length is refused.
    if (written->input_size != bytes.size())
        return tavo::fail("the update did not keep the file's bytes");
    auto again = append::load_joined(bytes, written->update);
    if (!again) return again.failure();
    QPDFObjectHandle new_trailer = (*again)->getTrailer();
    QPDFObjectHandle pointed = new_trailer.getKey("/Info");
    // Generation counts as well as number: 12 0 and 12 1 are different objects.
    if (!pointed.isIndirect() || pointed.getObjectID() != info_ref.num ||
        pointed.getGeneration() != info_ref.gen) {
        return tavo::fail("the new Info is not the one the file points at");
    }
    if (!is_catalog(new_trailer.getKey("/Root"))) {
        return tavo::fail("the document catalog does not resolve after the update");
    }
    return std::move(written->update);
}

}  // namespace

std::string w3cdtf(std::int64_t seconds) { return w3cdtf_as_is(seconds < 0 ? 0 : seconds); }

std::string w3cdtf_as_is(std::int64_t seconds) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    // UTC, not local time, to match the Z in the format. tm_year counts from 1900 and tm_mon from
    // 0, hence the additions: 86400 gives 1970-01-02T00:00:00Z, and -1 gives 1969-12-31T23:59:59Z.
    gmtime_r(&t, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

// `key` comes without its slash. With no decode_text the string's raw bytes are returned, in
// whatever encoding the file used.
std::optional<std::string> info_text(QPDFObjectHandle info, std::string_view key,
                                     const Readers& readers) {
    if (!info.isDictionary()) return std::nullopt;
    QPDFObjectHandle v = info.getKey("/" + std::string(key));
    if (!v.isString()) return std::nullopt;
    std::string bytes = v.getStringValue();
    if (!readers.decode_text) return bytes;
    return readers.decode_text(bytes);
}

std::optional<std::string> old_info_date(QPDFObjectHandle info, const Readers& readers) {
    auto created = info_text(info, "CreationDate", readers);
    if (!created || !readers.parse_pdf_date) return std::nullopt;
    auto seconds = readers.parse_pdf_date(*created);
    if (!seconds) return std::nullopt;
    // Not w3cdtf, which would turn a creation date before 1970 into the epoch.
    return w3cdtf_as_is(*seconds);
}

append::Object text(std::string_view utf8) {
    bool ascii = true;
    for (unsigned char c : utf8) {
        // Control characters count as non-ASCII here, so even a line break sends the whole text to
        // the hexadecimal form. U+00E9 alone becomes the bytes FE FF 00 E9.
        if (c < 32 || c > 126) ascii = false;
    }
    if (ascii) return append::Object::literal(std::string(utf8));
    namespace u = tavo::utf8;
    return append::Object::hex("\xFE\xFF" + u::to_utf16be(u::decode(utf8, u::Replace::each_byte)));
}

Outcome stamped(std::span<const std::uint8_t> bytes, const Identity& who, std::int64_t now,
                const Readers& readers) {
    try {
        // qpdf reports many errors by throwing, and the Readers functions may throw too; here both
        // become an ordinary Failure.
        return stamp(bytes, who, now, readers);
    } catch (const std::exception& e) {
        return tavo::fail(e.what());
    }
}

std::optional<tavo::Bytes> stamp_for_save(std::span<const std::uint8_t> bytes, const Identity& who,
                                          std::int64_t now, const Readers& readers) {
    Outcome out = stamped(bytes, who, now, readers);
    if (auto* b = std::get_if<tavo::Bytes>(&out)) return std::move(*b);
    if (auto* f = std::get_if<tavo::Failure>(&out)) {
        std::cerr << "ombra: the save's Info and XMP were not written (" << one_line(f->text)
                  << "); saved as the window made it\n"
                  << std::flush;
    }
    return std::nullopt;
}

}  // namespace tavoombra::meta
