// This application as the desktop's default PDF reader, through xdg-mime and the desktop
// entries under the data folders.
#pragma once

#include <array>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavo/result.hpp"

namespace tavoombra::defaults {

inline constexpr std::string_view kMime = "application/pdf";

// This application's desktop entry names, in the order they are looked for.
inline constexpr std::array<std::string_view, 3> kEntryNames = {
    "tavostudio-ombra.desktop", "TavoOmbra.desktop", "tavoombra.desktop"};

// What default_app_status and make_default_app answer.
struct DefaultApp {
    std::optional<std::string> current;  // the default entry for application/pdf
    std::optional<bool> is_default;      // null when current is null
    std::optional<std::string> entry;    // this application's first entry found
    std::string action = "none";         // "set" when entry was found

    // {"platform": "linux", "current", "isDefault", "entry", "action"} in that order.
    nlohmann::ordered_json to_json() const;
};

// The "applications" folders of XDG_DATA_HOME (else HOME/.local/share) and of each part of
// XDG_DATA_DIRS (else /usr/local/share:/usr/share), in that order.
std::vector<std::filesystem::path> application_folders();

// The first of kEntryNames that is a regular file (links followed), folder by folder.
std::optional<std::string> find_entry(const std::vector<std::filesystem::path>& folders);

// Never fails: a missing xdg-mime or no entry gives nulls and "none".
DefaultApp status();

// Makes this application the default for application/pdf and answers the status read again.
// Fails with "This system chooses the PDF app itself." (no entry), "xdg-mime could not be run
// (<system error>)" or "xdg-mime did not accept the change".
tavo::Result<DefaultApp> make_default();

}  // namespace tavoombra::defaults
