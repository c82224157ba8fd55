/*
 * Turns the 16 recovery bytes into dashed base32 text and back. Both directions shift bits into
 * acc, count the unused ones in bits, and mask acc so that it carries just those into the next
 * round. The encoder fills up the last symbol with zero bits and the decoder insists on them, so
 * each key has one symbol sequence.
 */
#include "tavo-vault/b32.hpp"

#include "tavo/utf8.hpp"

namespace tavo_vault::b32 {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr std::size_t kSymbols = 26;  // ceil(128 / 5)
constexpr std::size_t kGroup = 4;
constexpr std::size_t kGroupedLength = kSymbols + (kSymbols - 1) / kGroup;

int symbol_value(char32_t c) {
    if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
    if (c >= 'A' && c <= 'Z') return static_cast<int>(c - 'A');
    if (c >= '2' && c <= '7') return static_cast<int>(c - '2') + 26;
    return -1;
}

}  // namespace

SecretText encode_grouped(std::span<const std::uint8_t, kRecoveryBytes> bytes) {
    std::string out;
    out.reserve(kGroupedLength);  // no reallocation leaves a stray copy behind
    std::uint32_t acc = 0;
    int bits = 0;
    std::size_t symbols = 0;
    auto put = [&](std::uint32_t v) {
        if (symbols > 0 && symbols % kGroup == 0) out.push_back('-');
        out.push_back(kAlphabet[v & 0x1F]);
        ++symbols;
    };
    for (std::uint8_t b : bytes) {
        acc = (acc << 8) | b;
        bits += 8;
        // The first byte gives one symbol and leaves 3 bits; the second makes 11, which gives two
        // symbols and leaves 1.
        while (bits >= 5) {
            bits -= 5;
            put(acc >> bits);
        }
        acc &= (1u << bits) - 1;
    }
    // 128 bits fill 25 symbols and leave 3, shifted up by 2 to make the 26th.
    if (bits > 0) put(acc << (5 - bits));
    return SecretText(std::move(out));
}

std::optional<RecoveryBytes> decode_grouped(std::string_view text) {
    RecoveryBytes bytes;
    auto out = bytes.writable();
    std::size_t symbols = 0;
    std::size_t produced = 0;
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const auto c = tavo::utf8::char_at(text, pos);
        if (!c.ok) return std::nullopt;
        pos += c.length;
        if (c.point == '-' || tavo::utf8::is_space(c.point)) continue;
        int v = symbol_value(c.point);
        // Stopping at 26 symbols also bounds the writes: 130 bits make 16 bytes, so produced
        // cannot pass the end of out.
        if (v < 0 || ++symbols > kSymbols) return std::nullopt;
        acc = (acc << 5) | static_cast<std::uint32_t>(v);
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            out[produced++] = static_cast<std::uint8_t>(acc >> bits);
        }
        acc &= (1u << bits) - 1;
    }
    // After 26 symbols acc holds the 2 spare bits: a last symbol E (4) leaves 0, while B (1)
    // leaves 1 and is refused.
    if (symbols != kSymbols || produced != kRecoveryBytes || acc != 0) return std::nullopt;
    return bytes;
}

}  // namespace tavo_vault::b32
