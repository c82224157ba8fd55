// Where a file's last cross-reference section is, and how the file counts its offsets: read
// from its bytes alone, before qpdf or anything else looks at it.
#include <algorithm>
#include <cctype>
#include <climits>
#include <string_view>

#include "append/append.hpp"

namespace tavoombra::append {

namespace {

constexpr std::string_view kStartxref = "startxref";

bool is_space(std::uint8_t c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == 0;
}

std::size_t skip_space(std::string_view s, std::size_t at) {
    while (at < s.size() && is_space(static_cast<std::uint8_t>(s[at]))) ++at;
    return at;
}

// Digits at `at` followed by white space: where they end, or npos.
std::size_t number_end(std::string_view s, std::size_t at) {
    std::size_t end = at;
    while (end < s.size() && std::isdigit(static_cast<unsigned char>(s[end]))) ++end;
    if (end == at || end - at > 10 || end >= s.size() ||
        !is_space(static_cast<std::uint8_t>(s[end])))
        return std::string_view::npos;
    return end;
}

// Whether a cross-reference section begins at `at`: a table ("xref") or a stream ("N G obj").
bool section_at(std::string_view s, std::uint64_t at) {
    if (at >= s.size()) return false;
    std::size_t i = skip_space(s, static_cast<std::size_t>(at));
    if (s.substr(i, 4) == "xref") return true;
    std::size_t end = number_end(s, i);
    if (end == std::string_view::npos) return false;
    end = number_end(s, skip_space(s, end));
    return end != std::string_view::npos && s.substr(skip_space(s, end), 3) == "obj";
}

}  // namespace

tavo::Result<LastXref> last_xref(std::span<const std::uint8_t> bytes) {
    std::string_view s(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const auto missing = tavo::fail("the file does not say where its cross-reference section is");
    std::size_t at = s.rfind(kStartxref);
    if (at == std::string_view::npos) return missing;
    std::size_t i = at + kStartxref.size();
    while (i < s.size() && is_space(s[i])) ++i;
    std::uint64_t offset = 0;
    std::size_t first = i;
    constexpr std::uint64_t kLimit = UINT64_MAX / 10 - 9;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
        if (offset > kLimit) return missing;
        offset = offset * 10 + static_cast<std::uint64_t>(s[i] - '0');
        ++i;
    }
    if (i == first || offset >= s.size()) return missing;
    const std::size_t header = s.substr(0, kHeaderSearch + 4).find("%PDF-");
    LastXref last{offset, XrefKind::table, 0, section_at(s, offset)};
    // Readers count from a header that bytes stand before; only where that finds nothing and
    // counting from the first byte does is the file taken to count from there.
    if (header != std::string_view::npos && header > 0) {
        const bool from_header = section_at(s, offset + header);
        if (from_header || !last.found) {
            last.shift = header;
            last.found = from_header;
        }
    }
    const std::size_t section =
        skip_space(s, static_cast<std::size_t>(std::min<std::uint64_t>(offset + last.shift, s.size())));
    last.kind = s.substr(section, 4) == "xref" ? XrefKind::table : XrefKind::stream;
    return last;
}

}  // namespace tavoombra::append
