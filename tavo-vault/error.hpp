// The vault's failures and the result type its fallible operations answer.
#pragma once

#include <optional>
#include <string_view>
#include <utility>
#include <variant>

namespace tavo_vault {

// Each enumerator has its own case in text(), so a new failure needs a case there as well.
enum class Error {
    WrongSecret,
    ShortPassphrase,
    KdfRefused,
    UnknownKind,
    BadItemId,
    TooLarge,
    Unreadable,
    NoRecoveryKey,
    NotRecoveryKey,
    NoRandom,
};

// The display text of a failure: fixed, lower case, without a final full stop.
constexpr std::string_view text(Error e) {
    switch (e) {
        case Error::WrongSecret:
            return "wrong passphrase or recovery key, or the data was changed";
        case Error::ShortPassphrase:
            return "the passphrase is too short";
        case Error::KdfRefused:
            return "the vault asks for key settings this app will not use";
        case Error::UnknownKind:
            return "unknown item kind";
        case Error::BadItemId:
            return "bad item id";
        case Error::TooLarge:
            return "too large";
        case Error::Unreadable:
            return "not a vault this app can read";
        case Error::NoRecoveryKey:
            return "this vault has no recovery key";
        case Error::NotRecoveryKey:
            return "that is not a recovery key";
        case Error::NoRandom:
            return "no random source";
    }
    // Reached only by a value that is no enumerator, such as one made by a cast. The switch has no
    // default label, so a compiler can warn when an enumerator lacks its case.
    return "not a vault this app can read";
}

// A value or an Error; never both, never neither.
template <class T>
class [[nodiscard]] Result {
public:
    // Both constructors are implicit, so a function can return a plain value or an Error directly.
    // The index names the alternative outright, leaving no conversion to choose between them.
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error e) : v_(std::in_place_index<1>, e) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Throws std::bad_variant_access when an Error is held, so test ok() first.
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    // Moves the value out of an expiring Result, which a move-only T such as Key needs.
    T&& value() && { return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    // Throws std::bad_variant_access when a value is held.
    Error error() const { return std::get<1>(v_); }

private:
    std::variant<T, Error> v_;
};

// With no value to carry, an empty optional means success, which is what "return {}" produces.
template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error e) : e_(e) {}

    bool ok() const { return !e_; }
    explicit operator bool() const { return ok(); }
    // Call only after a failure: reading an empty optional is undefined, where the primary
    // template throws.
    Error error() const { return *e_; }

private:
    std::optional<Error> e_;
};

using Checked = Result<void>;

}  // namespace tavo_vault
