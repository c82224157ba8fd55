/*
 * Turns the suite's journal and the local list into start-page rows and carries out the page's
 * commands on them. Every command gathers the entries again through recent_entries, and rows
 * filters, sorts and de-duplicates them, so nothing is cached between calls. The page names a row
 * only by its key; find turns that key back into a path, which the command then grants or forgets.
 * Removal splits by kind of path: forget_recent edits the local file for content addresses and the
 * journal for the rest.
 */
#include "recent.hpp"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "tavo-recent/io.hpp"
#include "tavo/utf8.hpp"

namespace tavoombra::recent {

namespace {

using Json = nlohmann::ordered_json;
namespace utf8 = tavo::utf8;

constexpr std::string_view kContent = "content://";

// SipHash-1-3 with a zero key: one compression round per block, three to finish.
class SipHash13 {
public:
    // Packs bytes into tail_ lowest first and mixes them in once eight are there, so the result
    // does not depend on how the input is split over calls. The cast through unsigned char keeps a
    // byte of 0x80 or more from sign-extending over the higher bytes of tail_.
    void write(std::string_view bytes) {
        for (char ch : bytes) {
            tail_ |= static_cast<std::uint64_t>(static_cast<unsigned char>(ch))
                     << (8 * (length_ % 8));
            if (++length_ % 8 == 0) {
                compress(tail_);
                tail_ = 0;
            }
        }
    }
    void write_u64_le(std::uint64_t v) {
        char b[8];
        for (int i = 0; i < 8; ++i) b[i] = static_cast<char>(v >> (8 * i));
        write(std::string_view(b, 8));
    }
    // Call it once, last: it changes the state. At most seven bytes wait in tail_ here, so its top
    // byte is free for the low byte of the length.
    std::uint64_t finish() {
        compress(tail_ | (static_cast<std::uint64_t>(length_ & 0xff) << 56));
        v2_ ^= 0xff;
        for (int i = 0; i < 3; ++i) round();
        return v0_ ^ v1_ ^ v2_ ^ v3_;
    }

private:
    void round() {
        v0_ += v1_, v1_ = std::rotl(v1_, 13), v1_ ^= v0_, v0_ = std::rotl(v0_, 32);
        v2_ += v3_, v3_ = std::rotl(v3_, 16), v3_ ^= v2_;
        v0_ += v3_, v3_ = std::rotl(v3_, 21), v3_ ^= v0_;
        v2_ += v1_, v1_ = std::rotl(v1_, 17), v1_ ^= v2_, v2_ = std::rotl(v2_, 32);
    }
    void compress(std::uint64_t m) {
        v3_ ^= m;
        round();
        v0_ ^= m;
    }
    std::uint64_t v0_ = 0x736f6d6570736575, v1_ = 0x646f72616e646f6d;
    std::uint64_t v2_ = 0x6c7967656e657261, v3_ = 0x7465646279746573;
    std::uint64_t tail_ = 0, length_ = 0;
};

Json entry_json(const RecentEntry& e) {
    return Json{{"app", e.app}, {"path", e.path}, {"title", e.title}, {"opened", e.opened}};
}

// Fills `e` field by field, so after a false return it may be half filled and must be dropped, as
// local_read does.
bool entry_from(const nlohmann::json& j, RecentEntry& e) {
    if (!j.is_object()) return false;
    for (auto [key, field] : {std::pair{"app", &e.app}, std::pair{"path", &e.path},
                              std::pair{"title", &e.title}, std::pair{"opened", &e.opened}}) {
        auto it = j.find(key);
        if (it == j.end() || !it->is_string()) return false;
        *field = it->get<std::string>();
    }
    return true;
}

// The row of an entry whose path (its bytes where it kept them) is `path`.
Row make_row(const RecentEntry& e, std::string path, const Present& is_present) {
    // The key, name and place are all taken from `path` before it is moved into the row at the
    // end.
    RecentPdf pdf{key(path), display_name(path), place(path), e.opened, false};
    // A content address has no folder to show, and its last component is only a fallback name for
    // an entry without a title.
    if (content_address(path)) {
        if (!e.title.empty()) pdf.name = e.title;
        pdf.place.clear();
    }
    pdf.missing = is_present && !is_present(path);
    return Row{std::move(path), std::move(pdf)};
}

Json empty_choice() { return Json{{"opened", Json::array()}, {"refused", Json::array()}}; }

}  // namespace

nlohmann::ordered_json to_json(const RecentPdf& r) {
    return Json{{"key", r.key},
                {"name", r.name},
                {"place", r.place},
                {"opened", r.opened},
                {"missing", r.missing}};
}

// The page stores things under these keys, so any change to what is hashed, or in which order,
// orphans them.
std::string key(std::string_view path) {
    SipHash13 h;
    std::uint64_t count = 0;
    auto component = [&](std::string_view part) {
        h.write(part);
        // The separators are not hashed, so this count tells apart paths whose names join to the
        // same bytes. "/ab/c" and "/a/bc" both feed "abc", but the rotation after each length
        // makes 2 then 1 end differently from 1 then 2.
        count = std::rotr(count + part.size(), 2);
    };
    std::size_t s = 0;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] != '/') continue;
        if (i > s) component(path.substr(s, i - s));
        s = i + 1;
        // Steps over a "." component: in "/a/./b" the start moves past the dot, the next "/" then
        // finds nothing to hash, and the key equals that of "/a/b". A "." at the very start
        // follows no separator and is hashed.
        std::string_view rest = path.substr(s);
        if (rest == "." || rest.substr(0, 2) == "./") ++s;
    }
    if (s < path.size()) component(path.substr(s));
    h.write_u64_le(count);
    // Room for "r", 16 digits and the closing null.
    char out[18];
    std::snprintf(out, sizeof out, "r%016llx", static_cast<unsigned long long>(h.finish()));
    return out;
}

