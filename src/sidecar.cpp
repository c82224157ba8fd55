// Book annotation side files: the annotations folder, the moved-book search and the commands.
#include "sidecar.hpp"
#include "markdown/markdown.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>
#include <vector>

#include "pick.hpp"
#include "save/save.hpp"
#include "tavo/folder.hpp"
#include "tavo/path_bytes.hpp"
#include "utf8.hpp"

namespace tavoombra::sidecar {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The system's word for text that is not UTF-8.
constexpr const char* kInvalidData = "invalid data";
// Why a side file is not read: what stands at its name, or its size.
constexpr const char* kNotRegular = "not a regular file";
constexpr const char* kLarger = "larger than Ombra keeps";

bool named_markdown(std::string_view name) {
    return markdown::named_markdown(std::filesystem::path(std::string(name)));
}

std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A file's whole text, or the words for why it cannot be had; `absent` tells a missing file
// apart. Opened without blocking and read only when it is a regular file of at most
// kMaxSideFile bytes, so that a FIFO or a device in the folder cannot hang the reader and a
// huge file cannot fill the memory.
tavo::Result<std::string> read_text(const fs::path& file, bool* absent = nullptr) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (absent) *absent = errno == ENOENT;
        return tavo::fail(files::error_kind(errno));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        return tavo::fail(files::error_kind(error));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return tavo::fail(S_ISDIR(st.st_mode) ? files::error_kind(EISDIR) : kNotRegular);
    }
    std::string text;
    char buffer[1 << 16];
    int error = 0;
    bool over = false;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error = errno;
        if (n <= 0) break;
        if (text.size() + static_cast<std::size_t>(n) > kMaxSideFile) {
            over = true;
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (error) return tavo::fail(files::error_kind(error));
    if (over) return tavo::fail(kLarger);
    if (utf8::form(bytes_of(text)) != utf8::Form::valid) return tavo::fail(kInvalidData);
    return text;
}

std::optional<std::string> text_at(const Json& value, const std::string& pointer) {
    const Json::json_pointer at(pointer);
    if (!value.contains(at) || !value.at(at).is_string()) return std::nullopt;
    return value.at(at).get<std::string>();
}

// The book path a side file recorded: its bytes where it kept them, else its text.
std::optional<std::string> recorded_path(const Json& side) {
    const auto text = text_at(side, "/ombra/path");
    if (!text) return std::nullopt;
    const auto bytes = text_at(side, std::string("/ombra/") + tavo::kPathBytes);
    return tavo::recorded_path(*text, bytes.value_or(""));
}

// Records the book's path in the collection's `ombra` object: its text, and its bytes when
// the text cannot hold them (a bytes member the page sent back from another copy goes).
void put_path(Json& ombra, const std::string& path) {
    ombra["path"] = utf8::lossy(path);
    if (auto bytes = tavo::bytes_beyond_text(path); !bytes.empty())
        ombra[tavo::kPathBytes] = std::move(bytes);
    else
        ombra.erase(tavo::kPathBytes);
}

