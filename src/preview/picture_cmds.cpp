/*
 * Answers the page's requests for pictures and its commands about them, through one Service that
 * joins the pool, the documents drawn from and the annotations to leave out. A request passes from
 * serve into the pool, whose worker calls draw and then the answer given to serve. The commands
 * check and bound lists and revisions before these reach the pool or leaving_. lock_ guards that
 * map alone, which commands write while workers read it.
 */
#include "preview/picture_cmds.hpp"

#include <malloc.h>

#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "files/files.hpp"
#include "preview/drawing.hpp"
#include "preview/picture_address.hpp"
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

    // Each call replaces the document's whole entry, so only the revision told last has a list.
    // Pictures the pool already keeps are not touched.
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
        // Dropped, not failed: the pool remembers failures by page, and a missing source says
        // nothing about whether the page can be drawn.
        if (!source || !source->path()) return {pictures::Outcome::dropped, {}, nullptr};
        return documents_.draw(*source->path(), key, left_out(key));
    }

    drawing::Leave left_out(const pictures::Key& key) {
        std::lock_guard<std::mutex> hold(lock_);
        auto l = leaving_.find(key.document);
        // A list holds for its own revision only: told for revision 3, it leaves a picture of
        // revision 2 or 4 with a default Leave.
        if (l == leaving_.end() || l->second.first != key.revision) return drawing::Leave{};
        return l->second.second;
    }

    App& app_;
    drawing::Documents documents_;
    std::mutex lock_;
    std::map<std::string, std::pair<std::uint64_t, drawing::Leave>> leaving_;
    pictures::Pool pool_;  // last: its workers end before what they draw with
};

// Made at the first call with the App of that call. Later calls get the same one whatever they
// pass, so that App has to outlive it.
Service& service(App& app) {
    static Service s(app);
    return s;
}

command::Outcome granted(command::Args& a) {
    auto source = a.state<files::Files>("files").source(a.str("id"));
    if (!source) return tavo::fail(source.error());
    return command::null();
}

}  // namespace

// The answer runs before serve returns for a refusal, a launched picture or a kept one; otherwise
// it runs later, mostly on a worker thread.
void serve(App& app, const std::string& path, webview::ServeAnswer answer) {
    auto key = picture_address::key_of(path);
    if (!key) return answer({404, "text/plain", nullptr});
    auto source = app.state<files::Files>("files")->source(key->document);
    if (!source || !source->path()) return answer({404, "text/plain", nullptr});
    // The launched file's first page, as the window's cover showed it (the page's first revision).
    if (key->page == 1 && key->rotation == 0 && key->revision == 1) {
        // A picture comes from here only at exactly this pixel size and without waiting for the
        // drawing; otherwise the pool draws the page.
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
                 // The range is checked on the 64-bit value before it is cut to int, so 4294967297
                 // is refused and not read as page 1.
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
                 // An entry that is not a string counts as no reference. One bad entry refuses the
                 // whole list, and the document's earlier list then stays as it was.
                 auto object = r.is_string() ? picture_address::object_of(r.get<std::string>()) : std::nullopt;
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
             // Capped before the cast, so that a huge number cannot wrap round to a real page:
             // 5000000 is asked about as 1000000. Size and turn stay 0, since failures are
             // compared without them.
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
