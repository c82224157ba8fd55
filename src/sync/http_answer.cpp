// Reading the signature store's answers: the refusal mapping, Retry-After and the strict
// readers of the success bodies.
#include <limits>

#include "sync/http.hpp"

namespace tavoombra::sync::http {

namespace {

// A non-negative integer member, else none.
std::optional<std::uint64_t> count(const Json& body, const char* key) {
    // Anything but an object gives none, including the null that answer() stores for an unreadable
    // body, so callers need no check first.
    if (!body.is_object()) return std::nullopt;
    auto it = body.find(key);
    // The parser stores a whole number without a sign as unsigned, so 7 passes while -1, 7.5 and
    // "7" all give none.
    if (it == body.end() || !it->is_number_unsigned()) return std::nullopt;
    return it->get<std::uint64_t>();
}

// An absent member, one of another type and a real empty string all come back as "", so callers
// can compare the result directly but cannot tell the three apart.
std::string text(const Json& body, const char* key) {
    if (!body.is_object()) return {};
    auto it = body.find(key);
    if (it == body.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

// The pointer leads into the body itself and holds only while that body lives unchanged.
const Json* object_member(const Json& body, const char* key) {
    if (!body.is_object()) return nullptr;
    auto it = body.find(key);
    if (it == body.end() || !it->is_object()) return nullptr;
    return &*it;
}

std::string compact(const Json& j) {
    // An indent of -1 puts everything on one line without spaces; the replace handler swaps
    // ill-formed UTF-8 for U+FFFD where the default would throw.
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Fail not_understood() { return Fail(Offline{kNotUnderstood}); }

std::optional<Listed> listed(const Json& item) {
    if (!item.is_object()) return std::nullopt;
    auto id = item.find("id");
    auto rev = count(item, "rev");
    // Both members are required: an entry without a revision is as useless as one without an id.
    if (id == item.end() || !id->is_string() || !rev) return std::nullopt;
    return Listed{id->get<std::string>(), *rev};
}

}  // namespace

std::optional<std::uint64_t> retry_after_seconds(std::string_view header) {
    for (char c : header)
        if (!(c == '\t' || (c >= 0x20 && c <= 0x7e))) return std::nullopt;
    // One leading plus is accepted: "+30" gives 30, while "+" alone and "++3" give none.
    if (!header.empty() && header.front() == '+') header.remove_prefix(1);
    if (header.empty()) return std::nullopt;
    std::uint64_t n = 0;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    for (char c : header) {
        // Digits only, so a Retry-After in its date form gives none and refusal() falls back to
        // the body.
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, as unsigned overflow would wrap silently. With n at
        // 1844674407370955161, a next digit of 5 just reaches the maximum and passes, while 6
        // gives none.
        if (n > (kMax - digit) / 10) return std::nullopt;
        n = n * 10 + digit;
    }
    return n;
}

Reply answer(std::uint16_t status, std::string_view body,
             const std::optional<std::string>& retry_after) {
    Reply r;
    r.status = status;
    // The last argument turns exceptions off: text that is not JSON comes back as a discarded
    // value, which the next line makes null so that the readers treat it like any other
    // non-object.
    r.body = Json::parse(body.begin(), body.end(), nullptr, false);
    if (r.body.is_discarded()) r.body = nullptr;
    if (retry_after) r.retry_after = retry_after_seconds(*retry_after);
    return r;
}

// The status decides first and the body's "error" only refines it, so a refusal with no readable
// body still gets a kind. A 409 whose error is neither "rev" nor "vault" falls through to the last
// return.
Fail refusal(const Reply& reply) {
    const std::uint16_t status = reply.status;
    const std::string error = text(reply.body, "error");
    if (status == 401) return Fail(SignedOut{});
    if (status == 404) return error == "vault" ? Fail(VaultGone{}) : Fail(Missing{});
    // The current revision goes along for the caller; 0 means the answer named none.
    if (status == 409 && error == "rev") return Fail(Rev{count(reply.body, "rev").value_or(0)});
    if (status == 409 && error == "vault") return Fail(VaultGone{});
    if (status == 413) return error == "quota" ? Fail(Quota{}) : Fail(Other{kTooLarge});
    // The header wins over the body's "retry", and the default serves when neither is readable: a
    // header of "120" beside a "retry" of 30 waits 120 seconds, a date there waits 30.
    if (status == 429)
        return Fail(
            Rate{reply.retry_after.value_or(count(reply.body, "retry").value_or(kDefaultWait))});
    // Server errors count as being offline, which is a stopping failure. A 503 with the error
    // "busy" ends in "(503, busy)."; without an error it ends in "(503)."
    if (status >= 500)
        return Fail(Offline{"The account site could not do that just now (" +
                            std::to_string(status) + (error.empty() ? "" : ", " + error) + ")."});
    return Fail(
        Other{"The account site refused that (" + std::to_string(status) + " " + error + ")."});
}

Fail offline(tavo::http::Fault fault) {
    return Fail(Offline{fault == tavo::http::Fault::timeout ? kTooSlow : kUnreachable});
}

Answer<Listing> listing_of(const Json& body) {
    if (!body.is_object()) return not_understood();
    Listing out;
    // The vault is optional and none is no failure. One without a readable id or revision is still
    // listed, with "" or 0 in its place.
    if (const Json* vault = object_member(body, "vault"))
        out.vault = ListedVault{text(*vault, "id"), count(*vault, "rev").value_or(0)};
    auto items = body.find("items");
    if (items == body.end() || !items->is_array()) return not_understood();
    for (const auto& item : *items) {
        auto one = listed(item);
        // One bad entry refuses the whole listing, because a list quietly cut short would pass for
        // a complete one.
        if (!one) return not_understood();
        out.items.push_back(std::move(*one));
    }
    return out;
}

Answer<VaultText> vault_of(const Json& body) {
    const Json* record = object_member(body, "record");
    // A missing record has its own message and is tested before the revision, so it wins when both
    // are missing.
    if (!record) return Fail(Offline{kBadVault});
    auto rev = count(body, "rev");
    if (!rev) return not_understood();
    return VaultText{compact(*record), *rev};
}

Answer<ItemText> item_of(const Json& body) {
    const Json* envelope = object_member(body, "envelope");
    if (!envelope) return Fail(Offline{kBadItem});
    auto rev = count(body, "rev");
    if (!rev) return not_understood();
    // The kind is not required here: when it is missing the caller receives "" and has to deal
    // with that itself.
    return ItemText{text(body, "kind"), compact(*envelope), *rev};
}

Answer<std::uint64_t> rev_of(const Json& body) {
    auto rev = count(body, "rev");
    if (!rev) return not_understood();
    return *rev;
}

}  // namespace tavoombra::sync::http
