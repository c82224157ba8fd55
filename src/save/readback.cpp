// Reading a file back before it is put in place: the bytes about to be written must open in
// other readers as well as the file they replace does, with the same pages.
#ifndef POINTERHOLDER_TRANSITION
#define POINTERHOLDER_TRANSITION 4  // qpdf's newer smart-pointer API only
#endif
#include <openssl/evp.h>

#include <array>
#include <exception>
#include <iostream>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFXRefEntry.hh>
#include <optional>
#include <set>
#include <vector>

#include "append/append.hpp"
#include "save/save.hpp"

namespace tavoombra::save {

namespace {

std::string one_line(std::string text) {
    for (char& c : text) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    return text;
}

// The pages of the tree under the catalog's /Pages, counted as viewers count them: a node with
// /Kids is a branch, any other dictionary a page. A node met twice (a loop, a page listed
// again) counts once, so a hostile tree ends.
tavo::Result<std::uint64_t> count_pages(QPDF& doc) {
    QPDFObjectHandle root = doc.getRoot();
    if (!root.isDictionary()) return tavo::fail("the file has no document catalog");
    std::vector<std::pair<QPDFObjectHandle, int>> todo{{root.getKey("/Pages"), 0}};
    std::set<QPDFObjGen> seen;
    std::uint64_t pages = 0;
    std::uint64_t nodes = 0;
    while (!todo.empty()) {
        auto [node, depth] = todo.back();
        todo.pop_back();
        if (++nodes > kMaxPageNodes) return tavo::fail("the page tree is larger than any file's");
        if (node.isIndirect() && !seen.insert(node.getObjGen()).second) continue;
        if (!node.isDictionary()) continue;
        QPDFObjectHandle kids = node.getKey("/Kids");
        if (!kids.isArray()) {
            ++pages;
            continue;
        }
        if (depth >= append::kMaxDepth) continue;
        for (int i = kids.getArrayNItems(); i-- > 0;) todo.emplace_back(kids.getArrayItem(i), depth + 1);
    }
    return pages;
}

// Every object whose definition stands at or after `from` (what an update added), resolved;
// streams with their data, so a wrong length or a lost "endstream" shows.
void read_fresh(QPDF& doc, std::uint64_t from) {
    std::set<int> fresh_streams;
    std::vector<QPDFObjGen> fresh;
    const auto table = doc.getXRefTable();
    for (const auto& [og, entry] : table) {
        if (entry.getType() == 1 && static_cast<std::uint64_t>(entry.getOffset()) >= from) {
            fresh.push_back(og);
            fresh_streams.insert(og.getObj());
        }
    }
    for (const auto& [og, entry] : table) {
        if (entry.getType() == 2 && fresh_streams.count(entry.getObjStreamNumber()))
            fresh.push_back(og);
    }
    for (const auto& og : fresh) {
        QPDFObjectHandle o = doc.getObjectByObjGen(og);
        if (o.isStream()) o.getRawStreamData();
    }
}

Reading read_as(std::span<const std::uint8_t> head, std::span<const std::uint8_t> tail,
                const append::Reading& how, std::uint64_t fresh_from) {
    Reading out;
    auto doc = append::load_joined(head, tail, how);
    if (!doc) {
        out.why = doc.error();
        return out;
    }
    try {
        // The header may stand up to its search's reach into the file, and the offsets count
        // from there: what lies that far before the update's first byte is read too.
        const std::uint64_t from =
            fresh_from > append::kHeaderSearch ? fresh_from - append::kHeaderSearch : 0;
        // The catalog and the pages first, as viewers reach them: in a damaged file what qpdf
        // finds of an object can depend on what it read before.
        auto pages = count_pages(**doc);
        if (!pages) {
            out.why = pages.error();
            return out;
        }
        if (fresh_from < head.size() + tail.size()) read_fresh(**doc, from);
        out.pages = *pages;
    } catch (const std::exception& e) {
        out.why = e.what();
        return out;
    }
    out.how = how.rebuild ? Legibility::rebuilt : Legibility::clean;
    return out;
}

// The standard security handler's key, as the file's own producer and pdf.js use it, for files
// of version 4 whose key is shorter than 16 bytes: such a key is used followed by zeros up to 16
// bytes, where qpdf takes it as it stands and so finds every password wrong. Used only where
// qpdf cannot open a file at all.
namespace short_key {

const std::string kPadding(
    "\x28\xBF\x4E\x5E\x4E\x75\x8A\x41\x64\x00\x4E\x56\xFF\xFA\x01\x08"
    "\x2E\x2E\x00\xB6\xD0\x68\x3E\x80\x2F\x0C\xA9\xFE\x64\x53\x69\x7A",
    32);

std::string md5(std::string_view data) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int n = 0;
    if (EVP_Digest(data.data(), data.size(), digest.data(), &n, EVP_md5(), nullptr) != 1) return {};
    return std::string(reinterpret_cast<const char*>(digest.data()), n);
}

// RC4, which the password checks of these files use (OpenSSL's default provider lacks it).
std::string rc4(std::string_view key, std::string_view data) {
    std::array<std::uint8_t, 256> box{};
    for (int i = 0; i < 256; ++i) box[i] = static_cast<std::uint8_t>(i);
    for (std::size_t i = 0, j = 0; i < 256; ++i) {
        j = (j + box[i] + static_cast<std::uint8_t>(key[i % key.size()])) & 0xff;
        std::swap(box[i], box[j]);
    }
    std::string out(data);
    std::size_t i = 0, j = 0;
    for (char& c : out) {
        i = (i + 1) & 0xff;
        j = (j + box[i]) & 0xff;
        std::swap(box[i], box[j]);
        c = static_cast<char>(static_cast<std::uint8_t>(c) ^ box[(box[i] + box[j]) & 0xff]);
    }
    return out;
}

std::string xored(std::string key, int with) {
    for (char& c : key) c = static_cast<char>(c ^ with);
    return key;
}

std::string padded(std::string_view password) {
    std::string out(password.substr(0, 32));
    return out + kPadding.substr(0, 32 - out.size());
}

struct Handler {
    int revision = 0;
    std::uint32_t permissions = 0;
    std::string owner, user, id;
    bool metadata = true;
    std::size_t length = 16;  // bytes
};

std::string file_key(const Handler& h, std::string_view password) {
    std::string in = padded(password) + h.owner.substr(0, 32);
    for (int i = 0; i < 4; ++i) in += static_cast<char>((h.permissions >> (8 * i)) & 0xff);
    in += h.id;
    if (!h.metadata) in += std::string(4, '\xff');
    std::string key = md5(in);
    for (int i = 0; i < 50 && key.size() >= h.length; ++i) key = md5(key.substr(0, h.length));
    return key.size() >= h.length ? key.substr(0, h.length) : std::string();
}

bool opens(const Handler& h, const std::string& key) {
    if (key.empty() || h.user.size() < 16) return false;
    std::string check = rc4(key, md5(kPadding + h.id));
    for (int i = 1; i <= 19; ++i) check = rc4(xored(key, i), check);
    return check == h.user.substr(0, 16);
}

// The user password an owner password opens the file with.
std::string user_password(const Handler& h, std::string_view owner) {
    std::string key = md5(padded(owner));
    for (int i = 0; i < 50 && !key.empty(); ++i) key = md5(key);
    if (key.size() < h.length) return {};
    key.resize(h.length);
    std::string user = h.owner.substr(0, 32);
    for (int i = 19; i >= 0; --i) user = rc4(xored(key, i), user);
    return user;
}

std::optional<Handler> handler_of(QPDF& doc) {
    QPDFObjectHandle trailer = doc.getTrailer();
    QPDFObjectHandle dict = trailer.getKey("/Encrypt");
    QPDFObjectHandle ids = trailer.getKey("/ID");
    if (!dict.isDictionary() || !ids.isArray() || ids.getArrayNItems() < 1) return std::nullopt;
    auto integer = [&](const char* key) {
        QPDFObjectHandle v = dict.getKey(key);
        return v.isInteger() ? v.getIntValue() : -1;
    };
    auto text = [&](const char* key) {
        QPDFObjectHandle v = dict.getKey(key);
        return v.isString() ? v.getStringValue() : std::string();
    };
    QPDFObjectHandle filter = dict.getKey("/Filter");
    QPDFObjectHandle id = ids.getArrayItem(0);
    if (!filter.isNameAndEquals("/Standard") || integer("/V") != 4 || !id.isString()) return std::nullopt;
    Handler h;
    h.revision = static_cast<int>(integer("/R"));
    if (h.revision != 3 && h.revision != 4) return std::nullopt;
    h.permissions = static_cast<std::uint32_t>(integer("/P"));
    h.owner = text("/O");
    h.user = text("/U");
    h.id = id.getStringValue();
    QPDFObjectHandle metadata = dict.getKey("/EncryptMetadata");
    h.metadata = !(metadata.isBool() && !metadata.getBoolValue());
    // The length in bits, or else the stream filter's, which producers give in bits or bytes.
    long long bits = integer("/Length");
    if (bits <= 0) {
        QPDFObjectHandle cf = dict.getKey("/CF");
        QPDFObjectHandle name = dict.getKey("/StmF");
        QPDFObjectHandle filter_dict = cf.isDictionary() && name.isName() ? cf.getKey(name.getName())
                                                                         : QPDFObjectHandle::newNull();
        QPDFObjectHandle length = filter_dict.isDictionary() ? filter_dict.getKey("/Length")
                                                             : QPDFObjectHandle::newNull();
        bits = length.isInteger() ? length.getIntValue() : 128;
        if (bits > 0 && bits < 40) bits *= 8;
    }
    if (bits < 40 || bits >= 128 || bits % 8 != 0 || h.owner.size() < 32) return std::nullopt;
    h.length = static_cast<std::size_t>(bits / 8);
    return h;
}

// The key, zero-filled to 16 bytes and in hex, that opens the file with `password`; empty where
// the file is not of this kind or the password does not open it.
std::string find(std::span<const std::uint8_t> head, std::span<const std::uint8_t> tail,
                 std::string_view password) {
    std::optional<Handler> h;
    for (bool rebuild : {false, true}) {
        // Any key lets qpdf read the encryption dictionary, whose strings are not encrypted.
        auto doc = append::load_joined(head, tail, append::Reading{rebuild, std::string(32, '0'), true});
        if (!doc) continue;
        try {
            h = handler_of(**doc);
        } catch (const std::exception&) {
            h.reset();
        }
        break;
    }
    if (!h) return {};
    std::string key = file_key(*h, password);
    if (!opens(*h, key)) key = file_key(*h, user_password(*h, password));
    if (!opens(*h, key)) return {};
    key.resize(16, '\0');
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : key) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

}  // namespace short_key

// As written, else once the cross-reference is rebuilt.
Reading read_either(std::span<const std::uint8_t> head, std::span<const std::uint8_t> tail,
                    append::Reading how, std::uint64_t fresh_from) {
    Reading clean = read_as(head, tail, how, fresh_from);
    if (clean.how == Legibility::clean) return clean;
    how.rebuild = true;
    Reading rebuilt = read_as(head, tail, how, fresh_from);
    if (rebuilt.how == Legibility::unread) rebuilt.why = clean.why;
    return rebuilt;
}

std::string pages_text(std::uint64_t n) {
    return std::to_string(n) + (n == 1 ? " page" : " pages");
}

}  // namespace

