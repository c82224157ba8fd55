/*
 * Hands one sign-in listener from call to call through a locked slot: begin_sign_in fills it and
 * answers the port, await_sign_in empties it and blocks until the wait ends, and cancel_sign_in
 * drops a listener still waiting there.
 */
#include "sign_in.hpp"

#include <exception>
#include <string>

namespace tavoombra {

tavo::Result<std::uint16_t> begin_sign_in(PendingSignIn& pending) {
    auto opened = tavo_signin::open_listener();
    if (!opened) return opened.failure();
    // Read now, because the move into the slot below leaves `opened` without its listener.
    const std::uint16_t port = opened->port();
    auto slot = pending.listener.lock();
    if (!slot) return slot.failure();  // the new listener closes with `opened`
    **slot = std::move(*opened);       // an older one closes here
    return port;
}

tavo::Result<tavo_signin::Callback> await_sign_in(PendingSignIn& pending, std::string_view state,
                                                  const tavo_signin::WaitLimits& limits) {
    std::optional<tavo_signin::Listener> listener;
    {
        auto slot = pending.listener.lock();
        if (!slot) return slot.failure();
        // Swapping with an empty optional clears the slot, so a second await gets kNotStarted. The
        // lock ends with this block, which lets begin and cancel run during the long wait.
        listener.swap(**slot);
    }
    if (!listener) return tavo::fail(kNotStarted);
    try {
        return tavo_signin::wait_for_callback(std::move(*listener), state, limits);
    } catch (const std::exception& e) {
        return tavo::fail(std::string("the sign-in task failed: ") + e.what());
    }
}

tavo::Status cancel_sign_in(PendingSignIn& pending) {
    auto slot = pending.listener.lock();
    if (!slot) return slot.failure();
    (**slot).reset();
    return {};
}

}  // namespace tavoombra
