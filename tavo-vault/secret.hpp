// Holders of key material and secret texts. Both are move-only and overwrite their bytes with
// zeros when dropped or moved from, so a secret has exactly one live copy unless a caller asks
// for a second one with clone().
#pragma once

#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "tavo-vault/format.hpp"

namespace tavo_vault {

template <std::size_t N>
class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(std::span<const std::uint8_t, N> from) {
        std::copy(from.begin(), from.end(), bytes_.begin());
    }
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    SecretBytes(SecretBytes&& other) noexcept : bytes_(other.bytes_) { other.wipe(); }
    SecretBytes& operator=(SecretBytes&& other) noexcept {
        if (this != &other) {
            bytes_ = other.bytes_;
            other.wipe();
        }
        return *this;
    }
    ~SecretBytes() { wipe(); }

    // A deliberate second copy, wiped on its own drop.
    SecretBytes clone() const { return SecretBytes(span()); }

    std::span<const std::uint8_t, N> span() const { return bytes_; }
    std::span<std::uint8_t, N> writable() { return bytes_; }
    static constexpr std::size_t size() { return N; }
    void wipe() { OPENSSL_cleanse(bytes_.data(), N); }

private:
    std::array<std::uint8_t, N> bytes_{};
};

// The vault key and every wrapping key.
using Key = SecretBytes<kKeySize>;
using VaultKey = Key;

class SecretText {
public:
    SecretText() = default;
    explicit SecretText(std::string text) : text_(std::move(text)) {}
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) { other.wipe(); }
    SecretText& operator=(SecretText&& other) noexcept {
        if (this != &other) {
            wipe();
            text_ = std::move(other.text_);
            other.wipe();
        }
        return *this;
    }
    ~SecretText() { wipe(); }

    std::string_view view() const { return text_; }

    void wipe() {
        // Over the whole capacity: a moved-from short string keeps its old characters there.
        text_.resize(text_.capacity());
        OPENSSL_cleanse(text_.data(), text_.size());
        text_.clear();
    }

private:
    std::string text_;
};

}  // namespace tavo_vault
