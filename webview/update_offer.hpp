// The page's updater: a check and an install, run on the blocking pool. The release a check
// found is the only one an install takes, so the page never names what is downloaded.
#pragma once

#include <webkit2/webkit2.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "webview/call.hpp"
#include "webview/channel.hpp"
#include "webview/operation.hpp"
#include "webview/runtime.hpp"
#include "webview/updater.hpp"

namespace webview {

class UpdateOffer {
public:
    // The config and the pool are the owner's and outlive the offer.
    UpdateOffer(const updater::Config& config, Pool& blocking, ViewLife view_life, Emit emit);

    // "updater/check" or "updater/install", answered from the blocking pool.
    void serve(WebKitURISchemeRequest* req, const std::string& op);

    // Asks the feed and keeps its answer as the offer: {version, currentVersion, date, body},
    // or null when there is no newer version.
    void check(Responder& responder);
    // Installs the offered release, sending "tavo://update-progress" events ({event: Started,
    // Progress or Finished}). Refused when no check offered one, or while one is installed.
    void install(Responder& responder);

private:
    const updater::Config& config_;
    Pool& blocking_;
    ViewLife view_life_;
    Emit emit_;
    std::mutex mutex_;
    std::optional<updater::Release> offered_;  // the last check's answer
    std::atomic<bool> installing_{false};
};

}  // namespace webview
