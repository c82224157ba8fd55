// The file-system notification facility: non-recursive inotify watches on folders, read on a
// thread of its own that calls a handler for every event that may concern a file in them.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "tavo/result.hpp"

namespace tavo_watch::os {

struct Event {
    enum class Kind {
        path,      // something happened to `path` (written, created, removed, renamed, touched)
        overflow,  // the kernel dropped events: anything may have changed
    };
    Kind kind = Kind::path;
    std::filesystem::path path;
};

// Called on the source's own reader thread.
using Handler = std::function<void(const Event&)>;

class Source {
public:
    virtual ~Source() = default;
    // Adds a non-recursive watch on a folder; false when it cannot be added (the watch limit,
    // a folder that vanished, ...).
    virtual bool watch(const std::filesystem::path& folder) = 0;
    // Removes it; errors are ignored.
    virtual void unwatch(const std::filesystem::path& folder) = 0;
};

// An inotify source whose reader thread calls handler. Destroying it stops and joins that
// thread, after which handler is never called again. Fails when inotify cannot be set up.
tavo::Result<std::unique_ptr<Source>> events(Handler handler);

}  // namespace tavo_watch::os
