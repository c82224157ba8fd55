// The about record of a build and the producer text the suite writes into PDFs.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tavo_about {

// What the About page shows. Everything from suite_version to profile is fixed when the
// program is built; the rest is what the caller passes.
struct About {
    std::string app;
    std::string version;
    std::string suite_version;
    std::string release;      // "<version>-r<n>"; empty for a development build
    std::string build;        // empty when the build found no revision history
    std::string commit;       // 10 lowercase hex digits
    std::string commit_date;  // RFC 3339 with the committer's offset
    bool modified = false;    // the working tree had changes not in the commit
    std::string git_state;    // "clean", "modified", or "git failed: <why>"
    std::string built;        // UTC RFC 3339, whole seconds, "Z"
    std::string target;       // e.g. x86_64-unknown-linux-gnu
    std::string profile;      // "release" or "debug"
    std::string webkitgtk;    // the web-view framework's version
};

// The record for the given application name, version and framework version. Never fails.
About about(std::string_view app, std::string_view version, std::string_view framework_version);

// The record as the page receives it: its thirteen keys in the order above, camelCase, the
// framework's version under "webkitgtk".
nlohmann::ordered_json to_json(const About& about);

// The version of the WebKitGTK library this process runs with, "major.minor.micro".
std::string webkit_version();

// The producer text of PDFs the suite writes: "TavoStudio", the application name (a leading
// "Tavo" before a capital dropped, ASCII letters and digits only) and the version (ASCII
// letters, digits, ".", "+", "-"), each left out when nothing of it remains.
std::string producer(std::string_view name, std::string_view version);

}  // namespace tavo_about
