// The ZIP branch of identification: the end record, the ZIP64 records and the central
// directory, read by hand so that a hostile offset or size meets a refusal sentence and
// nothing is ever unpacked.
#include "kinds/zip.hpp"

#include <algorithm>
#include <array>

#include "kinds/bytes.hpp"
#include "kinds/kinds.hpp"
#include "utf8.hpp"

namespace tavoombra::kinds {

namespace {

using bytes::View;

constexpr std::string_view kEndSignature = "PK\x05\x06";
constexpr std::string_view kLocatorSignature = "PK\x06\x07";
constexpr std::string_view kZip64EndSignature = "PK\x06\x06";
constexpr std::string_view kEntrySignature = "PK\x01\x02";
constexpr std::uint64_t kEntryFixedBytes = 46;
constexpr std::uint64_t kLocatorBytes = 20;
constexpr std::uint64_t kEndFieldsBytes = 20;
constexpr std::uint16_t kZip64ExtraId = 0x0001;
constexpr std::uint64_t kSizeInZip64 = 0xFFFFFFFF;
constexpr std::uint64_t kCountInZip64 = 0xFFFF;

struct Directory {
    std::uint64_t count = 0;
    std::uint64_t size = 0;
    std::uint64_t offset = 0;
};

tavo::Failure damaged() { return tavo::fail(kDamagedZip); }

// The last end record of the tail, as the directory it describes.
tavo::Result<Directory> end_record(View tail, std::uint64_t& at) {
    if (tail.size() < kEndSignature.size()) return damaged();
    for (std::uint64_t pos = tail.size() - kEndSignature.size() + 1; pos-- > 0;) {
        if (!bytes::has_at(tail, pos, kEndSignature)) continue;
        if (!bytes::fits(tail, pos, kEndFieldsBytes)) return damaged();
        at = pos;
        return Directory{*bytes::le(tail, pos + 10, 2), *bytes::le(tail, pos + 12, 4),
                         *bytes::le(tail, pos + 16, 4)};
    }
    return damaged();
}

// The directory as the ZIP64 end record gives it, found through the locator that sits
// right before the end record.
tavo::Result<Directory> zip64_record(const Reader& reader, View tail, std::uint64_t end_at) {
    if (end_at < kLocatorBytes) return damaged();
    const std::uint64_t locator = end_at - kLocatorBytes;
    if (!bytes::has_at(tail, locator, kLocatorSignature)) return damaged();
    const auto where = bytes::le(tail, locator + 8, 8);
    if (!where) return damaged();
    auto record = reader.read(*where, kZip64EndBytes);
    if (!record) return damaged();
    const View r(*record);
    if (!bytes::has_at(r, 0, kZip64EndSignature)) return damaged();
    const auto count = bytes::le(r, 32, 8);
    const auto size = bytes::le(r, 40, 8);
    const auto offset = bytes::le(r, 48, 8);
    if (!count || !size || !offset) return damaged();
    return Directory{*count, *size, *offset};
}

// The size in the entry's ZIP64 extra block; the 32-bit marker when it has none.
tavo::Result<std::uint64_t> zip64_size(View extra) {
    std::uint64_t pos = 0;
    while (bytes::fits(extra, pos, 4)) {
        const std::uint64_t id = *bytes::le(extra, pos, 2);
        const std::uint64_t length = *bytes::le(extra, pos + 2, 2);
        const std::uint64_t data = pos + 4;
        if (id == kZip64ExtraId) {
            if (length < 8) return damaged();
            // The block's declared length must also be there to be read.
            const auto size = bytes::le(extra, data, 8);
            if (!size) return damaged();
            return *size;
        }
        if (!bytes::fits(extra, data, length)) break;
        pos = data + length;
    }
    return kSizeInZip64;
}

bool ends_with(std::string_view s, std::string_view end) {
    return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

std::string ascii_lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

bool is_picture(std::string_view name) {
    static constexpr std::array<std::string_view, 7> kPictures = {".jpg",  ".jpeg", ".png", ".gif",
                                                                  ".webp", ".avif", ".bmp"};
    return std::any_of(kPictures.begin(), kPictures.end(),
                       [&](std::string_view ext) { return ends_with(name, ext); });
}

// An entry that makes a ZIP a document of some kind other than a comic: a package file of a
// book or an office document, a text of markup, a declared media type.
bool is_structure(std::string_view name) {
    static constexpr std::array<std::string_view, 8> kEndings = {
        ".opf", ".ncx", ".fb2", ".xhtml", ".html", ".htm", ".fpage", ".fdoc"};
    static constexpr std::array<std::string_view, 3> kNames = {"mimetype", "[content_types].xml",
                                                               "meta-inf/manifest.xml"};
    return std::any_of(kEndings.begin(), kEndings.end(),
                       [&](std::string_view end) { return ends_with(name, end); }) ||
           std::find(kNames.begin(), kNames.end(), name) != kNames.end();
}

bool at_root(std::string_view name) { return name.find('/') == std::string_view::npos; }

// A page of markup at the ZIP's root beside a folder of pictures (a comic's index.html, which
// shows its pages in a browser): no structure of a book, since a comic's pages are its pictures.
// Pictures at the root beside such a page are a site's.
bool is_viewer_page(std::string_view name, const std::vector<std::string_view>& kept) {
    if (!at_root(name) || !(ends_with(name, ".html") || ends_with(name, ".htm"))) return false;
    return std::none_of(kept.begin(), kept.end(),
                        [](std::string_view n) { return at_root(n) && is_picture(n); });
}

// A name a reader would show: no folder, nothing macOS adds, no hidden file.
bool is_content(std::string_view name) {
    if (ends_with(name, "/") || name.starts_with("__macosx/")) return false;
    const auto slash = name.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
    return !last.starts_with(".");
}

// The first local header names "mimetype" and its data is the EPUB media type.
bool mimetype_first(View head) {
    const auto name_length = bytes::le(head, 26, 2);
    if (!name_length) return false;
    const std::uint64_t extra_length = bytes::le(head, 28, 2).value_or(0);
    const std::uint64_t data = 30 + *name_length + extra_length;
    constexpr std::string_view kMedia = "application/epub+zip";
    if (!bytes::fits(head, data, kMedia.size())) return false;
    return bytes::has_at(head, 30, "mimetype") && bytes::has_at(head, data, kMedia);
}

}  // namespace

std::string too_many_entries(std::uint64_t count) {
    return "it is a ZIP file of " + std::to_string(count) + " entries, more than any book has";
}

tavo::Result<std::vector<Entry>> entries(std::span<const std::uint8_t> directory,
                                         std::uint64_t count) {
    const View dir(directory);
    std::vector<Entry> out;
    out.reserve(std::min<std::uint64_t>(count, dir.size() / kEntryFixedBytes));
    std::uint64_t pos = 0;
    std::uint64_t total = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (!bytes::fits(dir, pos, kEntryFixedBytes) || !bytes::has_at(dir, pos, kEntrySignature)) {
            return damaged();
        }
        const std::uint64_t name_length = *bytes::le(dir, pos + 28, 2);
        const std::uint64_t extra_length = *bytes::le(dir, pos + 30, 2);
        const std::uint64_t comment_length = *bytes::le(dir, pos + 32, 2);
        std::uint64_t size = *bytes::le(dir, pos + 24, 4);
        const std::uint64_t name_at = pos + kEntryFixedBytes;
        if (!bytes::fits(dir, name_at, name_length)) return damaged();
        const std::uint64_t extra_at = name_at + name_length;
        if (size == kSizeInZip64) {
            if (!bytes::fits(dir, extra_at, extra_length)) return damaged();
            auto wide = zip64_size(dir.subspan(extra_at, extra_length));
            if (!wide) return wide.failure();
            size = *wide;
        }
        total = bytes::add(total, size).value_or(UINT64_MAX);
        if (total > kMaxUnpackedBytes) return tavo::fail(kHugeZip);
        out.push_back(Entry{utf8::lossy(dir.subspan(name_at, name_length)), size});
        // Lengths are 16-bit and the directory is bounded, so this cannot wrap.
        pos = extra_at + extra_length + comment_length;
    }
    return out;
}

tavo::Result<Kind> from_zip(std::span<const std::uint8_t> head, const std::vector<Entry>& list) {
    std::vector<std::string> names;
    names.reserve(list.size());
    for (const auto& e : list) names.push_back(ascii_lower(e.name));
    const auto any = [&](auto&& test) { return std::any_of(names.begin(), names.end(), test); };

    const bool epub = mimetype_first(View(head)) ||
                      any([](const std::string& n) { return n == "meta-inf/container.xml"; });
    if (epub) {
        if (any([](const std::string& n) { return n == "meta-inf/rights.xml"; })) {
            return tavo::fail(kProtected);
        }
        return Kind::epub;
    }
    if (any([](const std::string& n) { return ends_with(n, ".fdseq"); })) return Kind::xps;

    std::vector<std::string_view> kept;
    for (const auto& n : names) {
        if (is_content(n)) kept.push_back(n);
    }
    if (kept.empty()) return tavo::fail(kOtherZip);
    if (kept.size() == 1 && ends_with(kept[0], ".fb2")) return Kind::fb2;
    // Pictures and no book structure: a comic, whatever else lies beside its pages (a readme,
    // an .nfo, Thumbs.db).
    if (std::any_of(kept.begin(), kept.end(), is_picture) &&
        std::none_of(kept.begin(), kept.end(), [&](std::string_view n) {
            return is_structure(n) && !is_viewer_page(n, kept);
        })) {
        return Kind::cbz;
    }
    return tavo::fail(kOtherZip);
}

tavo::Result<Kind> zip_kind(const Reader& reader, std::span<const std::uint8_t> head) {
    auto size = reader.size();
    if (!size) return size.failure();
    const std::uint64_t start = *size >= kZipTailBytes ? *size - kZipTailBytes : 0;
    auto tail_read = reader.read(start, *size - start);
    if (!tail_read) return tavo::fail(kUnreadable);
    const View tail(*tail_read);

    std::uint64_t end_at = 0;
    auto dir = end_record(tail, end_at);
    if (!dir) return dir.failure();
    if (dir->count == kCountInZip64 || dir->size == kSizeInZip64 || dir->offset == kSizeInZip64) {
        dir = zip64_record(reader, tail, end_at);
        if (!dir) return dir.failure();
    }
    if (dir->count > kMaxEntries) return tavo::fail(too_many_entries(dir->count));
    const auto dir_end = bytes::add(dir->offset, dir->size);
    if (dir->size > kMaxDirectoryBytes || !dir_end || *dir_end > *size) return damaged();

    auto directory = reader.read(dir->offset, dir->size);
    // A short read means the file changed under us; the directory is not what was measured.
    if (!directory || directory->size() != dir->size) return damaged();
    auto list = entries(*directory, dir->count);
    if (!list) return list.failure();
    return from_zip(head, *list);
}

}  // namespace tavoombra::kinds
