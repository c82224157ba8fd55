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

using tavo_container::meta::kPdfNamespace;
using tavo_container::meta::kTavoNamespace;
using tavo_container::meta::kXmpNamespace;

constexpr std::string_view kDescription = "<rdf:Description";
constexpr std::string_view kDescriptionEnd = "</rdf:Description>";
constexpr std::string_view kSavedBy = "<tavo:lastSavedBy";
constexpr std::string_view kSavedByEnd = "</tavo:lastSavedBy>";

bool blank(std::string_view s) {
    for (char c : s) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return false;
    }
    return true;
}

bool xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string attribute_escape(std::string_view value) {
    std::string out;
    for (char c : esc(value)) {
        if (c == '"') {
            out += "&quot;";
        } else if (c == '\'') {
            out += "&apos;";
        } else {
            out += c;
        }
    }
    return out;
}

std::size_t skip_space(std::string_view s, std::size_t at) {
    while (at < s.size() && xml_space(s[at])) ++at;
    return at;
}

// Whether `at` lies inside a start tag (where attributes stand), not in an element's text.
bool in_start_tag(std::string_view s, std::size_t at) {
    std::size_t open = s.find_last_of("<>", at);
    return open != std::string_view::npos && s[open] == '<' && open + 1 < s.size() &&
           s[open + 1] != '/' && s[open + 1] != '!' && s[open + 1] != '?';
}

// The prefixes the packet binds to a namespace (xmlns:p="ns" or with single quotes).
std::vector<std::string> bound_prefixes(std::string_view s, std::string_view ns) {
    constexpr std::string_view kXmlns = "xmlns:";
    std::vector<std::string> out;
    for (std::size_t at = s.find(kXmlns); at != std::string_view::npos;
         at = s.find(kXmlns, at + 1)) {
        if (at == 0 || !xml_space(s[at - 1]) || !in_start_tag(s, at)) continue;
        std::size_t name = at + kXmlns.size();
        std::size_t i = name;
        while (i < s.size() && s[i] != '=' && !xml_space(s[i])) ++i;
        std::string_view prefix = s.substr(name, i - name);
        i = skip_space(s, i);
        if (i >= s.size() || s[i] != '=') continue;
        i = skip_space(s, i + 1);
        if (i >= s.size() || (s[i] != '"' && s[i] != '\'')) continue;
        std::size_t close = s.find(s[i], i + 1);
        if (close == std::string_view::npos) continue;
        if (!prefix.empty() && s.substr(i + 1, close - i - 1) == ns) out.emplace_back(prefix);
    }
    return out;
}

// The names a property goes by in the packet: the name as given, and its local part under
// every other prefix the packet binds to the property's namespace (xap: for xmp:, say).
std::vector<std::string> spellings(std::string_view s, std::string_view name, std::string_view ns) {
    std::size_t colon = name.find(':');
    std::string_view prefix = name.substr(0, colon);
    std::string_view local = colon == std::string_view::npos ? name : name.substr(colon + 1);
    std::vector<std::string> out{std::string(name)};
    for (const auto& p : bound_prefixes(s, ns)) {
        if (p == prefix) continue;
        std::string other = p + ":" + std::string(local);
        if (std::find(out.begin(), out.end(), other) == out.end()) out.push_back(other);
    }
    return out;
}

// One place where a property stands: an element, whose content is its value, or an attribute,
// whose quoted text is. `begin`/`end` span all of it (an attribute with the blank before it).
struct Occurrence {
    std::size_t begin = 0, end = 0;
    std::size_t value = 0, value_end = 0;
    bool attribute = false;
    bool empty_element = false;  // <name/>: the value goes in place of "/>"
    std::string name;
};

// Every occurrence of the property under one name, or nothing when one of them is not closed.
std::optional<std::vector<Occurrence>> occurrences(std::string_view s, const std::string& name) {
    std::vector<Occurrence> out;
    const std::string open = "<" + name;
    const std::string close = "</" + name;
    for (std::size_t at = s.find(open); at != std::string_view::npos; at = s.find(open, at + 1)) {
        std::size_t after = at + open.size();
        if (after >= s.size()) return std::nullopt;
        if (s[after] != '>' && s[after] != '/' && !xml_space(s[after])) continue;  // a longer name
        std::size_t gt = s.find('>', after);
        if (gt == std::string_view::npos) return std::nullopt;
        Occurrence o{at, gt + 1, gt + 1, gt + 1, false, s[gt - 1] == '/', name};
        if (!o.empty_element) {
            std::size_t end = s.find(close, o.value);
            while (end != std::string_view::npos) {
                std::size_t i = skip_space(s, end + close.size());
                if (i < s.size() && s[i] == '>') {
                    o.value_end = end;
                    o.end = i + 1;
                    break;
                }
                end = s.find(close, end + 1);
            }
            if (end == std::string_view::npos) return std::nullopt;
        }
        out.push_back(std::move(o));
    }
    for (std::size_t at = s.find(name); at != std::string_view::npos; at = s.find(name, at + 1)) {
        if (at == 0 || !xml_space(s[at - 1]) || !in_start_tag(s, at)) continue;
        std::size_t i = skip_space(s, at + name.size());
        if (i >= s.size() || s[i] != '=') continue;
        i = skip_space(s, i + 1);
        if (i >= s.size() || (s[i] != '"' && s[i] != '\'')) continue;
        std::size_t quote = s.find(s[i], i + 1);
        if (quote == std::string_view::npos) return std::nullopt;
        out.push_back(Occurrence{at - 1, quote + 1, i + 1, quote, true, false, name});
    }
    return out;
}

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
    return QPDFObjectHandle::newDictionary();
}

