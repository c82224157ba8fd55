/*
 * Runs queued jobs on detached threads and hands functions back to GLib's main loop. Pool::spawn
 * queues a job, then wakes an idle thread or starts another up to the limit. The threads share
 * ownership of Impl, so they can outlive the Pool, whose destructor does not wait for them.
 */
#include "webview/runtime.hpp"

#include <glib.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace webview {

namespace {
constexpr auto kIdleEnd = std::chrono::seconds(30);
}

struct Pool::Impl : std::enable_shared_from_this<Impl> {
    std::string name;
    std::size_t max = 1;
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::function<void()>> jobs;
    std::size_t threads = 0;
    std::size_t idle = 0;
    bool stopping = false;

    void work() {
        std::unique_lock lock(mutex);
        for (;;) {
            ++idle;
            bool woke = ready.wait_for(lock, kIdleEnd, [&] { return stopping || !jobs.empty(); });
            --idle;
            // A timeout ends the thread; a stop ends it only once the queue is empty, so jobs
            // already queued still run.
            if (!woke || (stopping && jobs.empty())) break;
            auto job = std::move(jobs.front());
            jobs.pop_front();
            lock.unlock();
            job();
            lock.lock();
        }
        --threads;
    }
};

Pool::Pool(const char* name, std::size_t max_threads) : impl_(std::make_shared<Impl>()) {
    impl_->name = name;
    impl_->max = std::max<std::size_t>(1, max_threads);
}

Pool::~Pool() {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
    impl_->ready.notify_all();
}

void Pool::spawn(std::function<void()> job) {
    std::unique_lock lock(impl_->mutex);
    impl_->jobs.push_back(std::move(job));
    // The new job is already counted: with one idle thread and two queued jobs, 1 >= 2 fails and a
    // thread is added. At the limit the job waits for a busy thread to return to the queue.
    if (impl_->idle >= impl_->jobs.size() || impl_->threads >= impl_->max) {
        impl_->ready.notify_one();
        return;
    }
    ++impl_->threads;
    auto impl = impl_;
    lock.unlock();
    std::thread([impl] {
        pthread_setname_np(pthread_self(), impl->name.substr(0, 15).c_str());
        impl->work();
    }).detach();
}

Runtime::Runtime()
    : workers_("tavo-async", std::max(4u, std::thread::hardware_concurrency())),
      blocking_("tavo-blocking", 64) {}

void post_main(std::function<void()> fn) {
    auto* boxed = new std::function<void()>(std::move(fn));
    // On the thread that owns the main context, fn runs at once, before post_main returns.
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace webview
