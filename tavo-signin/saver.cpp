/*
 * Picks the name recorded for the person who saves a document. saver_name tries the account name
 * first and otherwise asks current, which takes the login from the environment and looks it up in
 * the passwd text. Both routes end in clean_name, so a returned name has single blanks between
 * words and stays within kMaxNameChars. The System argument supplies the environment and the
 * passwd path, and no state is kept between calls.
 */
#include "tavo-signin/saver.hpp"

#include <array>
#include <cstdlib>

#include "tavo-recent/io.hpp"
#include "tavo/utf8.hpp"

namespace tavo_signin::saver {

namespace {

namespace utf8 = tavo::utf8;

bool separates_words(char32_t c) {
    return utf8::is_space(c) || c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

std::optional<std::string> non_empty(std::string_view t) {
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

}  // namespace

System host() {
    return System{[](const char* name) -> std::optional<std::string> {
                      const char* v = std::getenv(name);
                      if (!v) return std::nullopt;
                      return std::string(v);
                  },
                  "/etc/passwd"};
}

std::optional<std::string> clean_name(std::string_view raw) {
    const std::string s = utf8::lossy(raw);
    std::string out;
    std::size_t chars = 0;
    bool gap = false;  // a separator was seen since the last word character
    for (std::size_t i = 0; i < s.size() && chars < kMaxNameChars;) {
        const utf8::Char c = utf8::char_at(s, i);
        if (separates_words(c.point)) {
            gap = true;
        } else {
            if (gap && !out.empty()) {
                out += ' ';
                ++chars;
            }
            gap = false;
            // The blank just added may have taken the last place: with 254 characters written it
            // makes 255, this character is left out, and the final trim takes the blank off again.
            if (chars < kMaxNameChars) {
                out.append(s, i, c.length);
                ++chars;
            }
        }
        i += c.length;
    }
    return non_empty(utf8::trim(out));
}

std::optional<std::string> login_name(const System& system) {
    for (const char* name : {"USER", "LOGNAME", "USERNAME"}) {
        auto v = system.env(name);
        if (!v || !utf8::valid(*v)) continue;
        // Returning inside the loop ends the search at the first usable variable: a USER of one
        // blank gives none even if LOGNAME holds a name.
        return non_empty(utf8::trim(*v));
    }
    return std::nullopt;
}

std::optional<std::string> full_name_in_passwd(std::string_view passwd, std::string_view login) {
    while (!passwd.empty()) {
        const std::size_t lf = passwd.find('\n');
        std::string_view line = passwd.substr(0, lf);
        // The line is cut off before any continue, so skipped lines still move the loop on.
        passwd.remove_prefix(lf == std::string_view::npos ? passwd.size() : lf + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty() && line.front() == '#') continue;
        std::array<std::string_view, 5> fields;
        std::size_t count = 0;
        for (std::string_view rest = line;; ++count) {
            const std::size_t colon = rest.find(':');
            if (count < fields.size()) fields[count] = rest.substr(0, colon);
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
        // count is the number of colons, one less than the fields: ann:x:1000:1000:Ann
        // Lee,,:/home/ann:/bin/sh gives 6, and fields[4] is then cut to Ann Lee.
        if (count + 1 < fields.size() || fields[0] != login) continue;
        const std::string_view gecos = fields[4].substr(0, fields[4].find(','));
        return non_empty(utf8::trim(gecos));
    }
    return std::nullopt;
}

std::optional<std::string> current(const System& system) {
    auto login = login_name(system);
    if (!login) return std::nullopt;
    auto passwd = tavo_recent::io::read_whole(system.passwd);
    if (passwd && utf8::valid(*passwd))
        if (auto full = full_name_in_passwd(*passwd, *login)) return full;
    return login;
}

std::optional<std::string> saver_name(bool on, const std::optional<std::string>& account,
                                      const System& system) {
    if (!on) return std::nullopt;
    // An account name that cleans to nothing falls through to the system name.
    if (account)
        if (auto name = clean_name(*account)) return name;
    auto os = current(system);
    return os ? clean_name(*os) : std::nullopt;
}

}  // namespace tavo_signin::saver
