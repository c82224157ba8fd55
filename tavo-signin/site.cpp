#include "tavo-signin/site.hpp"

#include "tavo/utf8.hpp"

namespace tavo_signin {

namespace {

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// The text after the prefix up to the first "/", "?" or "#".
std::string_view authority_after(std::string_view text, std::string_view prefix) {
    std::string_view rest = text.substr(prefix.size());
    return rest.substr(0, rest.find_first_of("/?#"));
}

bool plain_authority(std::string_view authority) {
    if (authority.empty()) return false;
    // In a URL the real host follows an "@", and browsers read a backslash as a slash, so with
    // either one the text may lead to another host than it seems to.
    if (authority.find_first_of("@\\") != std::string_view::npos) return false;
    for (char32_t c : tavo::utf8::decode(authority))
        if (is_control(c) || tavo::utf8::is_space(c)) return false;
    return true;
}

bool loopback_authority(std::string_view authority) {
    std::string_view host, rest;
    // Matched first because its own colons would mislead the search for the port.
    if (authority.starts_with("[::1]")) {
        host = authority.substr(0, 5);
        rest = authority.substr(5);
    } else {
        auto colon = authority.find(':');
        host = authority.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view{} : authority.substr(colon);
    }
    if (!rest.empty()) {
        if (rest.size() < 2 || rest[0] != ':') return false;
        for (char c : rest.substr(1))
            if (c < '0' || c > '9') return false;
    }
    return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

}  // namespace

bool token_destination_allowed(std::string_view address) {
    const std::string_view text = tavo::utf8::trim(address);
    constexpr std::string_view kHttps = "https://", kHttp = "http://";
    if (text.starts_with(kHttps)) return plain_authority(authority_after(text, kHttps));
    if (!text.starts_with(kHttp)) return false;
    const std::string_view authority = authority_after(text, kHttp);
    return plain_authority(authority) && loopback_authority(authority);
}

tavo::Result<std::string> account_site_from(const std::optional<std::string>& value) {
    std::string site;
    if (value) {
        std::string_view v = tavo::utf8::trim(*value);
        while (!v.empty() && v.back() == '/') v.remove_suffix(1);
        site = std::string(v);
    }
    if (site.empty()) site = std::string(kDefaultSite);
    if (!token_destination_allowed(site)) return tavo::fail(kNotSecure);
    return site;
}

}  // namespace tavo_signin
