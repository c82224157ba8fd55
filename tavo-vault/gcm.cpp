/*
 * Seals and opens byte strings with AES-256-GCM through OpenSSL's EVP interface. Both directions
 * begin in start, which returns a context with key, nonce and associated data loaded, or a null
 * one on failure. encrypt then puts the tag behind the ciphertext; decrypt splits it off again and
 * returns the plaintext only once the tag has matched. Each call owns its context, which is freed
 * on every return path.
 */
#include "tavo-vault/gcm.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <climits>
#include <memory>

namespace tavo_vault::gcm {
namespace {

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// A context keyed for one direction with the AAD already fed in.
CipherCtx start(bool encrypting, std::span<const std::uint8_t, kKeySize> key,
                std::span<const std::uint8_t, kNonceSize> nonce, std::string_view aad) {
    CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    CipherCtx none(nullptr, EVP_CIPHER_CTX_free);
    // EVP takes lengths as int, so a longer aad would be cut by the cast below.
    if (!ctx || aad.size() > INT_MAX) return none;
    // The first call picks cipher and direction only, so that the nonce length is set before the
    // last call loads key and nonce; its -1 keeps the direction.
    if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr,
                          encrypting ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
        EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data(), -1) != 1) {
        return none;
    }
    int len = 0;
    // A null output pointer makes EVP take the input as associated data.
    if (!aad.empty() && EVP_CipherUpdate(ctx.get(), nullptr, &len,
                                         reinterpret_cast<const unsigned char*>(aad.data()),
                                         static_cast<int>(aad.size())) != 1) {
        return none;
    }
    return ctx;
}

}  // namespace

std::optional<tavo::Bytes> encrypt(std::span<const std::uint8_t, kKeySize> key,
                                   std::span<const std::uint8_t, kNonceSize> nonce,
                                   std::string_view aad, std::span<const std::uint8_t> plaintext) {
    if (plaintext.size() > INT_MAX - kTagSize) return std::nullopt;
    auto ctx = start(true, key, nonce, aad);
    if (!ctx) return std::nullopt;
    tavo::Bytes out(plaintext.size() + kTagSize);
    int len = 0;
    int tail = 0;
    // The tag can be read only after the final call. Ciphertext is as long as plaintext, so 100
    // bytes give 116, with the tag at offset 100.
    if ((!plaintext.empty() && EVP_CipherUpdate(ctx.get(), out.data(), &len, plaintext.data(),
                                                static_cast<int>(plaintext.size())) != 1) ||
        EVP_CipherFinal_ex(ctx.get(), out.data() + len, &tail) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize,
                            out.data() + plaintext.size()) != 1) {
        return std::nullopt;
    }
    return out;
}

std::optional<tavo::Bytes> decrypt(std::span<const std::uint8_t, kKeySize> key,
                                   std::span<const std::uint8_t, kNonceSize> nonce,
                                   std::string_view aad, std::span<const std::uint8_t> sealed) {
    // Also keeps the subtraction below from wrapping. Exactly 16 bytes is an empty plaintext,
    // whose tag is still verified.
    if (sealed.size() < kTagSize || sealed.size() > INT_MAX) return std::nullopt;
    const std::size_t body = sealed.size() - kTagSize;
    auto ctx = start(false, key, nonce, aad);
    if (!ctx) return std::nullopt;
    tavo::Bytes out(body);
    int len = 0;
    int tail = 0;
    // OpenSSL only reads the tag, despite the non-const pointer.
    auto* tag = const_cast<std::uint8_t*>(sealed.data() + body);
    // The expected tag has to be set before the final call, which does the comparison; until then
    // out holds unverified bytes.
    bool ok = (body == 0 || EVP_CipherUpdate(ctx.get(), out.data(), &len, sealed.data(),
                                             static_cast<int>(body)) == 1) &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag) == 1 &&
              EVP_CipherFinal_ex(ctx.get(), out.data() + len, &tail) == 1;
    if (!ok) {
        OPENSSL_cleanse(out.data(), out.size());
        return std::nullopt;
    }
    return out;
}

}  // namespace tavo_vault::gcm
