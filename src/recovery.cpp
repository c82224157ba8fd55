// Recovery drafts and kept originals: the files of the recovery folder and their commands.
#include "recovery.hpp"

#include <openssl/sha.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>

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

}  // namespace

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
    const std::string text = compact(to_json(file));
    auto written =
        save::safe_write(*dir / (draft_key(source->stored(), id) + ".json"), bytes_of(text));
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
    auto source = source_of(*draft);
    if (auto pdf = files::looks_like_pdf(source); !pdf)
        return tavo::fail(draft->name + " cannot be opened: " + pdf.error());
    auto chosen = files.grant(std::move(source));
    if (!chosen) return chosen.failure();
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
    std::error_code ignored;
    if (is_original(name)) std::filesystem::remove(*dir / (name + ".pdf"), ignored);
    std::error_code e;
    std::filesystem::remove(*dir / (name + ".json"), e);
    if (e && e != std::errc::no_such_file_or_directory) return tavo::fail(system_text(e));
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
