/*
 * Reads and changes one boolean in the JSON preference file below the state folder. The functions
 * without a path find the file and hand over to their _at forms, which parse it anew on each call.
 * Reading falls back to true, while writing reports its errors.
 */
#include "tavo-recent/prefs.hpp"

#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>

#include "tavo-recent/io.hpp"
#include "tavo-recent/journal.hpp"

namespace tavo_recent {

namespace {

constexpr const char* kKey = "nameInDocuments";

// The file's object, or an empty one when it is missing, unreadable or not an object.
nlohmann::json read_object(const std::filesystem::path& prefs) {
    auto text = io::read_whole(prefs);
    if (!text) return nlohmann::json::object();
    auto j = nlohmann::json::parse(*text, nullptr, false);
    return j.is_object() ? j : nlohmann::json::object();
}

}  // namespace

tavo::Result<std::filesystem::path> suite_prefs_path() {
    auto root = state_root();
    if (!root) return tavo::fail(kNoPrefsDir);
    return *root / "prefs.json";
}

bool name_in_documents() {
    auto path = suite_prefs_path();
    return !path || name_in_documents_at(*path);
}

bool name_in_documents_at(const std::filesystem::path& prefs) {
    auto j = read_object(prefs);
    auto it = j.find(kKey);
    // The tests run left to right, so get<bool> meets only a boolean. Only a stored false gives
    // false; the string "false" still gives true.
    return it == j.end() || !it->is_boolean() || it->get<bool>();
}

tavo::Status set_name_in_documents(bool on) {
    auto path = suite_prefs_path();
    if (!path) return path.failure();
    return set_name_in_documents_at(*path, on);
}

tavo::Status set_name_in_documents_at(const std::filesystem::path& prefs, bool on) {
    // The whole object is read and written back so that the other keys survive.
    auto j = read_object(prefs);
    j[kKey] = on;
    if (auto made = io::make_folder(prefs.parent_path()); !made) return made;
    std::filesystem::path temp = prefs;
    temp += "." + std::to_string(::getpid()) + ".tmp";
    return io::write_then_rename(temp, prefs, j.dump(2));
}

}  // namespace tavo_recent
