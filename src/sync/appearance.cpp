#include "sync/appearance.hpp"

#include <openssl/sha.h>

#include <array>

#include "tavo/hex.hpp"

namespace tavoombra::sync {
namespace {

constexpr std::size_t kHashDigits = 32;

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
    return read_sync(*it).value_or(AppearanceSync{});
}

Json bare(const Json& appearance) {
    Json copy = appearance;
    if (copy.is_object()) copy.erase("sync");
    return copy;
}

Json with_sync(const Json& appearance, const AppearanceSync& sync) {
    Json copy = appearance;
    if (copy.is_object()) copy["sync"] = to_json(sync);
    return copy;
}

std::string hash_of(const Json& appearance) {
    const std::string text =
        Sorted(bare(appearance)).dump(-1, ' ', false, Sorted::error_handler_t::replace);
    std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
    return tavo::hex(digest).substr(0, kHashDigits);
}

Sorted appearance_plain(const Json& appearance) {
    return Sorted{{"style", Sorted(bare(appearance))}, {"v", 1}};
}

}  // namespace tavoombra::sync
