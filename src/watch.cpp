#include "watch.hpp"

namespace tavoombra::watch {

nlohmann::ordered_json Event::to_json() const {
    nlohmann::ordered_json j;
    j["id"] = id;
    j["change"] = std::string(tavo_watch::to_string(change));
    return j;
}

void tell(const App& app, const std::string& id, tavo_watch::Change change) {
    if (change == tavo_watch::Change::same) return;
    try {
        app.emit(kFileChanged, Event{id, change}.to_json());
    } catch (...) {
        // A lost event is dropped: the page asks again with file_check when the window regains
        // focus.
    }
}

tavo::Result<std::shared_ptr<Watch>> Watch::create(const App& app, tavo_watch::Options options) {
    auto made = tavo_watch::Watcher::create(
        [&app](const std::string& id, tavo_watch::Change change) { tell(app, id, change); },
        std::move(options));
    if (!made) return made.failure();
    return std::shared_ptr<Watch>(new Watch(std::move(*made)));
}

}  // namespace tavoombra::watch