std::string place(std::string_view path) { return place(path, std::getenv("HOME")); }

std::string place(std::string_view path, const char* home) {
    const auto names = tavo_recent::path_names(path);
    if (names.empty()) return "";
    // The parent is the text up to the last name, without the separators and "." before it.
    std::string_view parent = path.substr(0, names.back().data() - path.data());
    // Strips one character a turn: "/docs/./" becomes "/docs/.", "/docs/" and then "/docs". The
    // size test keeps a lone "/", so a file in the root still shows its folder.
    while (!parent.empty()) {
        if (parent.size() > 1 && parent.back() == '/')
            parent.remove_suffix(1);
        else if (parent.size() >= 2 && parent.substr(parent.size() - 2) == "/.")
            parent.remove_suffix(1);
        else
            break;
    }
    const std::string text = utf8::lossy(parent);
    // The text is valid UTF-8 by now, so a HOME that is not could not be matched against it and is
    // left out.
    if (!home || !*home || !utf8::valid(home)) return text;
    const std::string_view h(home);
    if (text == h) return "~";
    // The "/" after the prefix must be there: with HOME "/home/u", "/home/u/docs" becomes
    // "~/docs", while "/home/u2" stays whole.
    if (text.size() > h.size() && text.compare(0, h.size(), h) == 0 && text[h.size()] == '/')
        return "~" + text.substr(h.size());
    return text;
}

std::string display_name(std::string_view path) {
    const auto names = tavo_recent::path_names(path);
    if (names.empty() || names.back() == "..") return utf8::lossy(path);
    return utf8::lossy(names.back());
}

bool content_address(std::string_view path) {
    return path.size() >= kContent.size() && path.substr(0, kContent.size()) == kContent;
}

bool present(const std::string& path) {
    if (content_address(path)) return false;
    // With the error code a failed lookup does not throw; it yields a type other than regular, and
    // so false.
    std::error_code ec;
    return fs::is_regular_file(fs::status(path, ec));
}

std::vector<Row> rows(const std::vector<RecentEntry>& entries, const Present& is_present,
                      std::size_t limit) {
    std::vector<const RecentEntry*> mine;
    for (const auto& e : entries)
        if (e.app == tavo_recent::kOmbra) mine.push_back(&e);
    std::stable_sort(mine.begin(), mine.end(), [](const RecentEntry* a, const RecentEntry* b) {
        // Compares the times as text, which follows real time only as far as the entries write
        // them in one format and zone.
        return a->opened > b->opened;
    });
    std::vector<Row> out;
    std::set<std::string> seen;
    for (const RecentEntry* e : mine) {
        // Counts finished rows, so duplicates and other applications' entries use up none of the
        // limit.
        if (out.size() >= limit) break;
        std::string path = tavo_recent::path_of(*e);
        // Since the sort came first, the entry kept for a path is its most recently opened one.
        if (!seen.insert(tavo_recent::normal_form(path)).second) continue;
        out.push_back(make_row(*e, std::move(path), is_present));
    }
    return out;
}

tavo::Result<std::string> find(const std::vector<Row>& rows, std::string_view key) {
    for (const auto& r : rows)
        if (r.pdf.key == key) return r.path;
    return tavo::fail(kNotInList);
}

std::vector<RecentEntry> local_read(const fs::path& file) {
    auto bytes = tavo_recent::io::read_whole(file);
    if (!bytes) return {};
    // Parsing without exceptions gives a discarded value for broken JSON, which then fails the
    // array test.
    auto j = nlohmann::json::parse(*bytes, nullptr, false);
    if (!j.is_array()) return {};
    std::vector<RecentEntry> out(j.size());
    // All or nothing: one entry with a missing or non-string field empties the whole result.
    for (std::size_t i = 0; i < j.size(); ++i)
        if (!entry_from(j[i], out[i])) return {};
    return out;
}

tavo::Status local_write(const fs::path& file, const std::vector<RecentEntry>& entries,
                         const Writer& write) {
    Json list = Json::array();
    for (const auto& e : entries) list.push_back(entry_json(e));
    // dump throws on ill-formed UTF-8, which is why local_record passes the address and title
    // through lossy before they get here.
    return write(file, list.dump());
}

