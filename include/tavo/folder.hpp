// Listing a folder so that one entry the system cannot read does not end the listing.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tavo/result.hpp"

namespace tavo {

// Failures in a row after which a listing ends with what it has.
inline constexpr int kMaxFolderErrors = 16;

// One step of a listing: the next entry's name, or none at the end or on a failure, which
// sets error to the errno value.
using NextEntry = std::function<std::optional<std::string>(int& error)>;

// The names next gives until its end, "." and ".." left out, skipping every failed step.
std::vector<std::string> entry_names(const NextEntry& next);

// The entries of a folder as paths under it, in the folder's order, read with entry_names.
// Fails with os_error's text when the folder cannot be opened.
Result<std::vector<std::filesystem::path>> folder_entries(const std::filesystem::path& dir);

}  // namespace tavo
