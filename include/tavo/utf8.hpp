// UTF-8 as this program and the suite read outside text: names from ZIP directories and file
// systems, PDF strings, state files, certificate names, passphrases. Nothing here fails: what does
// not decode becomes U+FFFD.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tavo::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

// How ill-formed bytes are replaced. `subpart`: one U+FFFD per maximal ill-formed subpart (the
// Unicode recommendation, also what browsers do). `each_byte`: one U+FFFD per byte that starts
// no well-formed sequence; the savers' temporary names and PDF text strings and the vault's
// passphrase length have always counted this way, and their outputs must not move.
enum class Replace { subpart, each_byte };

// Appends the UTF-8 form of c; surrogates and values above U+10FFFF become U+FFFD.
void append(std::string& out, char32_t c);

// The bytes as UTF-8 text with every ill-formed sequence replaced.
std::string lossy(std::span<const std::uint8_t> bytes, Replace rule = Replace::subpart);
std::string lossy(std::string_view bytes, Replace rule = Replace::subpart);

// The code points of the bytes, ill-formed sequences replaced.
std::u32string decode(std::span<const std::uint8_t> bytes, Replace rule = Replace::subpart);
std::u32string decode(std::string_view bytes, Replace rule = Replace::subpart);

// How many code points `decode` gives, without holding them (the bytes may be a secret).
std::size_t count(std::string_view bytes, Replace rule = Replace::subpart);

std::string encode(std::u32string_view text);

// One character at bytes[at] (at < size): its code point and byte length; an ill-formed
// sequence gives U+FFFD over its maximal ill-formed subpart, with `ok` false.
struct Char {
    char32_t point;
    std::size_t length;
    bool ok;
};
Char char_at(std::string_view bytes, std::size_t at);

// How bytes stand as UTF-8: well formed throughout; well formed except for a last sequence
// that the end of the bytes cut short; or ill formed somewhere.
enum class Form { valid, cut_at_end, invalid };
Form form(std::span<const std::uint8_t> bytes);

// Well formed: no overlong forms, surrogates or values above U+10FFFF.
bool valid(std::string_view bytes);

// The Unicode White_Space property.
bool is_space(char32_t c);

// The text without White_Space at either end (the text should be UTF-8; ill-formed bytes count
// as text and are kept).
std::string_view trim(std::string_view text);

// Big-endian UTF-16 units (an odd last byte dropped) as UTF-8; an unpaired surrogate becomes
// U+FFFD.
std::string from_utf16be(std::span<const std::uint8_t> bytes);

// The code points as big-endian UTF-16 units, pairs above U+FFFF, no byte order mark. The
// code points must be scalar values (as `decode` gives them).
std::string to_utf16be(std::u32string_view text);

}  // namespace tavo::utf8
