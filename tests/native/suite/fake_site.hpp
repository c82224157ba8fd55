// The fake account site (tests/fake-site/account-site.mjs) run as a child of the test, on
// 127.0.0.1, with its fault queue and request log reached through its control routes.
#pragma once

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "../server_child.hpp"

namespace suite_test {

class FakeSite {
public:
    // Plain http, or https with the given certificate and key files.
    FakeSite();
    FakeSite(const std::filesystem::path& cert, const std::filesystem::path& key);
    ~FakeSite();
    FakeSite(const FakeSite&) = delete;
    FakeSite& operator=(const FakeSite&) = delete;

    const std::string& url() const { return url_; }
    // Queues faults ({route, status, body, contentType, headers, hangMs, close}).
    void fault(const nlohmann::json& faults);
    // A sign-in code for the verifier's challenge, as the approval page issues it.
    std::string code_for(const std::string& verifier);
    // A token the site accepts.
    void accept_token(const std::string& token);
    // Every request the site has seen, but the control routes.
    nlohmann::json log();
    nlohmann::json log_of(const std::string& path);
    // Every account's signature store: {username: {vault, items}}.
    nlohmann::json store();

private:
    void start(const std::string& extra);
    nlohmann::json control(const std::string& method, const std::string& route,
                           const nlohmann::json& body);
    std::unique_ptr<ServerChild> server_;
    std::string url_;
    std::string control_url_;
};

// The S256 challenge of a verifier.
std::string challenge_of(const std::string& verifier);

}  // namespace suite_test
