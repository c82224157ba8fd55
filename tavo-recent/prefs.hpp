// The suite's shared preference file <state>/prefs.json: one JSON object, two-space indent,
// keys sorted, no final newline. This library reads and writes the key "nameInDocuments" and
// keeps every other key as it is.
#pragma once

#include <filesystem>

#include "tavo/result.hpp"

namespace tavo_recent {

inline constexpr const char* kNoPrefsDir = "TavoStudio has no state directory for its preferences";

// <state>/prefs.json, or kNoPrefsDir.
tavo::Result<std::filesystem::path> suite_prefs_path();

// Whether the user's name goes into documents the suite saves: the boolean "nameInDocuments",
// true when there is no state directory, the file is missing, unreadable or not an object,
// or the key holds anything but a boolean. Never fails.
bool name_in_documents();
bool name_in_documents_at(const std::filesystem::path& prefs);

// Sets "nameInDocuments" through "prefs.json.<pid>.tmp", flushed and renamed over the file. A
// file that is not a JSON object is replaced by one holding only the key. Fails with
// kNoPrefsDir or the system's error text.
tavo::Status set_name_in_documents(bool on);
tavo::Status set_name_in_documents_at(const std::filesystem::path& prefs, bool on);

}  // namespace tavo_recent
