// The registry of granted documents, the command-line files, dialog answers, and the
// document commands that need nothing beyond the registry.
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "files/files.hpp"
#include "pick.hpp"
#include "tavo/hex.hpp"

namespace tavoombra::files {

// Lets documents into the registry from the command line, from drops and from file dialogs, and
// answers the page's requests about them. Paths become Sources, grant_all identifies each and
// grants or refuses it, and the resulting Choice goes to the page as JSON; from then on the page's
// id is looked up to reach the Source. The map is shared behind one lock, taken anew for each
// operation and not held while files are identified or read. The flag below makes the command-line
// files a one-time affair for the whole process.
std::atomic<bool> LAUNCHED{false};

tavo::Result<Chosen> Files::grant(Source source) {
    auto id = fresh_id();
    if (!id) return id.failure();
    // Both the id and the name are taken before the lock and before the moves below, which leave
    // id and source empty or unspecified.
    Chosen chosen{*id, source.name()};
    auto map = map_.lock();
    if (!map) return map.failure();
    (*map)->insert_or_assign(std::move(*id), std::move(source));
    return chosen;
}

tavo::Result<Chosen> Files::grant(const std::filesystem::path& path) {
    return grant(Source::from_path(path));
}

Choice Files::grant_all(const std::vector<Source>& sources) {
    Choice choice;
    for (const auto& source : sources) {
        auto kind = kinds::identify(source);
        // A refused kind is wrapped as a failed grant, so both failures take the same branch below
        // and the loop goes on with the next source. The lock is taken once per grant, so other
        // threads may use the registry in between. A file given twice gets two ids.
        auto granted = kind ? grant(source) : tavo::Result<Chosen>(kind.failure());
        if (granted) {
            choice.opened.push_back(std::move(*granted));
        } else {
            choice.refused.push_back(Refused{source.name(), granted.error()});
        }
    }
    return choice;
}

Choice Files::grant_all(const std::filesystem::path& path) {
    return grant_all(std::vector<Source>{Source::from_path(path)});
}

Choice Files::grant_all(const std::vector<std::filesystem::path>& paths) {
    std::vector<Source> sources;
    sources.reserve(paths.size());
    for (const auto& p : paths) sources.push_back(Source::from_path(p));
    return grant_all(sources);
}

tavo::Result<Source> Files::source(const std::string& id) {
    auto map = map_.lock();
    if (!map) return map.failure();
    auto it = (*map)->find(id);
    if (it == (*map)->end()) return tavo::fail(kNotChosen);
    // Being a copy, it stays usable after the lock is gone, even if another thread releases the id
    // meanwhile.
    return it->second;
}

void Files::release(const std::string& id) {
    auto map = map_.lock();
    // An unknown id erases nothing, so releasing twice does no harm.
    if (map) (*map)->erase(id);
}

std::vector<std::filesystem::path> Files::paths() {
    std::vector<std::filesystem::path> out;
    auto map = map_.lock();
    if (!map) return out;
    for (const auto& [id, source] : **map)
        if (const auto* p = source.path()) out.push_back(*p);
    return out;
}

namespace {

// The argument against the working folder, "." components dropped; links and ".." stay as
// given, since resolving either could name another file.
std::filesystem::path absolute_as_given(const std::string& arg) {
    std::error_code ec;
    const auto whole = std::filesystem::absolute(arg, ec);
    // Without a working folder to build on, the argument is used as it was given.
    if (ec) return arg;
    std::filesystem::path out;
    // From the folder /work, "./a/../b.pdf" becomes "/work/a/../b.pdf". If a is a link, that may
    // be another file than "/work/b.pdf".
    for (const auto& part : whole)
        if (part != ".") out /= part;
    return out;
}

}  // namespace

std::vector<std::filesystem::path> launch_paths(const std::vector<std::string>& args) {
    std::vector<std::filesystem::path> out;
    for (std::size_t i = 1; i < args.size(); ++i) {
        struct stat st {};
        if (::stat(args[i].c_str(), &st) == 0 && S_ISREG(st.st_mode))
            out.push_back(absolute_as_given(args[i]));
    }
    return out;
}

std::vector<std::filesystem::path> launch_arguments(const std::vector<std::string>& args) {
    std::vector<std::filesystem::path> out;
    for (std::size_t i = 1; i < args.size(); ++i) {
        struct stat st {};
        // lstat does not follow links, so even a dangling link named "-x" counts as a file and is
        // later refused in words instead of being dropped as an option.
        const bool option = args[i].starts_with('-') && ::lstat(args[i].c_str(), &st) != 0;
        if (!option) out.push_back(absolute_as_given(args[i]));
    }
    return out;
}

std::vector<std::string> process_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    // Arguments are separated and ended by zero bytes. If the file cannot be read this is empty,
    // and so is the answer.
    const std::string all((std::istreambuf_iterator<char>(in)), {});
    std::vector<std::string> args;
    std::size_t at = 0;
    while (at < all.size()) {
        const auto end = all.find('\0', at);
        // An empty argument between two zero bytes is kept, so positions still match. After the
        // last zero byte at equals the size and the loop ends without an extra empty argument.
        args.push_back(all.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return args;
}

Choice launch(Files& files, std::atomic<bool>& launched, const std::vector<std::string>& args) {
    // Reads and sets the flag in one atomic step, so of two calls at once just one goes on. The
    // chance is used up even when no file was named or all were refused.
    if (launched.exchange(true)) return {};
    const auto named = launch_arguments(args);
    Choice choice;
    for (std::size_t i = 0; i < named.size(); ++i) {
        if (choice.opened.size() == kMaxLaunched) {
            // Refusals do not count towards the limit. With 110 arguments, of which 3 among the
            // first 103 were refused, the limit is met at i = 103 and 110 - 103 = 7 are left
            // unopened.
            choice.unopened = named.size() - i;
            break;
        }
        auto one = files.grant_all(named[i]);
        for (auto& c : one.opened) choice.opened.push_back(std::move(c));
        for (auto& r : one.refused) choice.refused.push_back(std::move(r));
    }
    return choice;
}

void drop(App& app, Files& files, const std::vector<std::filesystem::path>& paths) {
    app.emit("ombra-dropped", to_json(files.grant_all(paths)));
}

command::Table commands() {
    using namespace command;
    return {
        {"read_range",
         Runs::sync,
         {state("files"), str("id"), u64("start"), u64("length")},
         [](Args& a) -> Outcome {
             // The id is resolved first, so an id that was never granted or has been released
             // fails before any file is touched.
             auto source = a.state<Files>("files").source(a.str("id"));
             if (!source) return source.failure();
             auto read = read_range(*source, a.u64("start"), a.u64("length"));
             if (!read) return read.failure();
             return bytes(std::move(*read));
         }},
        {"launch_pdfs",
         Runs::sync,
         {state("files")},
         [](Args& a) -> Outcome {
             return value(to_json(launch(a.state<Files>("files"), LAUNCHED, process_arguments())));
         }},
        {"pick_pdfs",
         Runs::async,
         {app(), state("files")},
         [](Args& a) -> Outcome {
             auto picked = pick(a.app(), true);
             if (!picked) return picked.failure();
             return value(to_json(a.state<Files>("files").grant_all(*picked)));
         }},
    };
}

}  // namespace tavoombra::files

namespace tavoombra {

namespace {

// Percent-decoding as URL paths use it: a '%' not followed by two hex digits stays as it is.
std::string percent_decoded(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // "%20" gives 2 * 16 + 0 = 32, a space, while "100%" and "%zz" stay as they are. The text
        // is decoded once only: "%2541" becomes "%41", not "A".
        if (s[i] == '%' && i + 2 < s.size() && tavo::hex_value(s[i + 1]) >= 0 &&
            tavo::hex_value(s[i + 2]) >= 0) {
            out.push_back(
                static_cast<char>(tavo::hex_value(s[i + 1]) * 16 + tavo::hex_value(s[i + 2])));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

std::string lower(std::string_view s) {
    std::string out(s);
    // Passed as unsigned char because tolower is undefined for negative values, which bytes above
    // 127 may have as char.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The scheme of a URL, or nothing when the text does not begin with one.
std::optional<std::string> scheme_of(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0 ||
        !std::isalpha(static_cast<unsigned char>(url[0]))) {
        return std::nullopt;
    }
    for (char c : url.substr(0, colon)) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return std::nullopt;
    }
    return lower(url.substr(0, colon));
}

// A URL's local path the way a file URL gives one.
std::optional<std::filesystem::path> local_path(std::string_view rest) {
    // The query and fragment are cut off before decoding, so an encoded "%3F" or "%23" remains
    // part of the file name. "//localhost/a%20b.pdf#2" ends up as "/a b.pdf".
    rest = rest.substr(0, rest.find_first_of("?#"));
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const auto slash = rest.find('/');
        const std::string host = lower(rest.substr(0, slash));
        // A file on another host has no local path. An empty host, as in "///a", is this machine.
        if (!host.empty() && host != "localhost") return std::nullopt;
        if (slash == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(slash);
    }
    // Also reached without "//", so "file:/a" works, while a relative rest such as "a" is refused.
    if (!rest.starts_with('/')) return std::nullopt;
    std::string path = percent_decoded(rest);
    // A path cannot hold a zero byte; one would cut the name short at every system call.
    if (path.find('\0') != std::string::npos) return std::nullopt;
    return std::filesystem::path(std::move(path));
}

}  // namespace

std::optional<files::Source> source_of(const DialogAnswer& answer) {
    if (const auto* path = std::get_if<std::filesystem::path>(&answer)) {
        return files::Source(files::Source::Path{*path});
    }
    const std::string& url = std::get<Url>(answer).text;
    const auto scheme = scheme_of(url);
    if (!scheme) return std::nullopt;
    if (*scheme == "content") return files::Source(files::Source::Content{url});
    // Lower-casing keeps the scheme's length, so its size plus one for the colon is also the
    // offset in the original text.
    auto path = local_path(std::string_view(url).substr(scheme->size() + 1));
    if (!path) return std::nullopt;
    return files::Source(files::Source::Path{std::move(*path)});
}

}  // namespace tavoombra
