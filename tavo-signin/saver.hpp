// The name of the person who saves documents: the signed-in account's name as remembered in
// the settings, else the operating-system user's full name, else the login name; cleaned to
// single blanks between words and at most 255 characters.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tavo_signin::saver {

inline constexpr std::size_t kMaxNameChars = 255;  // Unicode scalar values

// Where the operating-system name comes from. Nothing is cached: each call reads afresh.
struct System {
    // The bytes of an environment variable that is set (empty ones included), else none.
    std::function<std::optional<std::string>(const char* name)> env;
    std::filesystem::path passwd = "/etc/passwd";
};

// The process environment and /etc/passwd.
System host();

// Words split at Unicode white space and control characters (U+0000..U+001F,
// U+007F..U+009F), joined by single blanks, cut to kMaxNameChars, no trailing blank; none
// when nothing is left.
std::optional<std::string> clean_name(std::string_view text);

// The first of USER, LOGNAME, USERNAME that is set and valid UTF-8 (a blank one still
// counts), trimmed; none when it is empty or none is set.
std::optional<std::string> login_name(const System& system = host());

// The full name in the first passwd line for the login (lines starting "#" and lines of
// fewer than five fields skipped): its fifth field up to the first ",", trimmed; none when
// that is empty or no line matches.
std::optional<std::string> full_name_in_passwd(std::string_view passwd, std::string_view login);

// The passwd full name of the login, else the login name; an unreadable passwd is no error.
std::optional<std::string> current(const System& system = host());

// None with the switch off; else the cleaned account name, else the cleaned current name.
std::optional<std::string> saver_name(bool on, const std::optional<std::string>& account,
                                      const System& system = host());

}  // namespace tavo_signin::saver
