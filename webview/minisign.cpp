/*
 * Reads minisign public keys and signatures and checks a file against them with OpenSSL's Ed25519.
 * Both parsers accept the plain text or a base64 wrapping of it, split it into lines and cut fixed
 * byte ranges out of the decoded ones. A caller parses the key and the signature first, then
 * passes both to verify, which compares the key ids, checks the file and last checks the comment.
 * Failures come back as fixed messages, not exceptions.
 */
#include "webview/minisign.hpp"

#include <openssl/evp.h>

#include <fstream>
#include <memory>
#include <vector>

namespace webview::minisign {

namespace {

constexpr const char* kBadKey = "The update key of this build is not a minisign public key.";
constexpr const char* kBadSignature = "The update's signature is not a minisign signature.";
constexpr const char* kOtherKey = "The update was signed with another key.";
constexpr const char* kNoVerify = "The update's signature does not verify.";
constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
constexpr std::size_t kReadPiece = 1u << 16;

bool is_base64_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

// The lines of a text, without their line ends ("\r\n" counts as one).
std::vector<std::string_view> lines_of(std::string_view text) {
    // The views point into the caller's text, which must outlive them. "a\r\nb\n" gives "a" and
    // "b": a final line end adds no empty line.
    std::vector<std::string_view> out;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return out;
}

// The text itself when it reads as a minisign file, else its base64 decoding.
std::optional<std::string> file_text(std::string_view text) {
    if (text.rfind(kUntrusted, 0) == 0) return std::string(text);
    std::string squeezed;
    // Wrapped base64 may be broken over lines, and base64_decode refuses such characters, so they
    // are dropped first.
    for (char c : text)
        if (c != '\n' && c != '\r' && c != ' ') squeezed.push_back(c);
    auto raw = base64_decode(squeezed);
    if (!raw) return std::nullopt;
    std::string decoded(raw->begin(), raw->end());
    if (decoded.rfind(kUntrusted, 0) != 0) return std::nullopt;
    return decoded;
}

// Copies N bytes from offset `at` with no check of its own: callers must first have made sure that
// `from` holds at least at + N bytes.
template <std::size_t N>
void take(std::array<std::uint8_t, N>& out, const tavo::Bytes& from, std::size_t at) {
    std::copy(from.begin() + static_cast<std::ptrdiff_t>(at),
              from.begin() + static_cast<std::ptrdiff_t>(at + N), out.begin());
}

struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

bool ed25519_verify(const PublicKey& key, const std::uint8_t* sig, const std::uint8_t* msg,
                    std::size_t len) {
    std::unique_ptr<EVP_PKEY, KeyFree> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
    std::unique_ptr<EVP_MD_CTX, MdFree> ctx(EVP_MD_CTX_new());
    if (!pkey || !ctx) return false;
    // No digest is named because Ed25519 does its own hashing; it also takes the message in one
    // call, so the message must be whole in memory.
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    // Just 1 means verified; 0 and negative results are both failures. `sig` must point to 64
    // bytes.
    return EVP_DigestVerify(ctx.get(), sig, 64, msg, len) == 1;
}

// The file's bytes, or their BLAKE2b-512 for a prehashed signature.
std::optional<tavo::Bytes> signed_message(const std::filesystem::path& path, bool prehashed) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    tavo::Bytes out;
    std::unique_ptr<EVP_MD_CTX, MdFree> ctx(EVP_MD_CTX_new());
    if (prehashed && (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) != 1))
        return std::nullopt;
    std::vector<char> piece(kReadPiece);
    // The last short read ends the stream but its bytes still count: 70000 bytes come as 65536,
    // then 4464. Prehashed, a piece at a time goes into the digest; otherwise the whole file
    // gathers in `out`.
    while (in) {
        in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        const auto n = static_cast<std::size_t>(in.gcount());
        if (n == 0) break;
        if (prehashed)
            EVP_DigestUpdate(ctx.get(), piece.data(), n);
        else
            out.insert(out.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(n));
    }
    // Reaching the end also stops the loop, so a real read error is told apart here, lest a
    // truncated file be taken for the whole.
    if (in.bad()) return std::nullopt;
    if (!prehashed) return out;
    out.resize(64);
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx.get(), out.data(), &len) != 1 || len != 64) return std::nullopt;
    return out;
}

}  // namespace

