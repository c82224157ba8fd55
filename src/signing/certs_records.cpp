// The store's records as JSON: side records, listing records, trusted signers and the New
// certificate wizard's record.
#include <type_traits>

#include "signing/certs.hpp"

namespace tavoombra::signing::certs {

namespace {

using Plain = nlohmann::json;

// Reads an optional key of one JSON kind; a key of another kind makes the record unreadable.
template <class T>
tavo::Status read_opt(const Plain& j, const char* key, std::optional<T>& out) {
    // Only a missing key counts as absent; a key holding null is found and then refused as the
    // wrong kind.
    auto it = j.find(key);
    if (it == j.end()) return {};
    if constexpr (std::is_same_v<T, std::string>) {
        if (!it->is_string()) return tavo::fail(std::string("\"") + key + "\" is not a text");
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!it->is_boolean())
            return tavo::fail(std::string("\"") + key + "\" is not true or false");
    } else {
        // Refuses -1 and 1.5, and also a value stored in code from a signed integer, even a
        // positive one.
        if (!it->is_number_unsigned())
            return tavo::fail(std::string("\"") + key + "\" is not a whole number");
    }
    // The kind was checked above, so this conversion does not throw a type error.
    out = it->get<T>();
    return {};
}

}  // namespace

// Unset optionals are left out rather than written as null, which read_opt would refuse.
Json to_json(const SyncMeta& s) {
    Json j{{"off", s.off}};
    if (s.uuid) j["uuid"] = *s.uuid;
    j["rev"] = s.rev;
    if (s.vault) j["vault"] = *s.vault;
    return j;
}

Json to_json(const Meta& m) {
    Json j{{"added", m.added}, {"sync", to_json(m.sync)}};
    if (m.derived) j["derived"] = *m.derived;
    if (m.derived_vault) j["derived_vault"] = *m.derived_vault;
    return j;
}

tavo::Result<SyncMeta> sync_meta_from_json(const Plain& j) {
    // Needed because find on an array or a number reports nothing found, so such a value would
    // pass as a record full of defaults.
    if (!j.is_object()) return tavo::fail("\"sync\" is not a record");
    SyncMeta s;
    std::optional<bool> off;
    std::optional<std::uint64_t> rev;
    // All four reads run before the loop starts, and the first failure in list order is returned.
    // If both "off" and "rev" are of the wrong kind, the message names "off".
    for (tavo::Status st : {read_opt(j, "off", off), read_opt(j, "uuid", s.uuid),
                            read_opt(j, "rev", rev), read_opt(j, "vault", s.vault)})
        if (!st) return st.failure();
    s.off = off.value_or(false);
    s.rev = rev.value_or(0);
    return s;
}

tavo::Result<Meta> meta_from_json(const Plain& j) {
    if (!j.is_object()) return tavo::fail("it is not a record");
    Meta m;
    std::optional<std::string> added;
    for (tavo::Status st : {read_opt(j, "added", added), read_opt(j, "derived", m.derived),
                            read_opt(j, "derived_vault", m.derived_vault)})
        if (!st) return st.failure();
    // Tested after the loop, so a key of the wrong kind is reported before a missing "added".
    if (!added) return tavo::fail("it has no \"added\"");
    m.added = *added;
    // Without "sync" the member keeps its default; if present it must be a valid record, and its
    // failure fails the whole Meta.
    if (auto it = j.find("sync"); it != j.end()) {
        auto sync = sync_meta_from_json(*it);
        if (!sync) return sync.failure();
        m.sync = *sync;
    }
    return m;
}

Json to_json(const Identity& i) {
    Json j{{"id", i.id},
           {"name", i.name},
           {"email", i.email},
           {"organisation", i.organisation},
           {"issuer", i.issuer},
           {"selfSigned", i.self_signed},
           {"validFrom", i.valid_from},
           {"validUntil", i.valid_until},
           {"expired", i.expired},
           {"notYetValid", i.not_yet_valid},
           {"keyType", i.key_type},
           {"fingerprint", i.fingerprint},
           {"subject", i.subject},
           {"unlocked", i.unlocked},
           {"remembered", i.remembered},
           {"added", i.added},
           {"stranded", i.stranded},
           {"syncOn", i.sync_on},
           {"synced", i.synced},
           {"fromAccount", i.from_account}};
    // Only the note may be missing from the result; the keys above are always written.
    if (i.note) j["note"] = *i.note;
    return j;
}

Json to_json(const Trusted& t) {
    // The braces become an object, not an array, because each inner pair starts with a string.
    return {{"fingerprint", t.fingerprint}, {"name", t.name}, {"added", t.added}};
}

// Returns the complaint, or nullopt when the record is acceptable. It checks presence and kind
// only, so an empty name passes.
std::optional<std::string> new_identity_check(const Json& j) {
    if (!j.is_object()) return "invalid type: expected a map";
    for (const char* key : {"name", "validFrom", "validUntil", "keyType"}) {
        auto it = j.find(key);
        if (it == j.end()) return std::string("missing field `") + key + "`";
        if (!it->is_string())
            return std::string("invalid type for `") + key + "`, expected a string";
    }
    // These two may be missing, but a null in their place is refused.
    for (const char* key : {"email", "organisation"}) {
        auto it = j.find(key);
        if (it != j.end() && !it->is_string())
            return std::string("invalid type for `") + key + "`, expected a string";
    }
    return std::nullopt;
}

// Expects a record that new_identity_check accepted, since get throws on a value that is not a
// string. A missing key becomes an empty text, so the two cannot be told apart afterwards.
NewIdentity new_identity_from(const Json& j) {
    auto text = [&](const char* key) {
        return j.contains(key) ? j.at(key).get<std::string>() : "";
    };
    // The values are matched to the fields by position, and since all are texts, a swapped pair
    // would still compile.
    return NewIdentity{text("name"),      text("email"),      text("organisation"),
                       text("validFrom"), text("validUntil"), text("keyType")};
}

}  // namespace tavoombra::signing::certs
