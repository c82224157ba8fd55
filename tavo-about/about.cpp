/*
 * Gathers the facts fixed at build time and the caller's names into one record, turns that record
 * into JSON, and makes the producer text for PDFs. The producer text is built apart from the
 * record: the name is trimmed, loses its suite prefix and is then filtered, in that order.
 */
#include "tavo-about/about.hpp"

#include <webkit2/webkit2.h>

#include "tavo-about/facts.hpp"
#include "tavo/utf8.hpp"

namespace tavo_about {

namespace {

// Plain range tests, so the locale has no say and every byte of a non-ASCII letter fails.
bool ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// A leading "Tavo" goes when a capital follows it: TavoOmbra is Ombra, Tavolo stays.
std::string_view without_suite_prefix(std::string_view name) {
    constexpr std::string_view kTavo = "Tavo";
    // The size test comes first, so the name "Tavo" alone is kept and name[4] is read only when it
    // exists.
    if (name.size() > kTavo.size() && name.substr(0, kTavo.size()) == kTavo &&
        name[kTavo.size()] >= 'A' && name[kTavo.size()] <= 'Z')
        name.remove_prefix(kTavo.size());
    return name;
}

template <class Keep>
std::string filtered(std::string_view text, Keep keep) {
    std::string out;
    for (char c : text)
        if (keep(c)) out += c;
    return out;
}

}  // namespace

About about(std::string_view app, std::string_view version, std::string_view framework_version) {
    // The values are matched to the fields of About by position. Most are strings, so two swapped
    // lines would still compile and show the wrong facts.
    return About{std::string(app),
                 std::string(version),
                 std::string(facts::kSuiteVersion),
                 std::string(facts::kRelease),
                 std::string(facts::kBuild),
                 std::string(facts::kCommit),
                 std::string(facts::kCommitDate),
                 facts::kModified,
                 std::string(facts::kGitState),
                 std::string(facts::kBuilt),
                 std::string(facts::kTarget),
                 TAVO_ABOUT_PROFILE,
                 std::string(framework_version)};
}

nlohmann::ordered_json to_json(const About& a) {
    return {{"app", a.app},
            {"version", a.version},
            {"suiteVersion", a.suite_version},
            {"release", a.release},
            {"build", a.build},
            {"commit", a.commit},
            {"commitDate", a.commit_date},
            {"modified", a.modified},
            {"gitState", a.git_state},
            {"built", a.built},
            {"target", a.target},
            {"profile", a.profile},
            {"webkitgtk", a.webkitgtk}};
}

std::string webkit_version() {
    // These functions ask the library loaded at run time; the WEBKIT_*_VERSION macros would give
    // the version of the headers.
    return std::to_string(webkit_get_major_version()) + "." +
           std::to_string(webkit_get_minor_version()) + "." +
           std::to_string(webkit_get_micro_version());
}

std::string producer(std::string_view name, std::string_view version) {
    // Trimming comes first because a leading space would hide the prefix. " TavoOmbra" becomes
    // "Ombra", and with version "1.2 b" the result is "TavoStudio Ombra 1.2b".
    const std::string n = filtered(without_suite_prefix(tavo::utf8::trim(name)), ascii_alnum);
    const std::string v = filtered(
        version, [](char c) { return ascii_alnum(c) || c == '.' || c == '+' || c == '-'; });
    // Without a name the version is left out too, so it can't be read as the version of the suite.
    if (n.empty()) return "TavoStudio";
    if (v.empty()) return "TavoStudio " + n;
    return "TavoStudio " + n + " " + v;
}

}  // namespace tavo_about
