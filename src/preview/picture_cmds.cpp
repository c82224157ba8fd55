#include "preview/picture_cmds.hpp"

#include <malloc.h>

#include <charconv>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "files/files.hpp"
#include "preview/drawing.hpp"
#include "preview/preview.hpp"

namespace tavoombra::picture_cmds {

namespace {

constexpr std::uint64_t kMostRevision = 1000000000;
constexpr int kMostPage = 1000000;

// The pool, the poppler documents it draws from, and what each document's revision leaves out.
class Service {
public:
    explicit Service(App& app)
        : app_(app), pool_(kWorkers, kKeptPerDocument, [this](const pictures::Key& key) { return draw(key); }) {}

    pictures::Pool& pool() { return pool_; }

    void leave(const std::string& document, std::uint64_t revision, std::vector<std::pair<int, int>> objects) {
        std::lock_guard<std::mutex> hold(lock_);
        leaving_[document] = {revision, drawing::Leave{std::move(objects), true}};
    }

    void forget(const std::string& document) {
        pool_.forget(document);
        documents_.forget(document);
        {
            std::lock_guard<std::mutex> hold(lock_);
            leaving_.erase(document);
        }
        // What the document's pictures and poppler's documents held goes back to the system.
        std::thread([] { malloc_trim(0); }).detach();
    }

private:
    pictures::Picture draw(const pictures::Key& key) {
        auto source = app_.state<files::Files>("files")->source(key.document);
        if (!source || !source->path()) return {pictures::Outcome::dropped, {}, nullptr};
        return documents_.draw(*source->path(), key, left_out(key));
    }

    drawing::Leave left_out(const pictures::Key& key) {
        std::lock_guard<std::mutex> hold(lock_);
        auto l = leaving_.find(key.document);
        if (l == leaving_.end() || l->second.first != key.revision) return drawing::Leave{};
        return l->second.second;
    }

    App& app_;
    drawing::Documents documents_;
    std::mutex lock_;
    std::map<std::string, std::pair<std::uint64_t, drawing::Leave>> leaving_;
    pictures::Pool pool_;  // last: its workers end before what they draw with
};

Service& service(App& app) {
    static Service s(app);
    return s;
}

template <class T>
bool number(std::string_view text, T& out, T most) {
    if (text.empty() || text.size() > 12) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size() && out >= 0 && out <= most;
}

std::vector<std::string_view> split(std::string_view s, char by) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        auto at = s.find(by, start);
        out.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return out;
        start = at + 1;
    }
}

bool plain_id(std::string_view id) {
    if (id.empty() || id.size() > 64) return false;
    for (char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return false;
    return true;
}

// "12R" or "12R3": an annotation's object number and generation, as the page's engine names it.
std::optional<std::pair<int, int>> object_of(std::string_view ref) {
    auto r = ref.find('R');
    if (r == std::string_view::npos) return std::nullopt;
    int num = 0, gen = 0;
    if (!number(ref.substr(0, r), num, 1 << 30)) return std::nullopt;
    if (r + 1 < ref.size() && !number(ref.substr(r + 1), gen, 65535)) return std::nullopt;
    return std::pair{num, gen};
}

command::Outcome granted(command::Args& a) {
    auto source = a.state<files::Files>("files").source(a.str("id"));
    if (!source) return tavo::fail(source.error());
    return command::null();
}

}  // namespace

std::optional<pictures::Key> key_of(const std::string& path) {
    std::string_view p(path);
    const std::string_view route(kRoute);
    if (p.rfind(route, 0) != 0) return std::nullopt;
    auto parts = split(p.substr(route.size()), '/');
    const bool thumbnail = parts.size() == 6 && parts[5] == "thumbnail";
    if ((parts.size() != 5 && !thumbnail) || !plain_id(parts[0])) return std::nullopt;
    pictures::Key key;
    key.thumbnail = thumbnail;
    key.document = std::string(parts[0]);
    auto size = split(parts[4], 'x');
    if (size.size() != 2 || !number(parts[1], key.revision, kMostRevision) || !number(parts[2], key.page, kMostPage) ||
        key.page < 1 || !number(parts[3], key.rotation, 270) || key.rotation % 90 != 0 ||
        !number(size[0], key.width, drawing::kMostSide) || !number(size[1], key.height, drawing::kMostSide) ||
        key.width < 1 || key.height < 1)
        return std::nullopt;
    return key;
}

void serve(App& app, const std::string& path, webview::ServeAnswer answer) {
    auto key = key_of(path);
    if (!key) return answer({404, "text/plain", nullptr});
    auto source = app.state<files::Files>("files")->source(key->document);
    if (!source || !source->path()) return answer({404, "text/plain", nullptr});
    // The launched file's first page, as the window's cover showed it (the page's first revision).
    if (key->page == 1 && key->rotation == 0 && key->revision == 1) {
        if (auto first = preview::launched(*source->path(), key->width, key->height))
            return answer({200, first->type, std::make_shared<const tavo::Bytes>(std::move(first->data))});
    }
    service(app).pool().ask(*key, [answer](const pictures::Picture& picture) {
        switch (picture.outcome) {
            case pictures::Outcome::drawn: return answer({200, picture.type, picture.data});
            case pictures::Outcome::dropped: return answer({409, "text/plain", nullptr});
            case pictures::Outcome::failed: return answer({422, "text/plain", nullptr});
        }
    });
}

command::Table commands() {
    using namespace command;
    return {
        {"page_pictures_want", Runs::sync, {state("files"), app(), str("id"), u64("revision"), list("pages")},
         [](Args& a) -> Outcome {
             if (auto g = granted(a); !g) return g;
             const auto& list = a.json("pages");
             if (list.size() > kMostWanted) return tavo::fail("too many pages");
             std::vector<int> pages;
             for (const auto& n : list) {
                 if (!n.is_number_unsigned() || n.get<std::uint64_t>() < 1 || n.get<std::uint64_t>() > kMostPage)
                     return tavo::fail("not a page number");
                 pages.push_back(n.get<int>());
             }
             if (a.u64("revision") > kMostRevision) return tavo::fail("not a revision");
             service(a.app()).pool().want(a.str("id"), a.u64("revision"), std::move(pages));
             return null();
         }},
        {"page_pictures_leave", Runs::sync, {state("files"), app(), str("id"), u64("revision"), list("objects")},
         [](Args& a) -> Outcome {
             if (auto g = granted(a); !g) return g;
             const auto& list = a.json("objects");
             if (list.size() > kMostLeftOut) return tavo::fail("too many annotations");
             std::vector<std::pair<int, int>> objects;
             for (const auto& r : list) {
                 auto object = r.is_string() ? object_of(r.get<std::string>()) : std::nullopt;
                 if (!object) return tavo::fail("not an annotation reference");
                 objects.push_back(*object);
             }
             if (a.u64("revision") > kMostRevision) return tavo::fail("not a revision");
             service(a.app()).leave(a.str("id"), a.u64("revision"), std::move(objects));
             return null();
         }},
        {"page_picture_failed", Runs::sync, {state("files"), app(), str("id"), u64("revision"), u64("page")},
         [](Args& a) -> Outcome {
             if (auto g = granted(a); !g) return g;
             pictures::Key key{a.str("id"), a.u64("revision"), static_cast<int>(std::min<std::uint64_t>(a.u64("page"), kMostPage))};
             return value(service(a.app()).pool().failed(key));
         }},
        {"page_pictures_forget", Runs::sync, {app(), str("id")}, [](Args& a) -> Outcome {
             service(a.app()).forget(a.str("id"));
             return null();
         }},
    };
}

}  // namespace tavoombra::picture_cmds
