/*
 * Turns the text of a picture address into a pool key, and an annotation's name into a pair of
 * numbers. key_of checks the route, splits the rest at slashes and reads the parts with number and
 * plain_id, so a key comes out whole or not at all. Nothing is kept between calls.
 */
#include "preview/picture_address.hpp"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tavoombra::picture_address {

namespace {

constexpr std::uint64_t kMostRevision = 1000000000;
constexpr int kMostPage = 1000000;

// from_chars stops at the first odd character, so the end is checked too: "12x" is refused, though
// out already holds 12 by then. Callers must not use out after false.
template <class T>
bool number(std::string_view text, T& out, T most) {
    if (text.empty() || text.size() > 12) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size() && out >= 0 && out <= most;
}

// Empty parts are kept and counted: "a//b" gives three and "a/" gives two, so a stray slash
// changes the number of parts that key_of tests.
std::vector<std::string_view> split(std::string_view s, char by) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        auto at = s.find(by, start);
        out.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return out;
        start = at + 1;
    }
}

bool plain_id(std::string_view id) {
    if (id.empty() || id.size() > 64) return false;
    for (char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return false;
    return true;
}

}  // namespace

std::optional<pictures::Key> key_of(const std::string& path) {
    std::string_view p(path);
    const std::string_view route(kRoute);
    if (p.rfind(route, 0) != 0) return std::nullopt;
    auto parts = split(p.substr(route.size()), '/');
    const bool thumbnail = parts.size() == 6 && parts[5] == "thumbnail";
    if ((parts.size() != 5 && !thumbnail) || !plain_id(parts[0])) return std::nullopt;
    pictures::Key key;
    key.thumbnail = thumbnail;
    key.document = std::string(parts[0]);
    auto size = split(parts[4], 'x');
    if (size.size() != 2 || !number(parts[1], key.revision, kMostRevision) || !number(parts[2], key.page, kMostPage) ||
        key.page < 1 || !number(parts[3], key.rotation, 270) || key.rotation % 90 != 0 ||
        !number(size[0], key.width, pictures::kMostSide) || !number(size[1], key.height, pictures::kMostSide) ||
        key.width < 1 || key.height < 1)
        return std::nullopt;
    return key;
}

// "12R" or "12R3": an annotation's object number and generation, as the page's engine names it.
std::optional<std::pair<int, int>> object_of(std::string_view ref) {
    auto r = ref.find('R');
    if (r == std::string_view::npos) return std::nullopt;
    int num = 0, gen = 0;
    if (!number(ref.substr(0, r), num, 1 << 30)) return std::nullopt;
    // "12R" has nothing after the R and keeps generation 0; "12R3" gives 12 and 3, and "12Rx" is
    // refused.
    if (r + 1 < ref.size() && !number(ref.substr(r + 1), gen, 65535)) return std::nullopt;
    return std::pair{num, gen};
}


}  // namespace tavoombra::picture_address
