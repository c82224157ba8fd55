// The account site: which address counts as it, and the test every address passes before a
// token or a sign-in code is sent there.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tavo/result.hpp"

namespace tavo_signin {

// The maker's account site, used when the settings key accountSite gives none.
inline constexpr std::string_view kDefaultSite = "https://tavostudio.com";

inline constexpr const char* kNotSecure =
    "The account site is not a secure address, so nothing was sent.";

// https:// with a plain authority, or http:// to 127.0.0.1, localhost or [::1] with an
// optional port of digits. Exact and case-sensitive; blanks around the text are ignored.
bool token_destination_allowed(std::string_view address);

// The site base from the accountSite value: trimmed, every trailing "/" removed, the default
// when nothing is left; kNotSecure when the address test refuses it.
tavo::Result<std::string> account_site_from(const std::optional<std::string>& value);

}  // namespace tavo_signin
