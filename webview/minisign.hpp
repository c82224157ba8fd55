// Minisign signatures (Ed25519), checked with OpenSSL: the public key of a build, the signature
// file of an update, and the check that binds the file and the trusted comment to that key.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "tavo/result.hpp"

namespace webview::minisign {

inline constexpr std::size_t kLineMax = 1024;

struct PublicKey {
    std::array<std::uint8_t, 8> id{};
    std::array<std::uint8_t, 32> key{};
};

struct Signature {
    bool prehashed = false;  // "ED": the signature is over the file's BLAKE2b-512
    std::array<std::uint8_t, 8> id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;            // the text after "trusted comment: "
    std::array<std::uint8_t, 64> global{};  // over signature and trusted comment
};

// Strict standard base64 (RFC 4648, "=" padding).
tavo::Result<tavo::Bytes> base64_decode(std::string_view text);

// The key file's text ("untrusted comment: ..." then the key line), or that text in base64, as
// the build configuration holds it. Fails with "The update key of this build is not a minisign
// public key."
tavo::Result<PublicKey> parse_public_key(std::string_view text);

// The signature file's four lines, or that text in base64, as an update feed gives it. Fails
// with "The update's signature is not a minisign signature."
tavo::Result<Signature> parse_signature(std::string_view text);

// Whether the file at `path` and the trusted comment were signed by `key`. Fails with "The
// update was signed with another key." or "The update's signature does not verify."
tavo::Status verify(const PublicKey& key, const Signature& signature,
                    const std::filesystem::path& path);

}  // namespace webview::minisign
