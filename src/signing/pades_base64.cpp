// Standard base64, as the page sends pictures and certificates.
#include "signing/pades.hpp"

namespace tavoombra::signing::pades {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives -1 for anything outside the alphabet, including '=' and white space, which makes the
// decoder refuse it.
int value_of(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    // Each group of up to three bytes fills 24 bits from the top, and missing bytes count as zero.
    // The single byte 0x4D gives the values 19 and 16, so "TQ==".
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t v = std::uint32_t{bytes[i]} << 16;
        if (n > 1) v |= std::uint32_t{bytes[i + 1]} << 8;
        if (n > 2) v |= bytes[i + 2];
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(n > 1 ? kAlphabet[(v >> 6) & 63] : '=');
        out.push_back(n > 2 ? kAlphabet[v & 63] : '=');
    }
    return out;
}

// Strict: the length must be a multiple of four, and padding may stand only at the end. Empty text
// gives empty bytes, not a failure.
std::optional<tavo::Bytes> base64_decode(std::string_view text) {
    if (text.size() % 4) return std::nullopt;
    std::size_t pad = 0;
    while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
    tavo::Bytes out;
    out.reserve(text.size() / 4 * 3);
    const std::size_t digits = text.size() - pad;
    std::uint32_t acc = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        const int v = value_of(text[i]);
        if (v < 0) return std::nullopt;
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        // Four digits make 24 bits, hence three bytes. The reset leaves only the bits of an
        // unfinished last group for the padding cases.
        if (i % 4 == 3) {
            out.push_back(static_cast<std::uint8_t>(acc >> 16));
            out.push_back(static_cast<std::uint8_t>(acc >> 8));
            out.push_back(static_cast<std::uint8_t>(acc));
            acc = 0;
        }
    }
    // Canonical text only: the bits a padded last group leaves over are zero.
    if (pad == 1) {
        // Three digits carry 18 bits, two of them spare.
        if (acc & 0x3) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(acc >> 10));
        out.push_back(static_cast<std::uint8_t>(acc >> 2));
    } else if (pad == 2) {
        // Two digits carry 12 bits, four of them spare: "TQ==" gives 0x4D0 and so the byte 0x4D,
        // while "TR==" is refused.
        if (acc & 0xF) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(acc >> 4));
    }
    return out;
}

}  // namespace tavoombra::signing::pades
