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
#include "tavo/hex.hpp"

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

// What `read` makes of the file's trailer, read with any key (the encryption dictionary's strings
// are not encrypted): as written, else rebuilt; none where qpdf cannot get that far.
template <class T, class Read>
std::optional<T> with_encryption(std::span<const std::uint8_t> head,
                                 std::span<const std::uint8_t> tail, Read read) {
    for (bool rebuild : {false, true}) {
        auto doc = append::load_joined(head, tail, append::Reading{rebuild, std::string(32, '0'), true});
        if (!doc) continue;
        try {
            return read(**doc);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    return std::nullopt;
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
    std::optional<Handler> h = with_encryption<Handler>(head, tail, handler_of);
    if (!h) return {};
    std::string key = file_key(*h, password);
    if (!opens(*h, key)) key = file_key(*h, user_password(*h, password));
    if (!opens(*h, key)) return {};
    key.resize(16, '\0');
    return tavo::hex(std::span(reinterpret_cast<const std::uint8_t*>(key.data()), key.size()));
}

}  // namespace short_key

// Files of the standard handler whose streams and strings are not encrypted, only their embedded
// files (/EFF): readers open their pages without a password, while qpdf asks for one to make the
// file's key. Given a key of zeros, which nothing read here is decrypted with, it reads them too.
namespace attachments_only {

std::optional<std::size_t> key_length(QPDF& doc) {
    QPDFObjectHandle dict = doc.getTrailer().getKey("/Encrypt");
    if (!dict.isDictionary() || !dict.getKey("/Filter").isNameAndEquals("/Standard")) return std::nullopt;
    QPDFObjectHandle v = dict.getKey("/V");
    if (!v.isInteger() || (v.getIntValue() != 4 && v.getIntValue() != 5)) return std::nullopt;
    for (const char* key : {"/StmF", "/StrF"}) {
        QPDFObjectHandle filter = dict.getKey(key);
        // Identity is what an absent filter means.
        if (!filter.isNull() && !filter.isNameAndEquals("/Identity")) return std::nullopt;
    }
    return v.getIntValue() == 5 ? 32 : 16;
}

std::string key(std::span<const std::uint8_t> head, std::span<const std::uint8_t> tail) {
    auto length = with_encryption<std::size_t>(head, tail, key_length);
    return length ? std::string(*length * 2, '0') : std::string();
}

}  // namespace attachments_only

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

// qpdf's words for a password that does not open a file.
constexpr std::string_view kWrongPassword = "invalid password";

std::string pages_text(std::uint64_t n) {
    return std::to_string(n) + (n == 1 ? " page" : " pages");
}


// How qpdf opened a file, and the way it was given that did it.
struct Opened {
    Reading reading;
    append::Reading way;
};

// The ways to give qpdf what opens a file, tried in turn: the password as typed, as revision 6's
// handler prepares it (SASLprep), a short key zero-filled, no key for attachment-only encryption.
Opened open_pdf(std::span<const std::uint8_t> head, std::span<const std::uint8_t> tail,
                std::string_view password, std::uint64_t fresh_from) {
    append::Reading way{false, std::string(password)};
    Opened first{read_either(head, tail, way, fresh_from), way};
    if (first.reading.how != Legibility::unread) return first;
    std::vector<append::Reading> others;
    if (const std::string prepared = saslprep(password); prepared != password)
        others.push_back(append::Reading{false, prepared});
    others.push_back(append::Reading{false, short_key::find(head, tail, password), true});
    others.push_back(append::Reading{false, attachments_only::key(head, tail), true});
    for (const auto& other : others) {
        if (other.password.empty()) continue;
        Opened opened{read_either(head, tail, other, fresh_from), other};
        if (opened.reading.how != Legibility::unread) return opened;
    }
    return first;
}

// The reading once the cross-reference is rebuilt, in the way that opened the file.
Reading rebuilt(std::span<const std::uint8_t> head, std::span<const std::uint8_t> tail,
                const Opened& opened, std::uint64_t fresh_from) {
    if (opened.reading.how == Legibility::rebuilt) return opened.reading;
    append::Reading way = opened.way;
    way.rebuild = true;
    return read_as(head, tail, way, fresh_from);
}

// Whether the written file has the original's pages, readings compared like with like: where the
// original's table leads to fewer pages than a rebuilt reading finds (an object not where the
// table says), the rebuilt readings of both; where qpdf finds no page in the original at all,
// however it reads it, there is no count to keep (viewers find its pages their own way).
std::string pages_problem(std::span<const std::uint8_t> original, std::span<const std::uint8_t> head,
                          std::span<const std::uint8_t> tail, const Opened& before,
                          const Opened& after) {
    std::uint64_t was = before.reading.pages;
    std::uint64_t is = after.reading.pages;
    if (is == was) return {};
    const Reading original_rebuilt = rebuilt(original, {}, before, original.size());
    if (original_rebuilt.how != Legibility::unread && original_rebuilt.pages > was) {
        const Reading written_rebuilt = rebuilt(head, tail, after, original.size());
        if (written_rebuilt.how != Legibility::unread) {
            was = original_rebuilt.pages;
            is = written_rebuilt.pages;
        }
    } else if (was == 0) {
        return {};
    }
    if (is == was) return {};
    return "it would have " + pages_text(is) + " where the original has " + pages_text(was);
}

}  // namespace

Reading read_pdf(std::span<const std::uint8_t> head, std::span<const std::uint8_t> tail,
                 std::string_view password, std::uint64_t fresh_from) {
    return open_pdf(head, tail, password, fresh_from).reading;
}

tavo::Status read_back(const Pieces& written, std::span<const std::uint8_t> original,
                       std::string_view password) {
    const std::span<const std::uint8_t> head = written.empty() ? std::span<const std::uint8_t>()
                                                               : written.front();
    const std::span<const std::uint8_t> tail =
        written.size() > 1 ? written[1] : std::span<const std::uint8_t>();
    const Opened before = open_pdf(original, {}, password, original.size());
    const Opened after = open_pdf(head, tail, password, original.size());
    const Legibility was = before.reading.how;
    const Legibility is = after.reading.how;
    // An original refused only for want of its password is read by whoever has it: the save is
    // judged as one of a file that reads.
    const bool locked = before.reading.why.find(kWrongPassword) != std::string::npos;
    std::string problem;
    if (!original.empty() && was == Legibility::unread && !locked) {
        // qpdf could not read the original either: it has nothing to compare, and other readers
        // open the file as they opened the original, whose bytes it begins with.
    } else if (is == Legibility::unread) {
        problem = "other PDF readers could not open it";
    } else if (was == Legibility::clean && is != Legibility::clean) {
        problem = "other PDF readers would find its cross-reference table damaged";
    } else if (was == Legibility::unread) {
        if (after.reading.pages == 0) problem = "other PDF readers would find no page in it";
    } else {
        problem = pages_problem(original, head, tail, before, after);
    }
    if (problem.empty()) return {};
    std::cerr << "ombra: a written PDF did not read back ("
              << one_line(after.reading.why.empty() ? problem : after.reading.why) << ")\n"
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
