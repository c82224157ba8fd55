// The page pictures of open PDFs: drawn on a small bounded pool of worker threads, the pages the
// view wants most first; a request for a page the view no longer wants is dropped; a bounded
// number of pictures is kept per document, and none once the document is forgotten.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tavo/result.hpp"

namespace tavoombra::pictures {

// The largest picture drawn, in device pixels: a larger page is drawn by the page's engine.
inline constexpr int kMostSide = 8192;
inline constexpr long kMostArea = 16L * 1024 * 1024;

// One picture: a page of a document's revision, turned by the view, at a size in device pixels.
struct Key {
    std::string document;
    std::uint64_t revision = 0;
    int page = 0;      // from 1
    int rotation = 0;  // the view's turn on top of the page's own: 0, 90, 180 or 270
    int width = 0;
    int height = 0;
    bool thumbnail = false;  // for the navigation pane: asked for one at a time, never dropped by the view's list
    friend bool operator==(const Key&, const Key&) = default;
    friend auto operator<=>(const Key&, const Key&) = default;
};

// What a request comes to.
enum class Outcome { drawn, failed, dropped };

struct Picture {
    Outcome outcome = Outcome::failed;
    std::string type;  // media type of `data`
    std::shared_ptr<const tavo::Bytes> data;
};

// Draws one picture (on a worker thread); failed when poppler cannot.
using Draw = std::function<Picture(const Key&)>;
// Told once, on a worker thread or the asking one.
using Answer = std::function<void(const Picture&)>;

class Pool {
public:
    // `threads` workers (at least 1), at most `kept` pictures kept per document.
    Pool(unsigned threads, std::size_t kept, Draw draw);
    ~Pool();
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    // A kept picture is answered at once; a request for one being drawn waits for it; else it
    // is queued by the page's place in the document's wanted list.
    void ask(const Key& key, Answer answer);

    // The pages of a document the view wants now, the most urgent first. Waiting requests for
    // any other page (or an older revision) are answered dropped; a list never set wants all.
    // A later revision's requests are ranked by the list until one is told for it. The listed
    // pages are drawn ahead, at the size and turn of the document's last request (a document's
    // pages are mostly of one size), so that each is there when the view asks for it.
    void want(const std::string& document, std::uint64_t revision, std::vector<int> pages);

    // The document's pictures and requests go (its requests answered dropped).
    void forget(const std::string& document);

    // Whether drawing the key failed (remembered per document until it is forgotten).
    bool failed(const Key& key);

    std::size_t kept(const std::string& document);
    std::size_t waiting();

private:
    struct Request {
        Key key;
        std::vector<Answer> answers;
        std::uint64_t order = 0;
    };
    struct Wanted {
        std::uint64_t revision = 0;
        std::vector<int> pages;
    };
    struct Kept {
        std::list<std::pair<Key, Picture>> recent;  // most recent first
    };
    // The view's pictures and the thumbnails are kept apart, each within the bound.
    static std::string shelf(const Key& key) { return key.thumbnail ? key.document + "#thumbnails" : key.document; }

    void work();
    // The waiting request to draw next (held under the lock), or end() when none.
    std::list<Request>::iterator next();
    // The request's rank among the wanted (lower first); -1 when it is no longer wanted.
    long rank(const Key& key) const;
    void keep(const Key& key, const Picture& picture);
    std::optional<Picture> kept_picture(const Key& key);
    // Queues the listed pages not kept, waiting, being drawn or failed, like the last request.
    void ahead(const std::string& document, std::uint64_t revision, const std::vector<int>& pages);
    bool failed_now(const Key& key) const;
    std::vector<Answer> drop_unwanted(const std::string& document);

    Draw draw_;
    std::size_t most_kept_;
    std::mutex lock_;
    std::condition_variable ready_;
    bool ending_ = false;
    std::uint64_t count_ = 0;
    std::list<Request> waiting_;
    std::list<Request> drawing_;
    std::map<std::string, Wanted> wanted_;
    std::map<std::string, Kept> kept_;
    std::map<std::string, std::vector<Key>> failed_;
    std::set<std::string> open_;  // asked for since last forgotten
    std::map<std::string, Key> last_;  // each document's last request of the view
    std::vector<std::thread> workers_;
};

}  // namespace tavoombra::pictures
