/*
 * Moves vault records and envelopes between JSON text and structs. Reading has two stages: the
 * read functions test that the required keys exist with the right types, then check() tests
 * versions, algorithms and forms; failing either gives Unreadable. Writing uses ordered JSON, so
 * keys appear in the order they are inserted. Byte strings stay base64 text in the structs, and
 * Envelope::parts decodes those of an envelope when they are needed.
 */
#include "tavo-vault/record.hpp"

#include <limits>
#include <nlohmann/json.hpp>

#include "tavo-vault/b64.hpp"
#include "tavo-vault/vault.hpp"

namespace tavo_vault::record {
namespace {

using Json = nlohmann::json;
using Ordered = nlohmann::ordered_json;

// The pointer leads into object and is valid only as long as that is; null means the key is
// missing.
const Json* member(const Json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

bool read(const Json& object, const char* key, std::uint32_t& out) {
    const Json* j = member(object, key);
    if (!j) return false;
    // "-0" arrives as a signed integer; every other accepted number as unsigned.
    if (j->is_number_unsigned()) {
        auto n = j->get<std::uint64_t>();
        // Compared at 64 bits before narrowing, so 4294967297 is refused instead of becoming 1.
        if (n > std::numeric_limits<std::uint32_t>::max()) return false;
        out = static_cast<std::uint32_t>(n);
        return true;
    }
    // Other negative numbers, and floats such as 3.0, fall through and are refused.
    if (j->is_number_integer() && j->get<std::int64_t>() == 0) {
        out = 0;
        return true;
    }
    return false;
}

bool read(const Json& object, const char* key, std::string& out) {
    const Json* j = member(object, key);
    if (!j || !j->is_string()) return false;
    out = j->get<std::string>();
    return true;
}

// Tests presence and type only: any string passes as "alg", "nonce" or "ct" here.
std::optional<Envelope> read_envelope(const Json& j) {
    Envelope e;
    if (!j.is_object() || !read(j, "v", e.v) || !read(j, "alg", e.alg) ||
        !read(j, "nonce", e.nonce) || !read(j, "ct", e.ct)) {
        return std::nullopt;
    }
    return e;
}

std::optional<KdfRecord> read_kdf(const Json& j) {
    KdfRecord k;
    if (!j.is_object() || !read(j, "alg", k.alg) || !read(j, "m", k.m) || !read(j, "t", k.t) ||
        !read(j, "p", k.p) || !read(j, "salt", k.salt)) {
        return std::nullopt;
    }
    return k;
}

std::optional<VaultRecord> read_record(const Json& j) {
    VaultRecord r;
    if (!j.is_object() || !read(j, "v", r.v) || !read(j, "vault_id", r.vault_id)) {
        return std::nullopt;
    }
    const Json* kdf = member(j, "kdf");
    const Json* wrap = member(j, "wrap");
    if (!kdf || !wrap) return std::nullopt;
    auto k = read_kdf(*kdf);
    auto w = read_envelope(*wrap);
    if (!k || !w) return std::nullopt;
    r.kdf = std::move(*k);
    r.wrap = std::move(*w);
    // A recovery value that is present but malformed fails the whole record, rather than passing
    // as a vault without one.
    if (const Json* rec = member(j, "recovery"); rec && !rec->is_null()) {
        auto e = read_envelope(*rec);
        if (!e) return std::nullopt;
        r.recovery = std::move(*e);
    }
    return r;
}

Ordered envelope_value(const Envelope& e) {
    Ordered j = Ordered::object();
    j["v"] = e.v;
    j["alg"] = e.alg;
    j["nonce"] = e.nonce;
    j["ct"] = e.ct;
    return j;
}

// Only texts built in memory can hold bad UTF-8; replacing it keeps writing infallible.
std::string compact(const Ordered& j) {
    // The -1 keeps everything on one line, and false leaves non-ASCII characters as UTF-8. The
    // default handler would throw on bad UTF-8.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Bad JSON yields a discarded value, which is no object, so the is_object() tests in the readers
// refuse it without a separate check.
Json parse_json(std::string_view text) {
    return Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
}

}  // namespace

Envelope Envelope::make(std::span<const std::uint8_t, kNonceSize> nonce,
                        std::span<const std::uint8_t> ciphertext_with_tag) {
    return Envelope{kFormatVersion, std::string(kSealAlg), b64::encode(nonce),
                    b64::encode(ciphertext_with_tag)};
}

Checked Envelope::check() const {
    if (v != kFormatVersion || alg != kSealAlg) return Error::Unreadable;
    return {};
}

Result<Envelope::Parts> Envelope::parts() const {
    // Repeated here because the fields are public, so an Envelope need not have come through
    // parse_envelope.
    if (!check()) return Error::Unreadable;
    auto n = b64::decode(nonce);
    auto c = b64::decode(ct);
    // A ct of exactly 16 bytes, 22 characters of base64, passes: it is the tag of an empty
    // plaintext.
    if (!n || n->size() != kNonceSize || !c || c->size() < kTagSize) return Error::Unreadable;
    Parts p;
    std::copy(n->begin(), n->end(), p.nonce.begin());
    p.sealed = std::move(*c);
    return p;
}

VaultRecord VaultRecord::make(std::string vault_id, const KdfSettings& settings,
                              std::span<const std::uint8_t, kSaltSize> salt, Envelope wrap) {
    VaultRecord r;
    r.vault_id = std::move(vault_id);
    r.kdf = KdfRecord{std::string(kKdfAlg), settings.m, settings.t, settings.p, b64::encode(salt)};
    r.wrap = std::move(wrap);
    return r;
}

// For the two envelopes this covers version and algorithm only. A bad nonce or ct in them goes
// unnoticed until parts() decodes it.
Checked VaultRecord::check() const {
    if (v != kFormatVersion || kdf.alg != kKdfAlg) return Error::Unreadable;
    if (!is_item_id(vault_id)) return Error::Unreadable;
    auto salt = b64::decode(kdf.salt);
    if (!salt || salt->size() != kSaltSize) return Error::Unreadable;
    if (!wrap.check()) return Error::Unreadable;
    if (recovery && !recovery->check()) return Error::Unreadable;
    return {};
}

Result<Envelope> parse_envelope(std::string_view text) {
    auto e = read_envelope(parse_json(text));
    if (!e || !e->check()) return Error::Unreadable;
    return std::move(*e);
}

std::string envelope_json(const Envelope& e) { return compact(envelope_value(e)); }

}  // namespace tavo_vault::record

namespace tavo_vault {

// The parsed record is well formed but its costs are not yet judged; kdf::passphrase_key refuses
// those out of range.
Result<VaultRecord> parse_record(std::string_view text) {
    if (text.size() > kMaxRecordText) return Error::TooLarge;
    auto r = record::read_record(record::parse_json(text));
    if (!r || !r->check()) return Error::Unreadable;
    return std::move(*r);
}

// The order of these assignments is the key order of the text, so moving one changes the output.
// Unknown keys skipped by parse_record are not kept, so they are gone after a read and a write.
std::string record_json(const VaultRecord& r) {
    record::Ordered kdf = record::Ordered::object();
    kdf["alg"] = r.kdf.alg;
    kdf["m"] = r.kdf.m;
    kdf["t"] = r.kdf.t;
    kdf["p"] = r.kdf.p;
    kdf["salt"] = r.kdf.salt;
    record::Ordered j = record::Ordered::object();
    j["v"] = r.v;
    j["vault_id"] = r.vault_id;
    j["kdf"] = std::move(kdf);
    j["wrap"] = record::envelope_value(r.wrap);
    if (r.recovery) j["recovery"] = record::envelope_value(*r.recovery);
    return record::compact(j);
}

}  // namespace tavo_vault
