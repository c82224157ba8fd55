// A saved signature style (an "appearance", a JSON object the page owns) as the sync pass sees
// it: its sync facts in the member "sync", its hash and its item plaintext.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace tavoombra::sync {

using Json = nlohmann::ordered_json;
// Members in ascending byte order of their names, as hashes and item plaintexts need them.
using Sorted = nlohmann::json;

// The sync facts of one appearance; the default record is "never synced, switched on".
struct AppearanceSync {
    bool off = false;
    std::optional<std::string> uuid;   // item id in the account
    std::uint64_t rev = 0;             // revision last sent or received; 0: never
    std::optional<std::string> vault;  // vault id under which rev was reached
    std::string hash;                  // hash_of the style at that revision

    bool operator==(const AppearanceSync&) const = default;
};

// {"off", "uuid"?, "rev", "vault"?, "hash"?}: none and empty members are left out.
Json to_json(const AppearanceSync& s);

// Its "id" when that is a non-empty text, else "".
std::string style_id(const Json& appearance);
// The "sync" member read leniently: a non-object, a missing "sync" or one with a member of the
// wrong type gives the default record.
AppearanceSync sync_of(const Json& appearance);
// A copy without "sync" (a non-object is copied unchanged).
Json bare(const Json& appearance);
// The appearance with "sync" set to the record (a non-object is left unchanged).
Json with_sync(Json appearance, const AppearanceSync& sync);
// 32 lowercase hex digits: the start of the SHA-256 of bare(appearance) as compact JSON with
// sorted members.
std::string hash_of(const Json& appearance);
// {"style": bare(appearance), "v": 1}, members sorted.
Sorted appearance_plain(const Json& appearance);

}  // namespace tavoombra::sync
