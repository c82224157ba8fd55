// The file watcher of the process as a managed state, and the page event it raises.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "app.hpp"
#include "tavo-watch/watch.hpp"
#include "tavo/result.hpp"

namespace tavoombra::watch {

// The injection key of the managed state and the event sent to the page.
inline constexpr std::string_view kStateKey = "watch";
inline constexpr const char* kFileChanged = "file-changed";

// The payload of "file-changed": {"id", "change"} in that order; change is "changed" or
// "removed", never "same".
struct Event {
    std::string id;
    tavo_watch::Change change = tavo_watch::Change::changed;
    nlohmann::ordered_json to_json() const;
};

// Sends "file-changed" for one change to every window. Never blocks (App::emit hands the event
// to the main loop); a failure to emit is dropped.
void tell(const App& app, const std::string& id, tavo_watch::Change change);

// The eighth managed state: owns the one watcher of the process. Created by the setup hook
// after the window plan; the app must outlive it.
class Watch {
public:
    // Starts the watcher's threads; fails with "the watcher's thread starts" or "the poll
    // thread starts", which ends start-up. Without file-system notifications every file is
    // polled.
    static tavo::Result<std::shared_ptr<Watch>> create(const App& app,
                                                       tavo_watch::Options options = {});

    tavo_watch::Watcher& watcher() { return *watcher_; }

private:
    explicit Watch(std::unique_ptr<tavo_watch::Watcher> w) : watcher_(std::move(w)) {}
    std::unique_ptr<tavo_watch::Watcher> watcher_;
};

}  // namespace tavoombra::watch
