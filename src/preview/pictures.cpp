/*
 * Queues requests for pictures, has worker threads draw them in order of rank, and hands each
 * result to those waiting for it. A request enters waiting_ from ask or ahead, is moved to
 * drawing_ by a worker and leaves that list when its drawing is done. want sets the ranks and
 * forget clears a document. One mutex, lock_, guards the lists and maps; drawing and answers run
 * outside it, since a drawing is slow and an answer may call the pool again.
 */
#include "preview/pictures.hpp"

#include <algorithm>
#include <optional>
#include <utility>

namespace tavoombra::pictures {

namespace {

// Failed pictures remembered per document: a page that fails at one size fails at any.
constexpr std::size_t kMostFailed = 256;

void tell(const std::vector<Answer>& answers, const Picture& picture) {
    for (const auto& a : answers)
        if (a) a(picture);
}

const Picture kDropped{Outcome::dropped, {}, nullptr};

}  // namespace

// The threads start in the body, when the members they use have been made. A count of 0 still
// gives one worker.
Pool::Pool(unsigned threads, std::size_t kept, Draw draw) : draw_(std::move(draw)), most_kept_(kept) {
    for (unsigned i = 0; i < std::max(1u, threads); ++i) workers_.emplace_back([this] { work(); });
}

// A worker in the middle of a drawing finishes and answers it before its join returns. Requests
// that were still waiting are answered dropped after that.
Pool::~Pool() {
    std::vector<Answer> left;
    {
        std::lock_guard<std::mutex> hold(lock_);
        ending_ = true;
        for (auto& r : waiting_) left.insert(left.end(), r.answers.begin(), r.answers.end());
        waiting_.clear();
    }
    ready_.notify_all();
    for (auto& t : workers_) t.join();
    tell(left, kDropped);
}

// Thumbnails come after every page the view wants.
constexpr long kThumbnailRank = 1L << 20;

// With a list of 5, 6, 4, page 6 ranks 1 and page 9 gets -1; an empty list wants no page, and no
// list at all ranks every page 0. Thumbnails pass by both the list and the revision test.
long Pool::rank(const Key& key) const {
    if (key.thumbnail) return kThumbnailRank;
    auto w = wanted_.find(key.document);
    if (w == wanted_.end()) return 0;
    // A list told for an earlier revision still names the pages in view.
    if (key.revision < w->second.revision) return -1;
    const auto& pages = w->second.pages;
    auto at = std::find(pages.begin(), pages.end(), key.page);
    return at == pages.end() ? -1 : static_cast<long>(at - pages.begin());
}

std::optional<Picture> Pool::kept_picture(const Key& key) {
    auto k = kept_.find(shelf(key));
    if (k == kept_.end()) return std::nullopt;
    auto& recent = k->second.recent;
    auto at = std::find_if(recent.begin(), recent.end(), [&](const auto& e) { return e.first == key; });
    if (at == recent.end()) return std::nullopt;
    // The hit moves to the front, so the picture that keep pushes out is the one unused for
    // longest. splice only relinks the node, so at stays valid.
    recent.splice(recent.begin(), recent, at);
    return at->second;
}

void Pool::ask(const Key& key, Answer answer) {
    std::optional<Picture> now;
    {
        std::lock_guard<std::mutex> hold(lock_);
        auto same = [&](const Request& r) { return r.key == key; };
        auto d = std::find_if(drawing_.begin(), drawing_.end(), same);
        auto w = std::find_if(waiting_.begin(), waiting_.end(), same);
        // Looking and queueing share one hold of the lock, so two callers asking for the same key
        // at once end up on one request.
        if ((now = kept_picture(key))) {
        } else if (d != drawing_.end()) {
            d->answers.push_back(std::move(answer));
            return;
        } else if (w != waiting_.end()) {
            w->answers.push_back(std::move(answer));
            return;
        } else if (!ending_ && rank(key) >= 0) {
            open_.insert(key.document);
            // ahead copies the size and turn from this key; a thumbnail stored here would have the
            // view's pages drawn ahead at its size.
            if (!key.thumbnail) last_[key.document] = key;
            waiting_.push_back(Request{key, {std::move(answer)}, count_++});
            ready_.notify_one();
            return;
        } else {
            now = kDropped;
        }
    }
    answer(*now);
}

std::vector<Answer> Pool::drop_unwanted(const std::string& document) {
    std::vector<Answer> dropped;
    for (auto r = waiting_.begin(); r != waiting_.end();) {
        if (r->key.document == document && (rank(r->key) < 0 || !open_.contains(document))) {
            // The answers go back to the caller, to be told after unlocking. Requests queued by
            // ahead have none and simply vanish.
            dropped.insert(dropped.end(), r->answers.begin(), r->answers.end());
            r = waiting_.erase(r);
        } else {
            ++r;
        }
    }
    return dropped;
}

void Pool::want(const std::string& document, std::uint64_t revision, std::vector<int> pages) {
    std::vector<Answer> dropped;
    {
        std::lock_guard<std::mutex> hold(lock_);
        // The new list has to be in place before drop_unwanted, which ranks the waiting requests
        // by it.
        wanted_[document] = Wanted{revision, pages};
        dropped = drop_unwanted(document);
        ahead(document, revision, pages);
    }
    ready_.notify_all();
    tell(dropped, kDropped);
}

void Pool::ahead(const std::string& document, std::uint64_t revision, const std::vector<int>& pages) {
    auto last = last_.find(document);
    // Until the view has asked for a page there is no size to draw at, so nothing is drawn ahead.
    if (ending_ || last == last_.end() || last->second.revision > revision) return;
    for (int page : pages) {
        Key key = last->second;
        key.revision = revision;
        key.page = page;
        auto same = [&](const Request& r) { return r.key == key; };
        // kept_picture also moves a listed page to the front of its shelf, so the pages wanted now
        // are pushed out last.
        if (kept_picture(key) || std::any_of(waiting_.begin(), waiting_.end(), same) ||
            std::any_of(drawing_.begin(), drawing_.end(), same) || failed_now(key))
            continue;
        waiting_.push_back(Request{key, {}, count_++});
    }
}

bool Pool::failed_now(const Key& key) const {
    auto f = failed_.find(key.document);
    return f != failed_.end() && std::any_of(f->second.begin(), f->second.end(), [&](const Key& k) {
        // Size and turn are not compared, so a failure at 100 × 200 also counts for the same page
        // at 200 × 400.
        return k.revision == key.revision && k.page == key.page;
    });
}

void Pool::forget(const std::string& document) {
    std::vector<Answer> dropped;
    {
        std::lock_guard<std::mutex> hold(lock_);
        // This goes first: once the document is not open, drop_unwanted takes all its waiting
        // requests, also thumbnails, which rank would spare. A page being drawn goes on, but keep
        // then stores nothing of it.
        open_.erase(document);
        dropped = drop_unwanted(document);
        wanted_.erase(document);
        last_.erase(document);
        kept_.erase(document);
        kept_.erase(document + "#thumbnails");
        failed_.erase(document);
    }
    tell(dropped, kDropped);
}

bool Pool::failed(const Key& key) {
    std::lock_guard<std::mutex> hold(lock_);
    return failed_now(key);
}

// Thumbnails lie on a shelf of their own and are not counted here.
std::size_t Pool::kept(const std::string& document) {
    std::lock_guard<std::mutex> hold(lock_);
    auto k = kept_.find(document);
    return k == kept_.end() ? 0 : k->second.recent.size();
}

std::size_t Pool::waiting() {
    std::lock_guard<std::mutex> hold(lock_);
    return waiting_.size();
}

std::list<Pool::Request>::iterator Pool::next() {
    auto best = waiting_.end();
    long best_rank = 0;
    for (auto r = waiting_.begin(); r != waiting_.end(); ++r) {
        const long at = rank(r->key);
        // On equal rank the older request wins: the first wanted pages of two documents both rank
        // 0 and go in the order they were queued.
        if (best == waiting_.end() || at < best_rank || (at == best_rank && r->order < best->order)) {
            best = r;
            best_rank = at;
        }
    }
    return best;
}

void Pool::keep(const Key& key, const Picture& picture) {
    // Only for a document still open: one forgotten while its page was drawn keeps nothing.
    if (!open_.contains(key.document)) return;
    if (picture.outcome != Outcome::drawn) {
        auto& failed = failed_[key.document];
        if (failed.size() < kMostFailed) failed.push_back(key);
        return;
    }
    auto& recent = kept_[shelf(key)].recent;
    recent.emplace_front(key, picture);
    while (recent.size() > most_kept_) recent.pop_back();
}

void Pool::work() {
    for (;;) {
        std::list<Request>::iterator job;
        {
            std::unique_lock<std::mutex> hold(lock_);
            ready_.wait(hold, [this] { return ending_ || !waiting_.empty(); });
            if (ending_) return;
            job = next();
            // The node moves without being copied, so job stays valid while other threads change
            // the lists, and ask can still find the request and add answers to it.
            drawing_.splice(drawing_.end(), waiting_, job);
        }
        Picture picture = draw_(job->key);
        std::vector<Answer> answers;
        {
            std::lock_guard<std::mutex> hold(lock_);
            // A picture said to be drawn but without data becomes a failure, so an answer told
            // drawn can count on data.
            if (picture.outcome == Outcome::drawn && !picture.data) picture.outcome = Outcome::failed;
            if (picture.outcome != Outcome::dropped) keep(job->key, picture);
            // Taken only now, to include the answers that joined during the drawing; the erase
            // after it ends job.
            answers = std::move(job->answers);
            drawing_.erase(job);
        }
        tell(answers, picture);
    }
}

}  // namespace tavoombra::pictures
