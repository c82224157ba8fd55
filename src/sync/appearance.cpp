/*
 * Keeps a style's sync record in its "sync" member and derives a hash and a plaintext from
 * everything else. hash_of skips the record while writing and appearance_plain drops it through
 * bare, so storing new sync facts with with_sync leaves both unchanged. Json keeps members in the
 * order they were inserted, so write_sorted orders them itself, and styles that differ only in
 * member order hash alike. Reading goes through sync_of, which takes a record whole or falls back
 * to the default.
 */
#include "sync/appearance.hpp"

#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string_view>
#include <vector>

#include "tavo/hex.hpp"

namespace tavoombra::sync {
namespace {

// Half of the 64 digits of a SHA-256, that is its first 16 bytes.
constexpr std::size_t kHashDigits = 32;

// False only for a value of the wrong type, which makes read_sync refuse the whole record. A
// missing or null member counts as fine and leaves `out` untouched.
bool optional_text(const Json& j, const char* name, std::optional<std::string>& out) {
    auto it = j.find(name);
    if (it == j.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

std::optional<AppearanceSync> read_sync(const Json& j) {
    if (!j.is_object()) return std::nullopt;
    AppearanceSync s;
    if (auto it = j.find("off"); it != j.end()) {
        if (!it->is_boolean()) return std::nullopt;
        s.off = it->get<bool>();
    }
    if (auto it = j.find("rev"); it != j.end()) {
        // A whole number may be held as signed or unsigned, depending on how the JSON value was
        // made. A signed 5 is accepted; -1 and 5.0 are refused.
        const bool whole =
            it->is_number_unsigned() || (it->is_number_integer() && it->get<std::int64_t>() >= 0);
        if (!whole) return std::nullopt;
        s.rev = it->get<std::uint64_t>();
    }
    if (auto it = j.find("hash"); it != j.end()) {
        if (!it->is_string()) return std::nullopt;
        s.hash = it->get<std::string>();
    }
    if (!optional_text(j, "uuid", s.uuid) || !optional_text(j, "vault", s.vault))
        return std::nullopt;
    return s;
}

void write_text(std::string_view text, std::string& out) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    for (unsigned char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out.push_back(kHex[c >> 4]);
                    out.push_back(kHex[c & 0x0F]);
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    out.push_back('"');
}

template <class T>
void write_number(T value, std::string& out) {
    char buffer[32];
    // The shortest text that reads back to the same value; 32 bytes hold any 64-bit integer or
    // double. A double 1.0 comes out as "1", the same as the integer 1.
    auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    out.append(buffer, end);
}

// Compact JSON with every object's members in ascending byte order of their names, written
// straight from the value (a pass hashes every style it is sent); `skip` names a member of
// the outer object that is left out. Numbers in their shortest form; NaN and infinities as
// null, as the JSON library writes them.
void write_sorted(const Json& v, std::string& out, const char* skip = nullptr) {
    switch (v.type()) {
        case Json::value_t::object: {
            // Styles hold small objects: their members are sorted in place on the stack.
            constexpr std::size_t kInline = 16;
            std::array<Json::const_iterator, kInline> inline_members;
            std::vector<Json::const_iterator> more;
            Json::const_iterator* members = inline_members.data();
            // Beyond 16 members the iterators go to the heap. `more` is declared outside this
            // block because `members` points into it until the object is written.
            if (v.size() > kInline) {
                more.resize(v.size());
                members = more.data();
            }
            std::size_t n = 0;
            for (auto it = v.begin(); it != v.end(); ++it)
                if (!skip || it.key() != skip) members[n++] = it;
            // Names are compared as unsigned bytes, so "Z" comes before "a" and non-ASCII names
            // come last. Only the n members kept are sorted.
            std::sort(members, members + n,
                      [](const auto& a, const auto& b) { return a.key() < b.key(); });
            out.push_back('{');
            for (std::size_t i = 0; i < n; ++i) {
                if (i) out.push_back(',');
                write_text(members[i].key(), out);
                out.push_back(':');
                // `skip` is not passed on, so a "sync" member deeper inside the style still counts
                // in the hash, just as bare leaves it in place.
                write_sorted(members[i].value(), out);
            }
            out.push_back('}');
            return;
        }
        case Json::value_t::array:
            out.push_back('[');
            for (std::size_t i = 0; i < v.size(); ++i) {
                if (i) out.push_back(',');
                write_sorted(v[i], out);
            }
            out.push_back(']');
            return;
        case Json::value_t::string:
            return write_text(v.get_ref<const std::string&>(), out);
        case Json::value_t::boolean:
            out += v.get<bool>() ? "true" : "false";
            return;
        case Json::value_t::number_integer:
            return write_number(v.get<std::int64_t>(), out);
        case Json::value_t::number_unsigned:
            return write_number(v.get<std::uint64_t>(), out);
        case Json::value_t::number_float: {
            const double d = v.get<double>();
            if (std::isfinite(d)) return write_number(d, out);
            out += "null";
            return;
        }
        default:
            out += "null";
    }
}

}  // namespace

Json to_json(const AppearanceSync& s) {
    Json j = Json::object();
    j["off"] = s.off;
    if (s.uuid) j["uuid"] = *s.uuid;
    j["rev"] = s.rev;
    if (s.vault) j["vault"] = *s.vault;
    if (!s.hash.empty()) j["hash"] = s.hash;
    return j;
}

std::string style_id(const Json& appearance) {
    if (!appearance.is_object()) return {};
    auto it = appearance.find("id");
    if (it == appearance.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

AppearanceSync sync_of(const Json& appearance) {
    if (!appearance.is_object()) return {};
    auto it = appearance.find("sync");
    if (it == appearance.end()) return {};
    // A record that is present but refused by read_sync ends as the default, the same as no record
    // at all.
    return read_sync(*it).value_or(AppearanceSync{});
}

Json bare(const Json& appearance) {
    Json copy = appearance;
    // The check is needed: erasing by name from a JSON value that is not an object throws.
    if (copy.is_object()) copy.erase("sync");
    return copy;
}

Json with_sync(Json appearance, const AppearanceSync& sync) {
    // Without the check a null would silently become an object here, and other non-objects would
    // throw.
    if (appearance.is_object()) appearance["sync"] = to_json(sync);
    return appearance;
}

std::string hash_of(const Json& appearance) {
    // One buffer per thread, kept between calls: a pass hashes every style.
    thread_local std::string text;
    // write_sorted only appends, so the last style's text has to go first; clear keeps the memory
    // for reuse.
    text.clear();
    write_sorted(appearance, text, "sync");
    std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
    return tavo::hex(digest).substr(0, kHashDigits);
}

Sorted appearance_plain(const Json& appearance) {
    // Converting to Sorted reorders the members at every depth, not just the outer two.
    return Sorted{{"style", Sorted(bare(appearance))}, {"v", 1}};
}

}  // namespace tavoombra::sync