tavo::Result<tavo::Bytes> base64_decode(std::string_view text) {
    if (text.empty() || text.size() % 4 != 0) return tavo::fail("not base64");
    std::size_t pad = 0;
    while (pad < 2 && text[text.size() - 1 - pad] == '=') ++pad;
    // The decoder itself tolerates surrounding white space, so the alphabet is checked here; this
    // also refuses "=" anywhere but at the end.
    for (std::size_t i = 0; i < text.size() - pad; ++i)
        if (!is_base64_char(text[i])) return tavo::fail("not base64");
    tavo::Bytes out(text.size() / 4 * 3);
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    if (n < 0 || static_cast<std::size_t>(n) < pad) return tavo::fail("not base64");
    // The decoder counts padding as zero bytes: "QUI=" yields 3 bytes, and taking off its one pad
    // leaves the 2 bytes "AB".
    out.resize(static_cast<std::size_t>(n) - pad);
    return out;
}

tavo::Result<PublicKey> parse_public_key(std::string_view text) {
    // Bounds the input before any decoding or copying.
    if (text.size() > 4 * kLineMax) return tavo::fail(kBadKey);
    auto file = file_text(text);
    if (!file) return tavo::fail(kBadKey);
    auto lines = lines_of(*file);
    if (lines.size() < 2 || lines[0].size() > kLineMax) return tavo::fail(kBadKey);
    auto raw = base64_decode(lines[1]);
    // 42 bytes are 2 letters for the algorithm, 8 of key id and 32 of key, hence the offsets 2 and
    // 10 below.
    if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd')
        return tavo::fail(kBadKey);
    PublicKey key;
    take(key.id, *raw, 2);
    take(key.key, *raw, 10);
    return key;
}

tavo::Result<Signature> parse_signature(std::string_view text) {
    if (text.size() > 8 * kLineMax) return tavo::fail(kBadSignature);
    auto file = file_text(text);
    if (!file) return tavo::fail(kBadSignature);
    auto lines = lines_of(*file);
    // The order of lines is fixed: a comment, the signature, the trusted comment, the global
    // signature. Lines after the fourth are ignored.
    if (lines.size() < 4 || lines[2].rfind(kTrusted, 0) != 0) return tavo::fail(kBadSignature);
    auto sig = base64_decode(lines[1]);
    auto global = base64_decode(lines[3]);
    // 74 bytes are 2 letters, 8 of key id and 64 of signature.
    if (!sig || sig->size() != 74 || (*sig)[0] != 'E') return tavo::fail(kBadSignature);
    if (!global || global->size() != 64) return tavo::fail(kBadSignature);
    Signature s;
    // The case of the second letter picks the message: "ED" signs the file's BLAKE2b-512 hash,
    // "Ed" the file's bytes.
    if ((*sig)[1] == 'D')
        s.prehashed = true;
    else if ((*sig)[1] != 'd')
        return tavo::fail(kBadSignature);
    take(s.id, *sig, 2);
    take(s.signature, *sig, 10);
    // Kept without its prefix, because the global signature covers just the text after it. Parsing
    // proves nothing about this text; it counts once verify has succeeded.
    s.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    take(s.global, *global, 0);
    return s;
}

tavo::Status verify(const PublicKey& key, const Signature& s, const std::filesystem::path& path) {
    // The id merely picks a clearer message for a wrong key; the signature checks below are what
    // decide.
    if (s.id != key.id) return tavo::fail(kOtherKey);
    auto message = signed_message(path, s.prehashed);
    // A file that cannot be read gives the same message as a wrong signature.
    if (!message || !ed25519_verify(key, s.signature.data(), message->data(), message->size()))
        return tavo::fail(kNoVerify);
    // The global signature covers the 64 signature bytes followed by the comment, in that order,
    // so a comment "v2" makes 66 bytes. This ties the comment to this one signature.
    tavo::Bytes both(s.signature.begin(), s.signature.end());
    both.insert(both.end(), s.trusted_comment.begin(), s.trusted_comment.end());
    if (!ed25519_verify(key, s.global.data(), both.data(), both.size()))
        return tavo::fail(kNoVerify);
    return {};
}

}  // namespace webview::minisign