struct PresentXmp {
    std::optional<append::Ref> object;  // the /Metadata stream's number, reused for the new one
    std::optional<std::string> text;
};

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
        data = m.getRawStreamData();
    }
    std::string s(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    if (tavo::utf8::valid(s)) out.text = std::move(s);
    return out;
}

bool is_catalog(QPDFObjectHandle root) {
    if (!root.isDictionary()) return false;
    QPDFObjectHandle type = root.getKey("/Type");
    return type.isNull() || (type.isName() && type.getName() == "/Catalog");
}

Outcome stamp(std::span<const std::uint8_t> bytes, const Identity& who, std::int64_t now,
              const Readers& readers) {
    const std::string time = w3cdtf(now);
    bool locked = false;
    auto doc = append::load(bytes, &locked);
    if (!doc) return locked ? Outcome(Skipped{}) : Outcome(doc.failure());
    QPDFObjectHandle trailer = (*doc)->getTrailer();
    if (trailer.hasKey("/Encrypt")) return Skipped{};
    if (readers.certified_no_changes && readers.certified_no_changes(**doc)) return Skipped{};
    auto date = tavo_container::meta::pdf_date(time);
    if (!date) return tavo::fail(time + " is not a W3CDTF time");
    QPDFObjectHandle root = trailer.getKey("/Root");
    if (!root.isIndirect()) return tavo::fail("the file has no document catalog");

    QPDFObjectHandle info = present_info(trailer);
    PresentXmp xmp = present_xmp(root);
    std::optional<std::string> packet;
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
    if (written->input_size != bytes.size())
        return tavo::fail("the update did not keep the file's bytes");
    auto again = append::load_joined(bytes, written->update);
    if (!again) return again.failure();
    QPDFObjectHandle new_trailer = (*again)->getTrailer();
    QPDFObjectHandle pointed = new_trailer.getKey("/Info");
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
    gmtime_r(&t, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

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
    return w3cdtf_as_is(*seconds);
}

append::Object text(std::string_view utf8) {
    bool ascii = true;
    for (unsigned char c : utf8) {
        if (c < 32 || c > 126) ascii = false;
    }
    if (ascii) return append::Object::literal(std::string(utf8));
    namespace u = tavo::utf8;
    return append::Object::hex("\xFE\xFF" + u::to_utf16be(u::decode(utf8, u::Replace::each_byte)));
}

std::string esc(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '&') {
            out += "&amp;";
        } else if (c == '<') {
            out += "&lt;";
        } else if (c == '>') {
            out += "&gt;";
        } else {
            out += c;
        }
    }
    return out;
}

std::optional<std::string> set_prop(std::string_view packet, std::string_view name,
                                    std::string_view ns, std::string_view value) {
    std::vector<Occurrence> found;
    for (const auto& spelling : spellings(packet, name, ns)) {
        auto more = occurrences(packet, spelling);
        if (!more) return std::nullopt;
        found.insert(found.end(), more->begin(), more->end());
    }
    std::sort(found.begin(), found.end(),
              [](const Occurrence& a, const Occurrence& b) { return a.begin < b.begin; });
    // What lies inside another occurrence (a name in an element's text) is not one of its own.
    std::vector<Occurrence> kept;
    for (auto& o : found)
        if (kept.empty() || o.begin >= kept.back().end) kept.push_back(std::move(o));

    std::string s(packet);
    if (kept.empty()) {
        std::size_t end = s.find(kDescriptionEnd);
        if (end == std::string::npos) return std::nullopt;
        std::string prefix(name.substr(0, name.find(':')));
        std::string element = "<" + std::string(name) + " xmlns:" + prefix + "=\"" +
                              std::string(ns) + "\">" + esc(value) + "</" + std::string(name) + ">";
        return s.insert(end, element);
    }
    // The first occurrence takes the value; any later one (an earlier writer's second copy)
    // goes, so the packet says it once. Edits run from the end to keep the offsets good.
    for (std::size_t k = kept.size(); k-- > 1;) s.erase(kept[k].begin, kept[k].end - kept[k].begin);
    const Occurrence& first = kept.front();
    if (first.attribute) {
        s.replace(first.value, first.value_end - first.value, attribute_escape(value));
    } else if (first.empty_element) {
        s.replace(first.end - 2, 2, ">" + esc(value) + "</" + first.name + ">");
    } else {
        s.replace(first.value, first.value_end - first.value, esc(value));
    }
    return s;
}

std::optional<std::string> edit_in_place(std::string_view packet, const Identity& who,
                                         std::string_view time) {
    if (packet.find(kDescription) == std::string_view::npos ||
        packet.find(kDescriptionEnd) == std::string_view::npos) {
        return std::nullopt;
    }
    auto s = set_prop(packet, "pdf:Producer", kPdfNamespace, who.producer);
    if (s) s = set_prop(*s, "xmp:ModifyDate", kXmpNamespace, time);
    if (s) s = set_prop(*s, "xmp:MetadataDate", kXmpNamespace, time);
    if (!s) return std::nullopt;
    for (std::size_t at = s->find(kSavedBy); at != std::string::npos; at = s->find(kSavedBy)) {
        std::size_t end = s->find(kSavedByEnd, at);
        if (end == std::string::npos) return std::nullopt;
        s->erase(at, end + kSavedByEnd.size() - at);
    }
    if (who.saver && !blank(*who.saver)) {
        std::string element = std::string(kSavedBy) + " xmlns:tavo=\"" +
                              std::string(kTavoNamespace) + "\">" + esc(*who.saver) +
                              std::string(kSavedByEnd);
        s->insert(s->find(kDescriptionEnd), element);
    }
    return s;
}

Outcome stamped(std::span<const std::uint8_t> bytes, const Identity& who, std::int64_t now,
                const Readers& readers) {
    try {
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
