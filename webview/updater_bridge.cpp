// The page's updater: a check and an install, run on the blocking pool. The release a check
// found is the only one an install takes, so the page never names what is downloaded.
#include "webview/channel.hpp"
#include "webview/impl.hpp"

namespace webview {

using nlohmann::json;

namespace {
// Download progress reaches the page in steps of this many bytes.
constexpr std::size_t kProgressStep = 256u << 10;
}  // namespace

// The task shares ownership of the responder, so it lives until the answer although this call
// returns at once. The task also holds a plain this, so Impl must outlive it.
void Application::Impl::serve_updater(WebKitURISchemeRequest* req, const std::string& op) {
    auto responder = std::make_shared<SchemeResponder>(req, view_life);
    runtime.blocking().spawn([this, responder, op] {
        if (op == "updater/check") check_update(*responder);
        else install_update(*responder);
    });
}

void Application::Impl::check_update(Responder& responder) {
    auto got = updater::check(config.updater);
    if (!got) return responder.reject(got.error());
    {
        // The lock covers only the assignment, not the network exchange. A check that finds
        // nothing newer clears the earlier offer; a failed check returned above and leaves it.
        std::lock_guard lock(update_mutex);
        offered = *got;
    }
    if (!*got) return responder.json("null");
    const auto& r = **got;
    responder.json(json{{"version", r.version}, {"currentVersion", config.updater.current_version},
                        {"date", r.date}, {"body", r.notes}}.dump());
}

// Works on a copy of the offer, so a check that ends during the download cannot change what is
// being installed.
void Application::Impl::install_update(Responder& responder) {
    std::optional<updater::Release> release;
    {
        std::lock_guard lock(update_mutex);
        release = offered;
    }
    if (!release) return responder.reject("There is no update to install; check for updates first.");
    // exchange sets the flag and reads its old value in one step, so of two simultaneous calls
    // just one goes on. The guard comes after it, because a refused call must not clear the
    // other's flag.
    if (installing.exchange(true)) return responder.reject("The update is already being installed.");
    struct Done {
        std::atomic<bool>& flag;
        ~Done() { flag = false; }
    } done_guard{installing};
    auto progress = [this](const json& event) { emit("tavo://update-progress", event.dump()); };
    std::size_t pending = 0;
    updater::Events events;
    events.started = [&](std::optional<std::uint64_t> length) {
        progress({{"event", "Started"}, {"data", {{"contentLength", length ? json(*length) : json(nullptr)}}}});
    };
    // Pieces are summed up to the step: three of 100 KiB send one event of 300 KiB.
    events.chunk = [&](std::size_t n) {
        pending += n;
        if (pending < kProgressStep) return;
        progress({{"event", "Progress"}, {"data", {{"chunkLength", pending}}}});
        pending = 0;
    };
    events.finished = [&] {
        // The remainder is sent before Finished, so the chunkLength values add up to the whole
        // download.
        if (pending > 0) progress({{"event", "Progress"}, {"data", {{"chunkLength", pending}}}});
        pending = 0;
        progress({{"event", "Finished"}});
    };
    auto done = updater::install(config.updater, *release, events);
    if (!done) return responder.reject(done.error());
    responder.json("null");
}

}  // namespace webview
