/*
 * Reads a document from disk and turns it into HTML, and resolves the links it holds to files
 * beside it. render works in a fixed order: size check, read, UTF-8 check, byte-order mark
 * removed, front matter split off, quotes capped, then to_html, because each step relies on the
 * one before. picture and open_linked both send their link through confined, which yields a
 * canonical path under a given root; picture uses the wider root from picture_root, open_linked
 * just the document's folder. picture then opens the file and checks it again by its descriptor,
 * while open_linked hands the path to the grant. Nothing is kept between calls, and expected
 * failures come back as text in a Result.
 */
#include "markdown/markdown.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "markdown/text.hpp"

namespace tavoombra::markdown {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr const char* kNoContent = "this system does not open documents by content address";
constexpr const char* kNoFolder = "the document has no folder";
constexpr const char* kTooLarge = " is too large to show";

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }


// The value 0 to 15 of a hex digit in either case, or -1, which percent_decode takes as "leave
// this % alone".
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = ascii_lower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// "%" and two hex digits become that byte; every other byte, a lone "%" included, stays.
std::string percent_decode(std::string_view link) {
    std::string out;
    out.reserve(link.size());
    for (std::size_t i = 0; i < link.size(); ++i) {
        // Both digits must exist: in "a%4" the "%" at index 1 fails 1 + 2 < 3 and stays. "%2E"
        // gives 2 * 16 + 14 = 46, a dot. Decoded bytes are not scanned again, so "%252E" ends as
        // "%2E".
        if (link[i] == '%' && i + 2 < link.size()) {
            const int hi = hex_digit(link[i + 1]);
            const int lo = hex_digit(link[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += link[i];
    }
    return out;
}

// The folder of a document as a path names it; none for the root or an empty path.
std::optional<fs::path> folder_of(const fs::path& document) {
    // "notes.md" has the empty path as its folder, which is a valid answer and not the same as
    // none; resolved reads it as the working directory.
    if (!document.has_relative_path()) return std::nullopt;
    return document.parent_path();
}

// An empty folder is the working directory.
std::optional<fs::path> resolved(const fs::path& path) {
    // realpath fails unless the whole path exists, and its result has no "..", "." or symbolic
    // links left, which is what makes the comparison in inside meaningful. With a null buffer it
    // allocates the result, so it must be freed here.
    char* real = ::realpath(path.empty() ? "." : path.c_str(), nullptr);
    if (!real) return std::nullopt;
    fs::path out(real);
    std::free(real);
    return out;
}

// Compares whole components, so "/a/bc" is not inside "/a/b" although the string begins with it.
// Both paths must be canonical, since ".." and links are not interpreted here. A path counts as
// inside itself.
bool inside(const fs::path& target, const fs::path& root) {
    auto t = target.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++t) {
        if (r->empty()) continue;  // a trailing separator
        if (t == target.end() || *t != *r) return false;
    }
    return true;
}

std::string shown(const std::string& name, const std::string& reason) {
    return name + " cannot be shown: " + reason;
}

// Reads exactly `size` bytes from the start; false when the file gives fewer.
bool read_exactly(const fs::path& path, std::size_t size, std::string& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    out.resize(size);
    std::size_t done = 0;
    // read may return less than asked for, so the loop goes on until the size is reached. End of
    // file or an error ends it early, and the final comparison turns that into false. Bytes added
    // to the file after its size was taken are not read.
    while (done < size) {
        const ssize_t n = ::read(fd, out.data() + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return done == size;
}

// An open file, closed with its holder.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    // A copy would close the same descriptor twice, the second time perhaps after the number was
    // given to another file.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// Where the kernel says an open file is.
std::optional<fs::path> opened_path(int fd) {
    std::error_code ec;
    // The link follows the descriptor, not the name it was opened by, so a rename or a swapped
    // link after the open shows here. For a deleted file Linux adds " (deleted)" to the path,
    // which then fails the extension check in picture.
    fs::path p = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    if (ec) return std::nullopt;
    return p;
}

// The rest of the file, at most `limit` bytes; errno is left set on failure, and `over` tells of
// a file that holds more.
std::optional<tavo::Bytes> read_whole(int fd, std::size_t limit, bool& over) {
    over = false;
    tavo::Bytes out;
    std::array<std::uint8_t, 65536> chunk;
    for (;;) {
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        // Checked before the chunk is added, so the result never grows past the limit; a file of
        // exactly `limit` bytes passes. When `over` is set the bytes gathered so far are still
        // returned, so the caller must test `over` before using them.
        if (out.size() + static_cast<std::size_t>(n) > limit) {
            over = true;
            break;
        }
        out.insert(out.end(), chunk.begin(), chunk.begin() + n);
    }
    return out;
}

}  // namespace

nlohmann::ordered_json to_json(const Rendered& rendered) {
    nlohmann::ordered_json out;
    out["html"] = rendered.html;
    // Both branches are given the same JSON type, as the conditional needs; the null keeps the key
    // present when there is no block.
    out["frontMatter"] = rendered.front_matter ? nlohmann::ordered_json(*rendered.front_matter)
                                               : nlohmann::ordered_json(nullptr);
    return out;
}

tavo::Result<fs::path> confined(const fs::path& document, std::string_view link,
                                const fs::path& root) {
    // Decoding comes before the checks, so "%2Fetc" is refused just like "/etc". The same decoded
    // string is used for the checks, the lookup and the messages.
    const std::string decoded = text::lossy_utf8(percent_decode(link));
    // An absolute path would replace the folder when joined with "/", and a NUL would cut the path
    // short when it is passed to realpath as a C string.
    if (decoded.empty() || decoded.front() == '/' || decoded.find('\0') != std::string::npos ||
        decoded.find(':') != std::string::npos) {
        return tavo::fail(decoded + " is not a path next to the document");
    }
    const auto folder = folder_of(document);
    if (!folder) return tavo::fail(kNoFolder);
    // ".." is allowed in a link: what counts is where the resolved target lies. From
    // "/p/docs/a.md", "../img/x.png" becomes "/p/img/x.png", which is inside a root of "/p" but
    // outside "/p/docs".
    const auto target = resolved(*folder / decoded);
    if (!target) return tavo::fail(decoded + " is not there");
    const auto allowed = resolved(root);
    if (!allowed) return tavo::fail("the document's folder cannot be read");
    if (!inside(*target, *allowed)) {
        return tavo::fail(decoded + " is outside the folder Ombra reads from");
    }
    struct stat st;
    // The target is already resolved, so stat sees the file itself; folders, devices and pipes are
    // refused.
    if (::stat(target->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return tavo::fail(decoded + " is not a file");
    }
    return *target;
}

fs::path picture_root(const fs::path& folder) {
    for (fs::path at = folder;; at = at.parent_path()) {
        struct stat st;
        // lstat does not follow links, so an entry that is a dangling link counts too.
        if (::lstat((at / ".git").c_str(), &st) == 0) return at;
        // The parent of "/" is "/" itself, and a relative path ends at the empty path, whose
        // ".git" is looked up in the working directory before the loop stops.
        if (at.empty() || at == at.parent_path()) break;
    }
    return folder;
}

Split split_front_matter(std::string_view text) {
    std::size_t at;
    if (text.starts_with("---\n")) {
        at = 4;
    } else if (text.starts_with("---\r\n")) {
        at = 5;
    } else {
        return {std::nullopt, text};
    }
    const std::size_t start = at;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        std::string_view line =
            text.substr(at, end == std::string_view::npos ? text.npos : end - at);
        if (line.ends_with('\r')) line.remove_suffix(1);
        // For "---\na: 1\n---\nText" the block starts at 4 and the closing line is found at 9, so
        // the front matter is the 5 bytes "a: 1\n" and the body starts at 13. The results are
        // views of `text` and live only as long as its storage.
        if (line == "---" || line == "...") {
            const std::size_t body = end == std::string_view::npos ? text.size() : end + 1;
            return {text.substr(start, at - start), text.substr(body)};
        }
        if (end == std::string_view::npos) break;
        at = end + 1;
    }
    return {std::nullopt, text};
}

std::optional<std::string> cap_quotes(std::string_view text) {
    // The length of a line's leading run and the ">" it holds.
    const auto run_of = [&](std::size_t at, std::size_t& markers) {
        std::size_t i = at;
        markers = 0;
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '>')) {
            if (text[i] == '>') ++markers;
            ++i;
        }
        return i - at;
    };
    const auto next_line = [&](std::size_t at) {
        const std::size_t end = text.find('\n', at);
        return end == std::string_view::npos ? text.size() : end + 1;
    };
    bool needed = false;
    // A first pass only looks for a line over the limit, so a text without one costs no copy.
    for (std::size_t at = 0; at < text.size() && !needed; at = next_line(at)) {
        std::size_t markers;
        run_of(at, markers);
        needed = markers > kMaxQuoteNesting;
    }
    if (!needed) return std::nullopt;
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t next = next_line(at);
        std::size_t markers;
        const std::size_t run = run_of(at, markers);
        if (markers > kMaxQuoteNesting) {
            // With 40 ">" in its run, a line comes out as 32 ">", a blank and what followed the
            // run. The blanks and tabs of the run go too. The line's LF lies after the run, since
            // run_of stops at it, and is copied with the rest.
            out.append(kMaxQuoteNesting, '>');
            out += ' ';
            out.append(text.substr(at + run, next - at - run));
        } else {
            out.append(text.substr(at, next - at));
        }
        at = next;
    }
    return out;
}

