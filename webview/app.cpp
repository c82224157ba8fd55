/*
 * Works out the configuration and data directories from the environment for the application
 * handle, whose emit passes events to the sink given at construction.
 */
#include "webview/app.hpp"

#include <cstdlib>

namespace webview {

namespace {

std::filesystem::path base_dir(const char* xdg, const char* fallback) {
    const char* v = std::getenv(xdg);
    // An unset, empty or relative value falls through to HOME.
    if (v && *v && std::filesystem::path(v).is_absolute()) return v;
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home && *home ? home : "/") / fallback;
}

}  // namespace

Dirs dirs_from_env(std::string_view identifier) {
    const std::string id(identifier);
    return Dirs{base_dir("XDG_CONFIG_HOME", ".config") / id,
                base_dir("XDG_DATA_HOME", ".local/share") / id};
}

App::App(Dirs dirs, EventSink events, Dialogs* dialogs)
    : dirs_(std::move(dirs)), events_(std::move(events)), dialogs_(dialogs) {}

// Without a sink the event is dropped.
void App::emit(const std::string& event, const nlohmann::ordered_json& payload) const {
    if (events_) events_(event, payload);
}

}  // namespace webview