// Whether the book a side file recorded still lies at its recorded path with the content that
// names the file: then the side file is that book's, never another's of the same name.
bool recorded_book_still_there(const Json& side, const fs::path& file, const std::string& own) {
    const auto recorded = recorded_path(side);
    if (!recorded || *recorded == own) return false;
    const auto source = files::Source::from_path(*recorded);
    struct stat st {};
    if (!source.path() || ::stat(source.path()->c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    auto now = hash(source);
    // A book that is there but cannot be read now may still be the same: it keeps its file.
    return !now || *now == utf8::lossy(file.stem().native());
}

struct Candidate {
    fs::path file;
    struct timespec modified {};
    Json value;
};

bool later(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// The side files of the folder made for a book of this name (and path, for Markdown), in the
// folder's order.
std::vector<Candidate> candidates(const fs::path& folder, const Book& book) {
    std::vector<Candidate> out;
    auto entries = tavo::folder_entries(folder);
    if (!entries) return out;
    const fs::path own = book.hash + ".json";
    for (const fs::path& file : *entries) {
        if (file.filename() == own || file.extension() != ".json") continue;
        auto text = read_text(file);
        if (!text) continue;
        Candidate c{file, {}, Json::parse(*text, nullptr, false)};
        if (c.value.is_discarded() || text_at(c.value, "/ombra/name") != book.name) continue;
        if (book.markdown && recorded_path(c.value) != book.path) continue;
        struct stat st {};
        if (::stat(file.c_str(), &st) == 0 && st.st_mtim.tv_sec >= 0) c.modified = st.st_mtim;
        out.push_back(std::move(c));
    }
    return out;
}

}  // namespace

void Sidecars::forget(const std::string& id) {
    auto map = map_.lock();
    if (map) (*map)->erase(id);
}

nlohmann::ordered_json to_json(const Read& r) {
    return nlohmann::ordered_json{{"json", r.json ? nlohmann::ordered_json(*r.json) : nullptr},
                                  {"moved", r.moved}};
}

tavo::Result<fs::path> dir(const App& app) {
    const auto folder = app.data_dir() / kFolder;
    std::error_code e;
    fs::create_directories(folder, e);
    if (e) return tavo::fail(files::os_error(e.value()));
    return folder;
}

tavo::Result<std::string> hash(const files::Source& source) {
    auto length = files::source_size(source);
    if (!length) return length.failure();
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
    for (std::uint64_t at = 0; at < *length;) {
        auto piece = files::read_range(source, at, kHashPiece);
        if (!piece) return piece.failure();
        if (piece->empty()) break;
        EVP_DigestUpdate(ctx.get(), piece->data(), piece->size());
        at += piece->size();
    }
    std::uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &n);
    return hex(std::span(digest, n));
}

tavo::Result<Json> check(std::string_view text) {
    if (text.size() > kMaxText) return tavo::fail(kTooLarge);
    struct TooDeep {};
    // Writing the collection again recurses once per level: a bound keeps a hostile nesting
    // from exhausting the stack.
    const Json::parser_callback_t bounded = [](int depth, Json::parse_event_t event, Json&) {
        const bool opens =
            event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
        if (opens && depth >= kMaxDepth) throw TooDeep{};
        return true;
    };
    Json value;
    try {
        value = Json::parse(text, bounded);
    } catch (const TooDeep&) {
        return tavo::fail("the annotations are not valid JSON (recursion limit exceeded)");
    } catch (const Json::exception& e) {
        return tavo::fail(std::string("the annotations are not valid JSON (") + e.what() + ")");
    }
    const auto type = value.is_object() ? value.find("type") : value.end();
    if (!value.is_object() || type == value.end() || *type != "AnnotationCollection")
        return tavo::fail(kNotCollection);
    const auto items = value.find("items");
    if (items == value.end() || !items->is_array()) return tavo::fail(kNoItems);
    return value;
}

tavo::Result<Found> read_in(const fs::path& folder, const Book& book) {
    bool absent = false;
    auto text = read_text(folder / (book.hash + ".json"), &absent);
    if (text) return Found{std::move(*text), std::nullopt};
    if (!absent) return tavo::fail("the book's annotations cannot be read (" + text.error() + ")");

    auto found = candidates(folder, book);
    // Newest first, the folder's order among equal times: the first whose own book is gone.
    std::stable_sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
        return later(a.modified, b.modified);
    });
    for (const auto& c : found) {
        if (recorded_book_still_there(c.value, c.file, book.path)) continue;
        auto again = read_text(c.file);
        // Text the page never receives must not be deleted by its next write.
        if (!again) return Found{};
        return Found{std::move(*again), c.file};
    }
    return Found{};
}

