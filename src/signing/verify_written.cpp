// Where things are written in a PDF's bytes, read by the checker itself: the end of a revision,
// and objects written byte for byte alike.
#include "signing/verify_written.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

namespace tavoombra::signing::verify {

namespace {

constexpr std::string_view kStartxref = "startxref";
constexpr std::string_view kEof = "%%EOF";
// Bounds the work on files with many objects of one size: each body is compared with at most four
// others.
constexpr std::size_t kFirstsPerSize = 4;
// "N G obj" with the longest numbers and some blanks between them.
constexpr std::size_t kMaxHeader = 40;

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\0';
}

// The offset written after the "startxref" at `at`, followed by %%EOF: where the bytes closing
// it end (one end of line after %%EOF included), when the offset is `xref`.
std::optional<std::size_t> closing_end(std::string_view s, std::size_t at, std::uint64_t xref) {
    std::size_t i = at + kStartxref.size();
    while (i < s.size() && is_space(s[i])) ++i;
    const std::size_t digits = i;
    std::uint64_t value = 0;
    // Nineteen digits always fit in 64 bits, so the value cannot wrap. A twentieth digit is left
    // unread and then fails the %%EOF comparison below.
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9' && i - digits < 19; ++i)
        value = value * 10 + static_cast<std::uint64_t>(s[i] - '0');
    if (i == digits || value != xref) return std::nullopt;
    while (i < s.size() && is_space(s[i])) ++i;
    if (s.substr(i, kEof.size()) != kEof) return std::nullopt;
    i += kEof.size();
    // Takes "\r", "\n" or "\r\n" as the one end of line; a further blank line is not counted in.
    if (i < s.size() && s[i] == '\r') ++i;
    if (i < s.size() && s[i] == '\n') ++i;
    return i;
}

}  // namespace

bool same_entry(const QPDFXRefEntry& a, const QPDFXRefEntry& b) {
    if (a.getType() != b.getType()) return false;
    if (a.getType() == 1) return a.getOffset() == b.getOffset();
    // Type 1 is an object at a file offset, type 2 one inside an object stream, found by stream
    // number and index. Other types carry no place to compare, so equal types are enough.
    if (a.getType() == 2)
        return a.getObjStreamNumber() == b.getObjStreamNumber() &&
               a.getObjStreamIndex() == b.getObjStreamIndex();
    return true;
}

std::map<QPDFObjGen, QPDFObjGen> written_alike(std::span<const std::uint8_t> file,
                                               const std::map<QPDFObjGen, QPDFXRefEntry>& xref) {
    std::vector<std::pair<std::size_t, QPDFObjGen>> at;
    for (const auto& [og, entry] : xref)
        if (entry.getType() == 1 && entry.getOffset() >= 0 &&
            static_cast<std::uint64_t>(entry.getOffset()) < file.size())
            at.emplace_back(static_cast<std::size_t>(entry.getOffset()), og);
    // Sorting by offset makes the next entry's offset the end of the current object. Objects in
    // object streams were left out above, as they have no offset of their own.
    std::sort(at.begin(), at.end());
    const std::string_view s(reinterpret_cast<const char*>(file.data()), file.size());
    // What each object holds after its header, in the order written.
    std::vector<std::pair<std::string_view, QPDFObjGen>> bodies;
    std::map<std::size_t, int> sizes;
    for (std::size_t i = 0; i < at.size(); ++i) {
        const std::size_t end = i + 1 < at.size() ? at[i + 1].first : s.size();
        // The search for "obj" stops at the next object or after kMaxHeader bytes. With "12 0 obj"
        // at 100 and the next object at 180, obj is 105 and the body is the 72 bytes from 108.
        // Where two ids share an offset, the earlier one has an empty span, finds nothing and is
        // skipped.
        const std::size_t obj =
            s.substr(0, std::min(end, at[i].first + kMaxHeader)).find("obj", at[i].first);
        if (obj == std::string_view::npos) continue;
        bodies.emplace_back(s.substr(obj + 3, end - obj - 3), at[i].second);
        ++sizes[bodies.back().first.size()];
    }
    // A few first objects of each size are compared with; more unlike ones are read alone.
    std::map<std::size_t, std::vector<std::pair<std::string_view, QPDFObjGen>>> firsts;
    std::map<QPDFObjGen, QPDFObjGen> out;
    for (const auto& written : bodies) {
        const std::string_view body = written.first;
        // A body whose size occurs once cannot have a twin, so its bytes are not compared.
        if (sizes[body.size()] < 2) continue;
        auto& seen = firsts[body.size()];
        auto same = std::find_if(seen.begin(), seen.end(), [body](const auto& f) {
            // Bodies are grouped by size, so both sides hold body.size() bytes and memcmp stays
            // inside them.
            return std::memcmp(f.first.data(), body.data(), body.size()) == 0;
        });
        if (same != seen.end()) {
            // Only the later object becomes a key; the first of a group is not in the result. A
            // fifth unlike body of one size is not remembered, so its copies go unmatched: a pair
            // can be missed, but unlike bodies are not joined.
            out.emplace(written.second, same->second);
        } else if (seen.size() < kFirstsPerSize) {
            seen.push_back(written);
        }
    }
    return out;
}

bool written_range_past_end(std::span<const std::uint8_t> file) {
    constexpr std::string_view kKey = "/ByteRange";
    constexpr std::size_t kMaxDigits = 19;
    const std::string_view s(reinterpret_cast<const char*>(file.data()), file.size());
    for (std::size_t at = s.find(kKey); at != std::string_view::npos; at = s.find(kKey, at + 1)) {
        std::size_t i = at + kKey.size();
        while (i < s.size() && is_space(s[i])) ++i;
        // Passes over a /ByteRange not followed by an array, such as a reference "12 0 R".
        if (i >= s.size() || s[i] != '[') continue;
        ++i;
        std::uint64_t n[4] = {};
        int count = 0;
        for (; count < 4; ++count) {
            while (i < s.size() && is_space(s[i])) ++i;
            const std::size_t digits = i;
            for (; i < s.size() && s[i] >= '0' && s[i] <= '9' && i - digits < kMaxDigits; ++i)
                n[count] = n[count] * 10 + static_cast<std::uint64_t>(s[i] - '0');
            if (i == digits) break;
        }
        std::uint64_t end = 0;
        // Only the second range is judged, and only once four numbers were read. [0 100 200 900]
        // in a file of 1000 bytes ends at 1100 and counts; a sum that overflows 64 bits counts as
        // past the end too.
        if (count == 4 && (__builtin_add_overflow(n[2], n[3], &end) || end > file.size()))
            return true;
    }
    return false;
}

std::optional<std::size_t> revision_end(std::span<const std::uint8_t> file, std::uint64_t xref,
                                        std::size_t limit) {
    // Needs `limit` to be no more than the file's size, because the view below is cut to `limit`
    // without a check of its own.
    if (xref >= limit) return std::nullopt;
    std::string_view s(reinterpret_cast<const char*>(file.data()), limit);
    for (std::size_t at = s.find(kStartxref, xref); at != std::string_view::npos;
         at = s.find(kStartxref, at + 1)) {
        // A "startxref" naming another offset is passed over and the search goes on. An end equal
        // to `limit` is refused, so a revision is not given back as its own predecessor.
        if (auto end = closing_end(s, at, xref); end && *end < limit) return end;
    }
    return std::nullopt;
}

}  // namespace tavoombra::signing::verify
