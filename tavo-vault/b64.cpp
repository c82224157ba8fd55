/*
 * Both directions run on one small bit accumulator: encode takes in 8 bits and gives out 6, decode
 * takes in 6 and gives out 8. The decoding table is computed from the encoding alphabet at compile
 * time, so the two cannot disagree.
 */
#include "tavo-vault/b64.hpp"

#include <array>

namespace tavo_vault::b64 {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::array<int, 256> reverse_alphabet() {
    std::array<int, 256> r{};
    r.fill(-1);
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
        r[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
    }
    return r;
}

constexpr auto kReverse = reverse_alphabet();

}  // namespace

std::string encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    // Rounds up to the exact length: 1 byte needs (4 + 2) / 3 = 2 characters, 16 bytes need 22.
    out.reserve((bytes.size() * 4 + 2) / 3);
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::uint8_t b : bytes) {
        acc = (acc << 8) | b;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out.push_back(kAlphabet[(acc >> bits) & 0x3F]);
        }
    }
    if (bits > 0) out.push_back(kAlphabet[(acc << (6 - bits)) & 0x3F]);
    return out;
}

std::optional<tavo::Bytes> decode(std::string_view text) {
    tavo::Bytes out;
    out.reserve(text.size() * 3 / 4);
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        int v = kReverse[static_cast<unsigned char>(c)];
        if (v < 0) return std::nullopt;
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(acc >> bits));
        }
        // Drops the bits already written, so after the last character acc holds just the unused
        // ones: "AA" leaves 0 and decodes to one zero byte, "AB" leaves 1 and is refused.
        acc &= (1u << bits) - 1;
    }
    // Six pending bits mean a lone last character, which no byte string encodes to.
    if (bits >= 6 || acc != 0) return std::nullopt;
    return out;
}

}  // namespace tavo_vault::b64