tavo::Result<Rendered> render(const Document& document) {
    if (!document.path) return tavo::fail(shown(document.name, kNoContent));
    struct stat st;
    if (::stat(document.path->c_str(), &st) != 0) {
        return tavo::fail(
            shown(document.name, "it cannot be read (" + text::error_kind(errno) + ")"));
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // Tested before reading, so an oversized file is never loaded.
    if (size > kMaxText) {
        return tavo::fail(
            shown(document.name, "it is larger than " + std::to_string(kMaxText / kMiB) +
                                     " MB, which is more than Ombra shows as Markdown"));
    }
    std::string bytes;
    if (!read_exactly(*document.path, static_cast<std::size_t>(size), bytes)) {
        return tavo::fail(shown(document.name, "it cannot be read"));
    }
    if (!text::valid_utf8(bytes))
        return tavo::fail(shown(document.name, "it is not text in UTF-8"));
    std::string_view text = bytes;
    if (text.starts_with(kBom)) text.remove_prefix(kBom.size());
    const Split split = split_front_matter(text);
    // `split` holds views into `bytes`, and `capped` owns its text only when a line was rewritten.
    // Both must outlive the conversion, and the front matter is copied into the result for the
    // same reason.
    const auto capped = cap_quotes(split.body);
    auto html = to_html(capped ? std::string_view(*capped) : split.body);
    if (!html) return tavo::fail(shown(document.name, html.error()));
    Rendered out;
    out.html = std::move(*html);
    if (split.front_matter) out.front_matter = std::string(*split.front_matter);
    return out;
}

tavo::Result<tavo::Bytes> picture(const Document& document, std::string_view link) {
    if (!document.path) return tavo::fail("pictures beside this document cannot be read");
    const auto folder = folder_of(*document.path);
    if (!folder) return tavo::fail(kNoFolder);
    const fs::path root = picture_root(*folder);
    auto target = confined(*document.path, link, root);
    if (!target) return target.failure();
    if (!named_picture(*target)) return tavo::fail(std::string(link) + " is not a picture");
    // The checks went by names; what is read is the file that was opened, so a link put in
    // between cannot lead outside the folder or to something that is not a picture.
    const Fd fd(::open(target->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) return tavo::fail(text::os_error(errno));
    const auto opened = opened_path(fd.get());
    const auto allowed = resolved(root);
    if (!opened || !allowed || !inside(*opened, *allowed) || !named_picture(*opened)) {
        return tavo::fail(std::string(link) + " is outside the folder Ombra reads from");
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return tavo::fail(text::os_error(errno));
    if (!S_ISREG(st.st_mode)) return tavo::fail(std::string(link) + " is not a file");
    if (static_cast<std::uint64_t>(st.st_size) > kMaxPicture) {
        return tavo::fail(std::string(link) + kTooLarge);
    }
    bool over = false;
    // The limit is passed again because the size from fstat can be out of date by the time the
    // bytes are read.
    auto bytes = read_whole(fd.get(), kMaxPicture, over);
    if (!bytes) return tavo::fail(text::os_error(errno));
    // The file grew past the limit after its size was read.
    if (over) return tavo::fail(std::string(link) + kTooLarge);
    return std::move(*bytes);
}

tavo::Result<nlohmann::ordered_json> open_linked(const Document& document, std::string_view link,
                                                 const Grant& grant) {
    if (!document.path) return tavo::fail("files beside this document cannot be opened");
    const auto folder = folder_of(*document.path);
    if (!folder) return tavo::fail(kNoFolder);
    // The root is the document's own folder, so a link through ".." that ends outside it fails
    // here, even where picture would accept it.
    auto target = confined(*document.path, link, *folder);
    if (!target) return target.failure();
    if (!named_markdown(*target)) return tavo::fail(std::string(link) + " is not a Markdown file");
    // The grant is called last, with the canonical path, so a refused link never leads to a new
    // document.
    return grant(*target);
}

}  // namespace tavoombra::markdown
