#include "sync/engine.hpp"

namespace tavoombra::sync {

Json Outcome::to_json() const {
    Json j;
    j["state"] = state;
    j["message"] = message;
    j["appearances"] = appearances;
    Json s = Json::object();
    for (const auto& [id, words] : status) s[id] = words;
    j["status"] = s;
    j["sent"] = sent;
    j["received"] = received;
    j["removed"] = removed;
    j["copies"] = copies;
    j["certificatesChanged"] = certificates_changed;
    return j;
}

// Placeholder pass until the engine lands: hands the styles back as sent.
Outcome run(Remote&, const tavo_vault::VaultKey&, State&, signing::certs::Store&,
            const Json& appearances, const std::string&) {
    Outcome out;
    out.appearances = appearances;
    return out;
}

}  // namespace tavoombra::sync
