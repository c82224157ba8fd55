#include "kinds/prolog.hpp"

#include <optional>

namespace tavoombra::kinds {

namespace {

using Text = std::u32string_view;
constexpr std::size_t kNone = Text::npos;

bool blank(char32_t c) { return c == U' ' || c == U'\t' || c == U'\n' || c == U'\r'; }

bool letter(char32_t c) { return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z'); }

bool starts(Text s, std::size_t at, Text what) { return s.substr(at, what.size()) == what; }

// The index after `close` at or after `at`, or kNone when it never comes.
std::size_t past(Text s, std::size_t at, Text close) {
    const auto end = s.find(close, at);
    return end == kNone ? kNone : end + close.size();
}

// The index of the subset's "]" from `at`; kNone when the text ends first, nothing when the
// subset holds something no subset holds.
std::optional<std::size_t> subset_end(Text s, std::size_t at) {
    static constexpr Text kKeywords[] = {U"<!ENTITY", U"<!ELEMENT", U"<!ATTLIST", U"<!NOTATION"};
    std::size_t i = at;
    while (i < s.size()) {
        const char32_t c = s[i];
        if (blank(c)) {
            ++i;
            continue;
        }
        if (c == U']') return i;
        bool declaration = false;
        for (const Text k : kKeywords) {
            declaration = declaration ||
                          (starts(s, i, k) && i + k.size() < s.size() && blank(s[i + k.size()]));
        }
        if (c == U'%') {
            i = past(s, i, U";");
        } else if (starts(s, i, U"<!--")) {
            i = past(s, i + 4, U"-->");
        } else if (starts(s, i, U"<?")) {
            i = past(s, i + 2, U"?>");
        } else if (declaration) {
            i += 2;
            while (i != kNone && i < s.size() && s[i] != U'>') {
                if (s[i] == U'"' || s[i] == U'\'') {
                    i = past(s, i + 1, Text(&s[i], 1));
                } else {
                    ++i;
                }
            }
            if (i != kNone && i < s.size()) ++i;
        } else {
            return std::nullopt;
        }
        if (i == kNone) return kNone;
    }
    return kNone;
}

// The index after a document type declaration that begins at `at`; kNone when the text ends
// first, nothing when it is not one.
std::optional<std::size_t> doctype_end(Text s, std::size_t at) {
    std::size_t i = at + 9;  // "<!DOCTYPE"
    if (i >= s.size()) return kNone;
    if (!blank(s[i])) return std::nullopt;
    while (i < s.size() && blank(s[i])) ++i;
    const std::size_t name = i;
    while (i < s.size() && !blank(s[i]) && s[i] != U'[' && s[i] != U'>') ++i;
    if (i == name && i < s.size()) return std::nullopt;
    bool subset = false;
    while (i < s.size()) {
        const char32_t c = s[i];
        if (blank(c)) {
            ++i;
        } else if (c == U'"' || c == U'\'') {
            i = past(s, i + 1, Text(&s[i], 1));
            if (i == kNone) return kNone;
        } else if (c == U'[' && !subset) {
            subset = true;
            const auto close = subset_end(s, i + 1);
            if (!close) return std::nullopt;
            if (*close == kNone) return kNone;
            i = *close + 1;
        } else if (c == U'>') {
            return i + 1;
        } else if (letter(c) && !subset) {
            while (i < s.size() && letter(s[i])) ++i;
        } else {
            return std::nullopt;
        }
    }
    return kNone;
}

bool name_start(char32_t c) {
    return !blank(c) && c != U'!' && c != U'?' && c != U'/' && c != U'<' && c != U'>' && c != U'=';
}

}  // namespace

Prolog read_prolog(Text s) {
    std::size_t i = !s.empty() && s[0] == 0xFEFF ? 1 : 0;
    bool doctype = false;
    const Prolog ended{Prolog::End::text_ended, 0, false};
    while (i < s.size()) {
        if (blank(s[i])) {
            ++i;
        } else if (starts(s, i, U"<?")) {
            i = past(s, i + 2, U"?>");
        } else if (starts(s, i, U"<!--")) {
            i = past(s, i + 4, U"-->");
        } else if (starts(s, i, U"<!DOCTYPE")) {
            if (doctype) return {};
            doctype = true;
            const auto end = doctype_end(s, i);
            if (!end) return {};
            if (*end == kNone) return {Prolog::End::text_ended, 0, true};
            i = *end;
        } else if (s[i] == U'<' && i + 1 < s.size() && name_start(s[i + 1])) {
            return {Prolog::End::root, i, false};
        } else if (s[i] == U'<' && i + 1 == s.size()) {
            return ended;
        } else {
            return {};
        }
        if (i == kNone) return ended;
    }
    return ended;
}

}  // namespace tavoombra::kinds
