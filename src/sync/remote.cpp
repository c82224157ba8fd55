/*
 * Gives each kind of failure its words for the page and decides which kinds end a pass. The part
 * before the first colon is a fixed word that code splits off, so no sentence may go without it
 * except the text of Other, which brings its own prefix or none.
 */
#include "sync/remote.hpp"

#include <type_traits>

namespace tavoombra::sync {

std::string Fail::words() const {
    return std::visit(
        [](const auto& f) -> std::string {
            using T = std::decay_t<decltype(f)>;
            // Chosen at compile time because only some kinds have the members used below. A new
            // kind without a text member fails to compile in the last branch; one with it would
            // come out without a prefix.
            if constexpr (std::is_same_v<T, SignedOut>)
                return "signed-out:You are no longer signed in to TavoStudio. Sign in again to "
                       "sync.";
            else if constexpr (std::is_same_v<T, Rate>)
                return "rate:The account is busy. Ombra will try again in " +
                       std::to_string(f.seconds) + " seconds.";
            else if constexpr (std::is_same_v<T, Rev>)
                return "rev:Another device changed this at the same time.";
            else if constexpr (std::is_same_v<T, VaultGone>)
                return "vault-gone:Your account no longer has the signatures you synced.";
            else if constexpr (std::is_same_v<T, Missing>)
                return "missing:That is no longer in your account.";
            else if constexpr (std::is_same_v<T, Quota>)
                return "quota:Your account has no room for more signatures.";
            else if constexpr (std::is_same_v<T, Offline>)
                return "offline:" + f.text;
            else
                return f.text;
        },
        kind_);
}

// A kind not named here counts as not stopping, so a new one that should end the pass must be
// added.
bool Fail::stopping() const {
    return is<SignedOut>() || is<Rate>() || is<VaultGone>() || is<Offline>();
}

}  // namespace tavoombra::sync
