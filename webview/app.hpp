// The application handle: directories, managed states, events and dialogs, as commands see
// them. The framework's, so the suite libraries and the application both build on it.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>

#include <nlohmann/json.hpp>

namespace webview {

class Dialogs;

struct Dirs {
    std::filesystem::path config;  // settings.json
    std::filesystem::path data;    // recovery, annotations, certificates, recent.json, sync.json
};

// The directories named by the application's identifier under XDG_CONFIG_HOME / XDG_DATA_HOME,
// else HOME/.config and HOME/.local/share.
Dirs dirs_from_env(std::string_view identifier);

using EventSink = std::function<void(const std::string& event, const nlohmann::ordered_json& payload)>;

class App {
public:
    App(Dirs dirs, EventSink events, Dialogs* dialogs = nullptr);

    const Dirs& dirs() const { return dirs_; }
    const std::filesystem::path& config_dir() const { return dirs_.config; }
    const std::filesystem::path& data_dir() const { return dirs_.data; }

    // Registers a managed state under its injection key (or an empty key for states reached
    // only through the handle). Each state type is registered once.
    template <class T>
    void manage(std::string key, std::shared_ptr<T> state) {
        std::lock_guard lock(mutex_);
        states_[std::move(key)] = Entry{std::type_index(typeid(T)), std::move(state)};
    }

    // The state registered under key, or null when none of that type is registered there.
    template <class T>
    T* state(std::string_view key) const {
        std::lock_guard lock(mutex_);
        auto it = states_.find(std::string(key));
        if (it == states_.end() || it->second.type != std::type_index(typeid(T))) return nullptr;
        return static_cast<T*>(it->second.value.get());
    }

    bool has_state(std::string_view key) const {
        std::lock_guard lock(mutex_);
        return states_.count(std::string(key)) != 0;
    }

    // Sends an event to every listener of the page. Callable from any thread; never blocks on
    // the main loop.
    void emit(const std::string& event, const nlohmann::ordered_json& payload) const;

    // The native dialogs; null where none can be shown (tests without a window).
    Dialogs* dialogs() const { return dialogs_; }

private:
    struct Entry {
        std::type_index type = std::type_index(typeid(void));
        std::shared_ptr<void> value;
    };
    Dirs dirs_;
    EventSink events_;
    Dialogs* dialogs_;
    mutable std::mutex mutex_;
    std::map<std::string, Entry, std::less<>> states_;
};

}  // namespace webview