tavo::Status local_record(const fs::path& file, std::string_view address, std::string_view title,
                          const Writer& write, std::int64_t now_seconds) {
    auto list = local_read(file);
    const std::string text = utf8::lossy(address);
    // Compares with the lossy text because that is the form stored. Removing the old entry before
    // inserting makes a reopened document move to the front instead of appearing twice.
    std::erase_if(list, [&](const RecentEntry& e) { return e.path == text; });
    list.insert(
        list.begin(),
        RecentEntry{std::string(tavo_recent::kOmbra), text, utf8::lossy(title),
                    tavo_recent::rfc3339::utc_text(std::max<std::int64_t>(now_seconds, 0))});
    // New entries go in at the front, so the cut takes the one longest unopened: 30 others and a
    // new one make 31, and the last goes.
    if (list.size() > kMaxRows) list.resize(kMaxRows);
    return local_write(file, list, write);
}

tavo::Status local_forget(const fs::path& file, std::string_view address, const Writer& write) {
    auto list = local_read(file);
    std::erase_if(list, [&](const RecentEntry& e) { return e.path == address; });
    return local_write(file, list, write);
}

command::Table commands(Documents docs) {
    using namespace command;
    // The handlers outlive this call, so they share ownership of one Documents.
    auto shared = std::make_shared<Documents>(std::move(docs));
    // Looks only among the rows the page would be shown now, at most kMaxRows, so the key of an
    // entry pushed out since gives kNotInList.
    auto find_row = [](const App& app, std::string_view key) {
        return find(rows(recent_entries(app), present), key);
    };
    return {
        {"recent_pdfs",
         Runs::sync,
         {app()},
         [](Args& a) -> Outcome {
             Json list = Json::array();
             for (const auto& r : rows(recent_entries(a.app()), present))
                 list.push_back(to_json(r.pdf));
             return value(std::move(list));
         }},
        {"open_recent_pdf",
         Runs::sync,
         {app(), state("files"), str("key")},
         [shared, find_row](Args& a) -> Outcome {
             auto path = find_row(a.app(), a.str("key"));
             if (!path) return path.failure();
             return value(shared->grant_all(a, {*path}));
         }},
        {"locate_recent_pdf",
         Runs::async,
         {app(), state("files"), str("key")},
         [shared, find_row](Args& a) -> Outcome {
             // Resolved before the dialog opens, so an outdated key fails at once, and the path is
             // held as a copy while the user chooses.
             auto old = find_row(a.app(), a.str("key"));
             if (!old) return old.failure();
             auto chosen = shared->pick_one(a.app());
             if (!chosen) return chosen.failure();
             // Cancelling is no error: the page gets a choice of the usual shape with nothing in
             // it, and the old entry stays.
             if (chosen->empty()) return value(empty_choice());
             Json choice = shared->grant_all(a, *chosen);
             // The old entry goes only if a file was really opened; when the chosen one was
             // refused, the row stays to be tried again. A failure to forget it does not undo the
             // opening.
             auto opened = choice.find("opened");
             if (opened != choice.end() && opened->is_array() && !opened->empty())
                 (void)forget_recent(a.app(), *old, shared->write);  // the new file is what counts
             return value(std::move(choice));
         }},
        {"forget_recent_pdf",
         Runs::sync,
         {app(), str("key")},
         [shared, find_row](Args& a) -> Outcome {
             auto path = find_row(a.app(), a.str("key"));
             if (!path) return path.failure();
             if (auto forgotten = forget_recent(a.app(), *path, shared->write); !forgotten)
                 return forgotten.failure();
             return null();
         }},
        {"clear_recent_pdfs",
         Runs::sync,
         {app()},
         [shared](Args& a) -> Outcome {
             // Every entry of this application, not only the rows the page shows.
             for (const auto& r : rows(recent_entries(a.app()), nullptr, kAllRows))
                 if (auto forgotten = forget_recent(a.app(), r.path, shared->write); !forgotten)
                     return forgotten.failure();
             // Reached only when every removal worked; the first failure ends the loop, with the
             // entries before it already gone.
             return null();
         }},
    };
}

}  // namespace tavoombra::recent

namespace tavoombra {

std::vector<recent::RecentEntry> recent_entries(const App& app) {
    auto entries = tavo_recent::read();
    if (auto local = local_recent(app)) {
        auto more = recent::local_read(*local);
        // Local entries go after the journal's, so on equal times the stable sort in rows puts the
        // journal's first.
        entries.insert(entries.end(), more.begin(), more.end());
    }
    return entries;
}

tavo::Result<std::filesystem::path> local_recent(const App& app) {
    if (app.data_dir().empty())
        return tavo::fail("Failed to resolve app data dir: the application has no data directory");
    return app.data_dir() / "recent.json";
}

tavo::Status forget_recent(const App& app, std::string_view path, const recent::Writer& write) {
    // Must split the same way as the sources do: content addresses are kept in recent.json, not
    // under a file-system path.
    if (!recent::content_address(path)) return tavo_recent::forget(std::string(path));
    auto local = local_recent(app);
    if (!local) return local.failure();
    return recent::local_forget(*local, path, write);
}

}  // namespace tavoombra
