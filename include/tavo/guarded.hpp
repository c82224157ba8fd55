// A value behind its own mutex that is marked failed ("poisoned") when an exception unwinds
// through a holder of its lock. Every managed state guards its maps with one of these.
#pragma once

#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "tavo/result.hpp"

namespace tavo {

inline constexpr const char* kPoisoned = "poisoned lock: another task failed inside";

template <class T>
class Guarded {
public:
    class Locked {
    public:
        Locked(Guarded& g) : g_(&g), lock_(g.mutex_), uncaught_(std::uncaught_exceptions()) {}
        Locked(Locked&&) = default;
        ~Locked() {
            if (g_ && std::uncaught_exceptions() > uncaught_) g_->poisoned_ = true;
        }
        T& operator*() { return g_->value_; }
        T* operator->() { return &g_->value_; }

    private:
        Guarded* g_;
        std::unique_lock<std::mutex> lock_;
        int uncaught_;
    };

    explicit Guarded(T value = T{}, std::string poisoned_text = kPoisoned)
        : value_(std::move(value)), poisoned_text_(std::move(poisoned_text)) {}

    // The locked value, or the poisoned sentence when an earlier holder failed inside.
    Result<Locked> lock() {
        Locked l(*this);
        if (poisoned_) return fail(poisoned_text_);
        return Result<Locked>(std::move(l));
    }

private:
    std::mutex mutex_;
    T value_;
    bool poisoned_ = false;
    std::string poisoned_text_;
};

}  // namespace tavo