Reading read_pdf(std::span<const std::uint8_t> head, std::span<const std::uint8_t> tail,
                 std::string_view password, std::uint64_t fresh_from) {
    Reading out = read_either(head, tail, append::Reading{false, std::string(password)}, fresh_from);
    if (out.how != Legibility::unread) return out;
    const std::string key = short_key::find(head, tail, password);
    if (key.empty()) return out;
    Reading keyed = read_either(head, tail, append::Reading{false, key, true}, fresh_from);
    return keyed.how == Legibility::unread ? out : keyed;
}

tavo::Status read_back(const Pieces& written, std::span<const std::uint8_t> original,
                                    std::string_view password) {
    const std::span<const std::uint8_t> head = written.empty() ? std::span<const std::uint8_t>()
                                                               : written.front();
    const std::span<const std::uint8_t> tail =
        written.size() > 1 ? written[1] : std::span<const std::uint8_t>();
    const Reading before = read_pdf(original, {}, password, original.size());
    const Reading after = read_pdf(head, tail, password, original.size());
    // An original whose table leads to fewer pages than readers find once they rebuild it (an
    // object not where the table says) may gain them back, when the update names that object
    // where it stands; it may lose none, and rebuilt it has as many as the original rebuilt.
    auto regained = [&] {
        if (before.how != Legibility::clean || after.pages <= before.pages) return false;
        const append::Reading how{true, std::string(password)};
        const Reading was = read_as(original, {}, how, original.size());
        const Reading is = read_as(head, tail, how, original.size());
        return was.how != Legibility::unread && is.how != Legibility::unread &&
               was.pages == after.pages && is.pages == was.pages;
    };
    std::string problem;
    if (after.how == Legibility::unread) {
        problem = "other PDF readers could not open it";
    } else if (before.how == Legibility::clean && after.how != Legibility::clean) {
        problem = "other PDF readers would find its cross-reference table damaged";
    } else if (before.how != Legibility::unread && after.pages != before.pages && !regained()) {
        problem = "it would have " + pages_text(after.pages) + " where the original has " +
                  pages_text(before.pages);
    } else if (before.how == Legibility::unread && after.pages == 0) {
        problem = "other PDF readers would find no page in it";
    }
    if (problem.empty()) return {};
    std::cerr << "ombra: a written PDF did not read back ("
              << one_line(after.why.empty() ? problem : after.why) << ")\n"
              << std::flush;
    return tavo::fail(problem);
}

std::string unsafe_after_reading(std::string_view problem) {
    return "unsafe:Ombra read the saved file back before putting it in place, and " +
           std::string(problem) + ", so the original was not saved over. Save a copy instead.";
}

std::string copy_after_reading(std::string_view problem) {
    return "Ombra read the copy back before writing it, and " + std::string(problem) +
           ", so the copy was not saved.";
}

}  // namespace tavoombra::save
