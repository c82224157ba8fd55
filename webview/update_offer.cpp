/*
 * Answers the page's update requests on the blocking pool, so the calling thread does not wait for
 * them. A check stores the release it found in offered_, and an install takes its release from
 * there, so a successful check has to come first. The mutex guards offered_, and the atomic
 * installing_ lets one install run at a time.
 */
#include "webview/update_offer.hpp"

#include <memory>

namespace webview {

using nlohmann::json;

namespace {
// Download progress reaches the page in steps of this many bytes.
constexpr std::size_t kProgressStep = 256u << 10;
}  // namespace

UpdateOffer::UpdateOffer(const updater::Config& config, Pool& blocking, ViewLife view_life, Emit emit)
    : config_(config), blocking_(blocking), view_life_(std::move(view_life)), emit_(std::move(emit)) {}

void UpdateOffer::serve(WebKitURISchemeRequest* req, const std::string& op) {
    auto responder = std::make_shared<SchemeResponder>(req, view_life_);
    // The job holds a plain `this`, so this object must outlive it; the responder is kept alive by
    // the shared pointer. Any name but "updater/check" installs.
    blocking_.spawn([this, responder, op] {
        if (op == "updater/check") check(*responder);
        else install(*responder);
    });
}

void UpdateOffer::check(Responder& responder) {
    auto got = updater::check(config_);
    if (!got) return responder.reject(got.error());
    {
        std::lock_guard lock(mutex_);
        // A check that finds nothing clears an earlier offer; a failed check has returned above
        // and leaves it.
        offered_ = *got;
    }
    if (!*got) return responder.json("null");
    const auto& r = **got;
    responder.json(json{{"version", r.version}, {"currentVersion", config_.current_version},
                        {"date", r.date}, {"body", r.notes}}.dump());
}

void UpdateOffer::install(Responder& responder) {
    std::optional<updater::Release> release;
    {
        std::lock_guard lock(mutex_);
        release = offered_;
    }
    if (!release) return responder.reject("There is no update to install; check for updates first.");
    // Of two installs at once, only one sees false here. The guard below is made after this test,
    // or a refused install would clear the flag of the running one.
    if (installing_.exchange(true)) return responder.reject("The update is already being installed.");
    struct Done {
        std::atomic<bool>& flag;
        ~Done() { flag = false; }
    } done_guard{installing_};
    auto progress = [this](const json& event) { emit_("tavo://update-progress", event.dump()); };
    std::size_t pending = 0;
    updater::Events events;
    events.started = [&](std::optional<std::uint64_t> length) {
        progress({{"event", "Started"}, {"data", {{"contentLength", length ? json(*length) : json(nullptr)}}}});
    };
    events.chunk = [&](std::size_t n) {
        pending += n;
        // With chunks of 100000 bytes, the third brings pending to 300000, past 262144, and one
        // event reports them all.
        if (pending < kProgressStep) return;
        progress({{"event", "Progress"}, {"data", {{"chunkLength", pending}}}});
        pending = 0;
    };
    events.finished = [&] {
        // Sends the rest below a full step, so the reported lengths add up to all the bytes
        // counted.
        if (pending > 0) progress({{"event", "Progress"}, {"data", {{"chunkLength", pending}}}});
        pending = 0;
        progress({{"event", "Finished"}});
    };
    auto done = updater::install(config_, *release, events);
    if (!done) return responder.reject(done.error());
    responder.json("null");
}

}  // namespace webview
