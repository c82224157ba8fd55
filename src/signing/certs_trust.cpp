// The signers the user trusts, in trusted.json.
#include <algorithm>
#include <cerrno>

#include "signing/certs.hpp"
#include "signing/certs_detail.hpp"

namespace tavoombra::signing::certs {

using namespace detail;
namespace fs = std::filesystem;

namespace {

constexpr const char* kTrustedFile = "trusted.json";
// The writer lock of trusted.json; never an identity id, which is hexadecimal.
constexpr const char* kTrustedWriter = "trusted";

tavo::Failure unreadable(const std::string& reason) {
    return tavo::fail("The list of trusted signers cannot be read (" + reason + ").");
}

tavo::Result<Trusted> entry_from(const nlohmann::json& j) {
    if (!j.is_object()) return tavo::fail("an entry is not a record");
    Trusted t;
    // Each key is paired with the member it fills; other keys in the record are ignored.
    for (auto [key, field] : {std::pair{"fingerprint", &t.fingerprint}, std::pair{"name", &t.name},
                              std::pair{"added", &t.added}}) {
        auto it = j.find(key);
        if (it == j.end() || !it->is_string())
            return tavo::fail(std::string("an entry has no text \"") + key + "\"");
        *field = it->get<std::string>();
    }
    return t;
}

}  // namespace

// Takes no lock itself: trust and untrust call it while they hold the writer lock, and keep that
// lock until write_trusted is done, so neither loses the other's change.
tavo::Result<std::vector<Trusted>> Store::trusted() {
    int err = 0;
    auto bytes = read_file(folder_ / kTrustedFile, err);
    if (!bytes) {
        // No file yet means nobody is trusted yet. Other read errors are failures, so that trust
        // does not replace a list it could not read.
        if (err == ENOENT) return std::vector<Trusted>{};
        return unreadable(system_text(err));
    }
    // The last argument turns exceptions off: bad text, an empty file included, comes back as a
    // discarded value.
    auto j = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
    if (j.is_discarded()) return unreadable("it is not JSON");
    if (!j.is_array()) return unreadable("it is not a list");
    std::vector<Trusted> out;
    for (const auto& e : j) {
        auto t = entry_from(e);
        // One bad entry fails the whole list; skipping it would let the next trust or untrust
        // write the list back without it.
        if (!t) return unreadable(t.error());
        out.push_back(std::move(*t));
    }
    return out;
}

tavo::Status Store::write_trusted(const std::vector<Trusted>& list) {
    Json j = Json::array();
    for (const auto& t : list) j.push_back(to_json(t));
    std::string text;
    // dump throws on a string that is not valid UTF-8, and this happens before the file is
    // touched.
    try {
        text = j.dump(2);
    } catch (const std::exception& e) {
        return tavo::fail(e.what());
    }
    return write_private(folder_ / kTrustedFile, Bytes(text.begin(), text.end()));
}

tavo::Status Store::trust(const Bytes& der) {
    if (auto st = make_folder(); !st) return st;
    auto info = cert_info(der);
    if (!info) return info.failure();
    std::lock_guard lock(*writer(kTrustedWriter));
    auto list = trusted();
    if (!list) return list.failure();
    bool known = std::any_of(list->begin(), list->end(),
                             [&](const Trusted& t) { return t.fingerprint == info->fingerprint; });
    // A signer already listed keeps the name and date of its first entry.
    if (!known) list->push_back(Trusted{info->fingerprint, info->name, utc_text(now())});
    return write_trusted(*list);
}

tavo::Status Store::untrust(std::string_view fingerprint) {
    std::error_code ec;
    // Without a folder there is nothing to remove, and none is created.
    if (!fs::is_directory(folder_, ec)) return {};
    std::lock_guard lock(*writer(kTrustedWriter));
    auto list = trusted();
    if (!list) return list.failure();
    std::erase_if(*list, [&](const Trusted& t) { return t.fingerprint == fingerprint; });
    return write_trusted(*list);
}

std::set<std::string> Store::trusted_fingerprints() {
    std::set<std::string> out;
    // A list that cannot be read adds nothing here, while the user's own identities still count.
    if (auto list = trusted())
        for (const auto& t : *list) out.insert(t.fingerprint);
    for (const auto& i : this->list()) out.insert(i.fingerprint);
    return out;
}

}  // namespace tavoombra::signing::certs
