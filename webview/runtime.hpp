// The async run time: worker threads for asynchronous commands, a separate and larger pool
// for blocking work, and the way back to the main loop.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace webview {

// A pool of threads that grows on demand up to a bound; idle threads end after a while.
class Pool {
public:
    Pool(const char* name, std::size_t max_threads);
    ~Pool();
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    void spawn(std::function<void()> job);

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

class Runtime {
public:
    Runtime();
    Pool& workers() { return workers_; }
    Pool& blocking() { return blocking_; }

private:
    Pool workers_;
    Pool blocking_;
};

// Runs fn on the main loop (GLib's default main context), from any thread.
void post_main(std::function<void()> fn);

}  // namespace webview