tavo::Result<Read> read(const App& app, files::Files& files, Sidecars& sidecars,
                        const std::string& id) {
    auto source = files.source(id);
    if (!source) return source.failure();
    auto digest = hash(*source);
    if (!digest) return digest.failure();
    const tavo::Bytes stored = source->stored();
    const Book book{*digest, source->name(), std::string(stored.begin(), stored.end()),
                    named_markdown(source->name())};
    auto folder = dir(app);
    if (!folder) return folder.failure();
    auto found = read_in(*folder, book);
    if (!found) return found.failure();

    auto map = sidecars.lock();
    if (!map) return map.failure();
    (**map)[id] = Entry{book.hash, book.name, book.path, found->from};
    return Read{std::move(found->text), found->from.has_value()};
}

tavo::Status write(const App& app, Sidecars& sidecars, const std::string& id,
                   std::string_view json) {
    // Held to the end: writes of all books run one at a time, and the entry cannot change.
    auto map = sidecars.lock();
    if (!map) return map.failure();
    auto entry = (*map)->find(id);
    if (entry == (*map)->end()) return tavo::fail(kNotRead);
    auto folder = dir(app);
    if (!folder) return folder.failure();
    auto collection = check(json);
    if (!collection) return collection.failure();
    if (!collection->contains("ombra")) (*collection)["ombra"] = Json::object();
    Json& ombra = (*collection)["ombra"];
    if (!ombra.is_object()) return tavo::fail(kOmbraNotObject);
    put_path(ombra, entry->second.path);
    const std::string text = collection->dump(-1, ' ', false, Json::error_handler_t::replace);
    auto written = save::safe_write(*folder / (entry->second.hash + ".json"), bytes_of(text));
    if (!written) return written.failure();
    if (auto& old = entry->second.moved_from) {
        std::error_code ignored;
        fs::remove(*old, ignored);
        old.reset();
    }
    return {};
}

std::string suggested_name(const std::string& name) {
    const auto dot = name.rfind('.');
    return name.substr(0, dot) + std::string(kExportSuffix);
}

tavo::Result<std::optional<std::string>> export_to(App& app, Sidecars& sidecars,
                                                   const std::string& id, std::string_view json) {
    if (auto checked = check(json); !checked) return checked.failure();
    std::string name;
    {
        auto map = sidecars.lock();
        if (!map) return map.failure();
        auto entry = (*map)->find(id);
        if (entry == (*map)->end()) return tavo::fail(kNotRead);
        name = entry->second.name;
    }
    auto place = pick_destination(app, "Export annotations", suggested_name(name));
    if (!place) return place.failure();
    if (!*place) return std::optional<std::string>();
    if (auto written = (*place)->write_new(bytes_of(json)); !written) return written.failure();
    return std::optional<std::string>((*place)->name());
}

command::Table commands() {
    using namespace command;
    return {
        {"book_annotations_read",
         Runs::async,
         {app(), state("files"), state("sidecars"), str("id")},
         [](Args& a) -> Outcome {
             auto r = read(a.app(), a.state<files::Files>("files"), a.state<Sidecars>("sidecars"),
                           a.str("id"));
             if (!r) return r.failure();
             return value(to_json(*r));
         }},
        {"book_annotations_write",
         Runs::sync,
         {app(), state("sidecars"), str("id"), str("json")},
         [](Args& a) -> Outcome {
             auto w = write(a.app(), a.state<Sidecars>("sidecars"), a.str("id"), a.str("json"));
             if (!w) return w.failure();
             return null();
         }},
        {"book_annotations_export",
         Runs::async,
         {app(), state("sidecars"), str("id"), str("json")},
         [](Args& a) -> Outcome {
             auto e = export_to(a.app(), a.state<Sidecars>("sidecars"), a.str("id"), a.str("json"));
             if (!e) return e.failure();
             if (!*e) return null();
             return value(**e);
         }},
    };
}

}  // namespace tavoombra::sidecar
