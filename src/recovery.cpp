// Recovery drafts and kept originals: the files of the recovery folder and their commands.
#include "recovery.hpp"

#include <fcntl.h>
#include <openssl/sha.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "tavo/folder.hpp"
#include "tavo/path_bytes.hpp"
#include "utf8.hpp"

namespace tavoombra::recovery {

namespace {

using Json = nlohmann::json;
using Ordered = nlohmann::ordered_json;

// The source's text form: its bytes with ill-formed UTF-8 replaced.
std::string text_form(const files::Source& source) { return utf8::lossy(source.stored()); }

std::string compact(const Ordered& j) {
    return j.dump(-1, ' ', false, Ordered::error_handler_t::replace);
}

std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

const char* type_name(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return "a boolean";
        case Json::value_t::string:
            return "a string";
        case Json::value_t::array:
            return "a sequence";
        case Json::value_t::object:
            return "a map";
        case Json::value_t::number_float:
            return "a floating point number";
        case Json::value_t::number_integer:
            return "an integer";
        case Json::value_t::number_unsigned:
            return "an integer";
        default:
            return "a value";
    }
}

// The fields of one record object, each needed with its type; the first failure is kept.
class Fields {
public:
    explicit Fields(std::string_view text) {
        try {
            value_ = Json::parse(text);
        } catch (const Json::exception& e) {
            error_ = e.what();
            return;
        }
        if (!value_.is_object())
            error_ = std::string("invalid type: ") + type_name(value_) + ", expected a record";
    }
    std::string text(const char* key) {
        const Json* v = field(key, &Json::is_string, "a string");
        return v ? v->get<std::string>() : std::string();
    }
    std::uint64_t u64(const char* key) {
        const Json* v = field(key, &Json::is_number_unsigned, "u64");
        return v ? v->get<std::uint64_t>() : 0;
    }
    // A string that may be missing; none also for another type.
    std::optional<std::string> maybe_text(const char* key) const {
        if (error_) return std::nullopt;
        auto it = value_.find(key);
        if (it == value_.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    }
    const std::optional<std::string>& error() const { return error_; }

private:
    const Json* field(const char* key, bool (Json::*is)() const noexcept, const char* what) {
        if (error_) return nullptr;
        auto it = value_.find(key);
        if (it == value_.end()) {
            error_ = std::string("missing field `") + key + "`";
            return nullptr;
        }
        if (!((*it).*is)()) {
            error_ = std::string("invalid type: ") + type_name(*it) + ", expected " + what;
            return nullptr;
        }
        return &*it;
    }
    Json value_;
    std::optional<std::string> error_;
};

tavo::Result<std::string> read_text(const std::filesystem::path& file) {
    auto bytes = files::Source(files::Source::Path{file}).read_all();
    if (!bytes) return bytes.failure();
    return std::string(bytes->begin(), bytes->end());
}

bool regular_file(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_original(std::string_view key) {
    return key.size() >= kOriginalSuffix.size() && key.ends_with(kOriginalSuffix);
}

std::string hex_sha(const save::Sha256& sha) { return hex(sha); }

// The source's bytes as hex when its text form lost some (a name that is not UTF-8).
std::string bytes_beyond_text(const files::Source& source) {
    const tavo::Bytes raw = source.stored();
    return tavo::bytes_beyond_text(std::string(raw.begin(), raw.end()));
}

// The draft's document: from its bytes where it kept them, else from its text form.
files::Source source_of(const DraftFile& draft) {
    return files::Source::from_path(tavo::recorded_path(draft.path, draft.path_bytes));
}

// What has become of a draft's document: gone (or an address), or changed since the draft.
void judge(const DraftFile& draft, DraftRow& row) {
    const auto source = source_of(draft);
    const auto* path = source.path();
    if (!path || !regular_file(*path)) {
        row.missing = true;
        return;
    }
    auto base = save::read_base(*path);
    row.changed = !base || hex_sha(base->base.current_sha) != draft.base_sha;
}

std::optional<DraftRow> row_of(const std::filesystem::path& file) {
    auto text = read_text(file);
    if (!text) return std::nullopt;
    DraftRow row;
    row.key = utf8::lossy(file.stem().native());
    if (is_original(row.key)) {
        auto note = read_note(*text);
        if (!note) return std::nullopt;
        row.name = note->name + std::string(kOriginalName);
        row.saved = note->saved;
        row.missing = !regular_file(std::filesystem::path(file).replace_extension(".pdf"));
        return row;
    }
    auto draft = read_draft(*text);
    if (!draft) return std::nullopt;
    row.name = draft->name;
    row.saved = draft->saved;
    judge(*draft, row);
    return row;
}

std::string system_text(std::error_code e) { return files::os_error(e.value()); }

std::filesystem::path lock_file(const std::filesystem::path& dir, std::string_view key) {
    return dir / (std::string(key) + std::string(kLockExtension));
}

// Tries for a short while: another window may be looking at the lock (a shared lock held for
// the moment of a listing) just as this one takes it.
constexpr int kLockTries = 25;
constexpr std::chrono::milliseconds kLockPause{2};

// False with errno EWOULDBLOCK when another holds it still, or with the failure's errno.
bool lock_now(int fd, int how) {
    for (int i = 0; i < kLockTries; ++i) {
        if (::flock(fd, how | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        std::this_thread::sleep_for(kLockPause);
    }
    errno = EWOULDBLOCK;
    return false;
}

// The locks this process holds, by lock file, each with the document it is held for (the id
// that wrote the draft, or the one its draft was restored into).
class Holds {
public:
    bool has(const std::filesystem::path& lock) {
        std::lock_guard guard(mutex_);
        return held_.count(lock) != 0;
    }

    enum class Take { taken, busy, failed };

    // Takes the lock for the id (or moves it to the id when this process holds it already):
    // busy when another process holds it, failed when it cannot be had at all (a folder that
    // takes no new file, a file system without locks).
    Take take(const std::filesystem::path& lock, const std::string& id) {
        std::lock_guard guard(mutex_);
        if (auto it = held_.find(lock); it != held_.end()) {
            it->second.id = id;
            return Take::taken;
        }
        // Not following a link: the lock file is this folder's own.
        const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK,
                              0600);
        if (fd < 0) return Take::failed;
        struct stat st {};
        Take got = Take::failed;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
            got = lock_now(fd, LOCK_EX) ? Take::taken : errno == EWOULDBLOCK ? Take::busy : Take::failed;
        if (got != Take::taken) {
            ::close(fd);
            return got;
        }
        held_[lock] = Held{fd, id};
        return Take::taken;
    }

    // Lets go of the lock and leaves its file.
    void release(const std::filesystem::path& lock) {
        std::lock_guard guard(mutex_);
        auto it = held_.find(lock);
        if (it == held_.end()) return;
        ::close(it->second.fd);
        held_.erase(it);
    }

    // Removes the lock file, then lets go of it: a reader that finds the draft still there in
    // between sees it as held or as gone, never as a crash's leftover with a live window.
    void drop(const std::filesystem::path& lock) {
        std::lock_guard guard(mutex_);
        auto it = held_.find(lock);
        if (it == held_.end()) return;
        ::unlink(lock.c_str());
        ::close(it->second.fd);
        held_.erase(it);
    }

    void let_go(const std::string& id) {
        std::lock_guard guard(mutex_);
        for (auto it = held_.begin(); it != held_.end();) {
            if (it->second.id != id) {
                ++it;
                continue;
            }
            ::close(it->second.fd);
            it = held_.erase(it);
        }
    }

private:
    struct Held {
        int fd = -1;
        std::string id;
    };
    std::mutex mutex_;
    std::map<std::filesystem::path, Held> held_;
};

Holds& holds() {
    static Holds* h = new Holds;  // never destroyed: the kernel lets go at the process's end
    return *h;
}

// Whether another process holds the lock: a shared lock cannot be had beside its exclusive one.
bool held_elsewhere(const std::filesystem::path& lock) {
    const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return false;
    struct stat st {};
    bool busy = false;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        int r;
        do r = ::flock(fd, LOCK_SH | LOCK_NB);
        while (r != 0 && errno == EINTR);
        busy = r != 0 && errno == EWOULDBLOCK;
    }
    ::close(fd);  // and with it the shared lock
    return busy;
}

}  // namespace

bool held(const std::filesystem::path& dir, std::string_view key) {
    const auto lock = lock_file(dir, key);
    return holds().has(lock) || held_elsewhere(lock);
}

void let_go(const std::string& id) { holds().let_go(id); }

Ordered to_json(const DraftFile& d) {
    Ordered j{{"path", d.path},
              {"name", d.name},
              {"base_sha", d.base_sha},
              {"saved", d.saved},
              {"draft", d.draft}};
    if (!d.path_bytes.empty()) j[tavo::kPathBytes] = d.path_bytes;
    return j;
}

Ordered to_json(const OriginalNote& n) {
    return Ordered{{"name", n.name}, {"place", n.place}, {"saved", n.saved}};
}

Ordered to_json(const DraftRow& r) {
    return Ordered{{"key", r.key},
                   {"name", r.name},
                   {"saved", r.saved},
                   {"missing", r.missing},
                   {"changed", r.changed}};
}

Ordered to_json(const Restored& r) {
    return Ordered{{"chosen", files::to_json(r.chosen)}, {"draft", r.draft}};
}

tavo::Result<DraftFile> read_draft(std::string_view text) {
    Fields f(text);
    DraftFile d{f.text("path"), f.text("name"), f.text("base_sha"), f.u64("saved"),
                f.text("draft")};
    if (f.error()) return tavo::fail(*f.error());
    d.path_bytes = f.maybe_text(tavo::kPathBytes).value_or("");
    return d;
}

tavo::Result<OriginalNote> read_note(std::string_view text) {
    Fields f(text);
    OriginalNote n{f.text("name"), f.text("place"), f.u64("saved")};
    if (f.error()) return tavo::fail(*f.error());
    return n;
}

tavo::Result<std::filesystem::path> recovery_dir(const App& app) {
    const auto dir = app.data_dir() / kFolder;
    std::error_code e;
    std::filesystem::create_directories(dir, e);
    if (e) return tavo::fail(system_text(e));
    return dir;
}

namespace {

std::string key_of_text(const std::string& text) {
    std::uint8_t digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    return hex(std::span(digest, kKeyBytes));
}

}  // namespace

std::string recovery_key(std::span<const std::uint8_t> stored) {
    return key_of_text(utf8::lossy(stored));
}

std::string draft_key(std::span<const std::uint8_t> stored, std::string_view id) {
    return key_of_text(utf8::lossy(stored) + '\n' + std::string(id));
}

bool valid_key(std::string_view key) {
    if (is_original(key)) key.remove_suffix(kOriginalSuffix.size());
    return !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

std::uint64_t now_millis() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

tavo::Status write_recovery(const App& app, files::Files& files, save::Bases& bases,
                            const std::string& id, const std::string& draft) {
    auto source = files.source(id);
    if (!source) return source.failure();
    // Held across the write, so a draft and a save of any PDF never run at the same time.
    auto locked = bases.lock();
    if (!locked) return locked.failure();
    auto base = (*locked)->find(id);
    if (base == (*locked)->end()) return tavo::fail(std::string(save::kNotOpened));
    const DraftFile file{text_form(*source), source->name(), hex_sha(base->second.current_sha),
                         now_millis(), draft, bytes_beyond_text(*source)};
    auto dir = recovery_dir(app);
    if (!dir) return dir.failure();
    const std::string key = draft_key(source->stored(), id);
    // Held before the draft is first there, so no listing ever sees it unheld while this runs.
    (void)holds().take(lock_file(*dir, key), id);
    const std::string text = compact(to_json(file));
    auto written = save::safe_write(*dir / (key + ".json"), bytes_of(text));
    if (!written) return written.failure();
    return {};
}

tavo::Result<std::vector<DraftRow>> list_recoveries(const App& app) {
    auto dir = recovery_dir(app);
    if (!dir) return dir.failure();
    auto entries = tavo::folder_entries(*dir);
    if (!entries) return entries.failure();
    std::vector<DraftRow> rows;
    for (const auto& file : *entries) {
        if (file.extension() != ".json") continue;
        // Asked first: a held draft's document is not read to judge it.
        const std::string stem = utf8::lossy(file.stem().native());
        if (!is_original(stem) && held(*dir, stem)) continue;
        if (auto row = row_of(file)) rows.push_back(std::move(*row));
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const DraftRow& a, const DraftRow& b) { return a.saved > b.saved; });
    return rows;
}

tavo::Result<Restored> restore_recovery(const App& app, files::Files& files,
                                        const std::string& key) {
    if (!valid_key(key)) return tavo::fail(kNoSuchDraft);
    auto dir = recovery_dir(app);
    if (!dir) return dir.failure();
    if (is_original(key)) {
        const files::Source kept(files::Source::Path{*dir / (key + ".pdf")});
        if (auto pdf = files::looks_like_pdf(kept); !pdf)
            return tavo::fail("The kept copy cannot be opened: " + pdf.error());
        auto chosen = files.grant(kept);
        if (!chosen) return chosen.failure();
        return Restored{*chosen, ""};
    }
    auto text = read_text(*dir / (key + ".json"));
    if (!text) return tavo::fail(kNoSuchDraft);
    auto draft = read_draft(*text);
    if (!draft) return draft.failure();
    // Taken before anything is granted: of two windows restoring one draft, one gets it.
    const auto lock = lock_file(*dir, key);
    if (holds().has(lock)) return tavo::fail(kDraftInUse);
    const auto taken = holds().take(lock, {});
    if (taken == Holds::Take::busy) return tavo::fail(kDraftInUse);
    auto chosen = [&]() -> tavo::Result<files::Chosen> {
        auto source = source_of(*draft);
        if (auto pdf = files::looks_like_pdf(source); !pdf)
            return tavo::fail(draft->name + " cannot be opened: " + pdf.error());
        return files.grant(std::move(source));
    }();
    if (!chosen) {
        holds().release(lock);
        return chosen.failure();
    }
    if (taken == Holds::Take::taken) (void)holds().take(lock, chosen->id);
    return Restored{*chosen, draft->draft};
}

tavo::Status discard_recovery(const App& app, files::Files& files,
                              const std::optional<std::string>& id,
                              const std::optional<std::string>& key) {
    std::string name;
    if (id) {
        auto source = files.source(*id);
        if (!source) return source.failure();
        name = draft_key(source->stored(), *id);
    } else {
        if (!key || !valid_key(*key)) return tavo::fail(kNoDraftNamed);
        name = *key;
    }
    auto dir = recovery_dir(app);
    if (!dir) return dir.failure();
    const auto lock = lock_file(*dir, name);
    const bool ours = holds().has(lock);
    // A window's own draft goes only by its id, or by the key it was restored under.
    if (!id && !ours && !is_original(name) && held_elsewhere(lock)) return tavo::fail(kDraftInUse);
    std::error_code ignored;
    if (is_original(name)) std::filesystem::remove(*dir / (name + ".pdf"), ignored);
    std::error_code e;
    std::filesystem::remove(*dir / (name + ".json"), e);
    if (e && e != std::errc::no_such_file_or_directory) return tavo::fail(system_text(e));
    if (ours)
        holds().drop(lock);
    else if (!is_original(name))
        std::filesystem::remove(lock, ignored);
    return {};
}

tavo::Result<std::filesystem::path> keep_original(const App& app, const files::Source& source,
                                                  const std::string& name,
                                                  std::span<const std::uint8_t> bytes) {
    auto dir = recovery_dir(app);
    if (!dir) return dir.failure();
    const std::string stem = recovery_key(source.stored()) + std::string(kOriginalSuffix);
    const auto pdf = *dir / (stem + ".pdf");
    if (auto written = save::safe_write(pdf, bytes); !written) return written.failure();
    const std::string note = compact(to_json(OriginalNote{name, text_form(source), now_millis()}));
    if (auto written = save::safe_write(*dir / (stem + ".json"), bytes_of(note)); !written)
        return written.failure();
    return pdf;
}

void drop_original(const std::filesystem::path& kept) {
    std::error_code ignored;
    std::filesystem::remove(kept, ignored);
    std::filesystem::remove(std::filesystem::path(kept).replace_extension(".json"), ignored);
}

command::Table commands() {
    using namespace command;
    auto done = [](tavo::Status s) -> Outcome {
        if (!s) return s.failure();
        return null();
    };
    return {
        {"write_recovery",
         Runs::sync,
         {app(), state("files"), state("bases"), str("id"), str("draft")},
         [done](Args& a) {
             return done(write_recovery(a.app(), a.state<files::Files>("files"),
                                        a.state<save::Bases>("bases"), a.str("id"),
                                        a.str("draft")));
         }},
        {"list_recoveries",
         Runs::sync,
         {app()},
         [](Args& a) -> Outcome {
             auto rows = list_recoveries(a.app());
             if (!rows) return rows.failure();
             auto out = command::Json::array();
             for (const auto& r : *rows) out.push_back(to_json(r));
             return value(std::move(out));
         }},
        {"restore_recovery",
         Runs::sync,
         {app(), state("files"), str("key")},
         [](Args& a) -> Outcome {
             auto restored =
                 restore_recovery(a.app(), a.state<files::Files>("files"), a.str("key"));
             if (!restored) return restored.failure();
             return value(to_json(*restored));
         }},
        {"discard_recovery",
         Runs::sync,
         {app(), state("files"), opt("id"), opt("key")},
         [done](Args& a) {
             return done(discard_recovery(a.app(), a.state<files::Files>("files"), a.opt("id"),
                                          a.opt("key")));
         }},
    };
}

}  // namespace tavoombra::recovery
