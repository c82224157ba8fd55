// The browser sign-in's pending listener, between begin_sign_in and await_sign_in.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "tavo-signin/listener.hpp"
#include "tavo/guarded.hpp"
#include "tavo/result.hpp"

namespace tavoombra {

// At most one listener waits here; the lock is held only to put, take or close it.
struct PendingSignIn {
    tavo::Guarded<std::optional<tavo_signin::Listener>> listener;
};

inline constexpr const char* kNotStarted = "the sign-in was not started";

// Opens a listener in place of any pending one; answers its port.
tavo::Result<std::uint16_t> begin_sign_in(PendingSignIn& pending);

// Takes the pending listener and waits (on the calling thread) for the redirect of `state`.
tavo::Result<tavo_signin::Callback> await_sign_in(PendingSignIn& pending, std::string_view state,
                                                  const tavo_signin::WaitLimits& limits = {});

// Closes the pending listener, if any. A running wait keeps its own.
tavo::Status cancel_sign_in(PendingSignIn& pending);

}  // namespace tavoombra
