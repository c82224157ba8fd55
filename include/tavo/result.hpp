// One small result type for the whole program: a value, or a plain-words failure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tavo {

using Bytes = std::vector<std::uint8_t>;

// A failure: the sentence (or "word:sentence") the caller shows as it stands.
struct Failure {
    std::string text;
};

inline Failure fail(std::string text) { return Failure{std::move(text)}; }

// Holds exactly one of the two alternatives, told apart by index. The constructors are implicit so
// that a function can return either a plain value or fail(...). Check ok() first: reading the
// wrong side makes std::get throw std::bad_variant_access.
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Failure f) : v_(std::in_place_index<1>, std::move(f)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    // On a temporary or moved result this lets the caller move the value out instead of copying
    // it.
    T&& value() && { return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const std::string& error() const { return std::get<1>(v_).text; }
    Failure failure() const { return std::get<1>(v_); }

private:
    std::variant<T, Failure> v_;
};

// With no value to hold, an empty optional means success. error() and failure() may only be called
// when ok() is false, because they dereference the optional unchecked.
template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Failure f) : f_(std::move(f)) {}

    bool ok() const { return !f_; }
    explicit operator bool() const { return ok(); }
    const std::string& error() const { return f_->text; }
    Failure failure() const { return *f_; }

private:
    std::optional<Failure> f_;
};

using Status = Result<void>;

}  // namespace tavo
