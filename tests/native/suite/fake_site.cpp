/*
 * Starts a Node script as a child process, reads the JSON line it prints first to learn its two
 * addresses, and then drives it over HTTP. Both constructors go through start, which has to fill
 * in the control address before any other call can work. The calls that queue faults, issue codes,
 * accept tokens or fetch the log and store all pass through control, which throws on anything but
 * a 200, so a test stops at the failed step.
 */
#include "fake_site.hpp"

#include <openssl/sha.h>

#include <stdexcept>

#include "tavo-signin/http.hpp"

namespace suite_test {

namespace http = tavo_signin::account::http;

FakeSite::FakeSite() { start(""); }

FakeSite::FakeSite(const std::filesystem::path& cert, const std::filesystem::path& key) {
    start(" --https '" + cert.string() + "' '" + key.string() + "'");
}

void FakeSite::start(const std::string& extra) {
    std::string script = std::string(TAVO_SOURCE_DIR) + "/tests/fake-site/account-site.mjs";
    // With exec the shell is replaced by Node, so the child's process id is Node's own and a
    // signal sent to it reaches the site.
    std::string command = "exec '" + std::string(TAVO_NODE) + "' '" + script + "'" + extra;
    server_ = std::make_unique<ServerChild>(std::vector<std::string>{"/bin/sh", "-c", command});
    const std::string& line = server_->first_line();
    // With exceptions off, text that is not JSON gives a discarded value, which is not an object,
    // so it ends in the throw below with the line quoted.
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_object()) throw std::runtime_error("the fake site did not start: " + line);
    url_ = j["url"].get<std::string>();
    control_url_ = j["control"].get<std::string>();
}

FakeSite::~FakeSite() = default;

nlohmann::json FakeSite::control(const std::string& method, const std::string& route,
                                 const nlohmann::json& body) {
    // A null body sends no body at all, not the text "null".
    http::Request r{method, control_url_ + route, std::nullopt,
                    body.is_null() ? std::nullopt : std::optional<std::string>(body.dump())};
    auto got = http::send(r, {});
    if (!got || got->status != 200) throw std::runtime_error("fake site control failed: " + route);
    return nlohmann::json::parse(got->body);
}

void FakeSite::fault(const nlohmann::json& faults) { control("POST", "/_fake/faults", faults); }

std::string FakeSite::code_for(const std::string& verifier) {
    return control("POST", "/_fake/code", {{"challenge", challenge_of(verifier)}})["code"];
}

void FakeSite::accept_token(const std::string& token) {
    control("POST", "/_fake/account", {{"token", token}});
}

nlohmann::json FakeSite::log() { return control("GET", "/_fake/log", nullptr); }

nlohmann::json FakeSite::store() { return control("GET", "/_fake/store", nullptr); }

nlohmann::json FakeSite::log_of(const std::string& path) {
    // Starting from an array makes a path without requests give an empty list, not null.
    nlohmann::json all = log(), some = nlohmann::json::array();
    for (auto& entry : all)
        if (entry["path"] == path) some.push_back(entry);
    return some;
}

std::string challenge_of(const std::string& verifier) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    static const char* kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    int bits = 0, value = 0;
    for (unsigned char b : digest) {
        value = (value << 8) | b;
        bits += 8;
        // Three bytes give four characters: 8 bits give one and leave 2, then 10 give one and
        // leave 4, then 12 give two and leave none.
        while (bits >= 6) {
            out += kAlphabet[(value >> (bits - 6)) & 63];
            bits -= 6;
        }
    }
    // The digest's 256 bits make 42 characters with 4 bits over; these are filled up with two zero
    // bits for a 43rd, and no "=" padding follows, as base64url allows.
    if (bits > 0) out += kAlphabet[(value << (6 - bits)) & 63];
    return out;
}

}  // namespace suite_test
