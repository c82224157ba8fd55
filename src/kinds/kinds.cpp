#include "kinds/kinds.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

#include "files/files.hpp"
#include "kinds/bytes.hpp"
#include "kinds/prolog.hpp"
#include "kinds/zip.hpp"
#include "markdown/markdown.hpp"
#include "utf8.hpp"

namespace tavoombra::kinds {

namespace {

using bytes::View;

constexpr std::string_view kPdfMarker = "%PDF-";
constexpr std::string_view kZipMarker = "PK\x03\x04";
constexpr std::string_view kMobiMarker = "BOOKMOBI";
constexpr std::uint64_t kMobiMarkerAt = 60;
constexpr std::uint64_t kMobiHeaderBytes = 82;  // through the first record's offset
constexpr std::uint64_t kMobiRecordOffsetAt = 78;
constexpr std::uint64_t kMobiRecordMinimum = 14;  // through the encryption field
constexpr std::uint64_t kMobiEncryptionAt = 12;

bool named_markdown(std::string_view name) {
    return markdown::named_markdown(std::filesystem::path(std::string(name)));
}

bool named_pdf(std::string_view name) {
    constexpr std::string_view kExtension = ".pdf";
    if (name.size() < kExtension.size()) return false;
    const std::string_view tail = name.substr(name.size() - kExtension.size());
    return std::equal(tail.begin(), tail.end(), kExtension.begin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == b;
    });
}

bool pdf_anywhere(View head) {
    return std::search(head.begin(), head.end(), kPdfMarker.begin(), kPdfMarker.end()) !=
           head.end();
}

// Text a Markdown file can begin with: no zero byte, and well-formed UTF-8 except that the
// head may have cut the last character short.
bool reads_as_text(View head) {
    if (std::find(head.begin(), head.end(), 0) != head.end()) return false;
    return utf8::form(head) != utf8::Form::invalid;
}

tavo::Result<Kind> mobi_kind(const Reader& reader, View head) {
    if (head.size() < kMobiHeaderBytes) return tavo::fail(kShortKindle);
    const std::uint64_t offset = *bytes::be(head, kMobiRecordOffsetAt, 4);
    auto record = reader.read(offset, kMobiRecordBytes);
    if (!record) return tavo::fail(kUnreadable);
    if (record->size() < kMobiRecordMinimum) return tavo::fail(kShortKindle);
    if (*bytes::be(View(*record), kMobiEncryptionAt, 2) != 0) return tavo::fail(kProtected);
    return Kind::mobi;
}

// The text of a FictionBook before its root may be long only by its document type declaration.
constexpr std::uint64_t kFictionBookPrologBytes = 65536 + kHeadBytes;

enum class Wide { no, little, big };

// Text in UTF-16: by its byte-order mark, else by a first "<" written in two bytes.
Wide utf16(View head) {
    if (head.size() < 2) return Wide::no;
    if ((head[0] == 0xFF && head[1] == 0xFE) || (head[0] == '<' && head[1] == 0))
        return Wide::little;
    if ((head[0] == 0xFE && head[1] == 0xFF) || (head[0] == 0 && head[1] == '<')) return Wide::big;
    return Wide::no;
}

// UTF-16 text as code points: pairs joined, a lone surrogate replaced, an odd last byte dropped.
std::u32string decode_utf16(View bytes, Wide order) {
    std::u32string out;
    out.reserve(bytes.size() / 2);
    const auto unit = [&](std::size_t i) -> char32_t {
        return order == Wide::little ? (bytes[i] | (bytes[i + 1] << 8))
                                     : ((bytes[i] << 8) | bytes[i + 1]);
    };
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const char32_t u = unit(i);
        if (u >= 0xD800 && u < 0xDC00 && i + 3 < bytes.size()) {
            const char32_t low = unit(i + 2);
            if (low >= 0xDC00 && low < 0xE000) {
                out.push_back(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                i += 2;
                continue;
            }
        }
        out.push_back(u >= 0xD800 && u < 0xE000 ? 0xFFFD : u);
    }
    return out;
}

std::u32string decode_text(View bytes) {
    const Wide order = utf16(bytes);
    return order == Wide::no ? utf8::decode(bytes) : decode_utf16(bytes, order);
}

// A FictionBook text (UTF-8 or UTF-16): blanks, then an XML prolog (see prolog.hpp) whose root is
// FictionBook. A document type declaration that runs past the head is read on, within
// kFictionBookPrologBytes.
bool fictionbook(const Reader& reader, View head) {
    const auto judge = [](View bytes) -> std::optional<bool> {
        const std::u32string text = decode_text(bytes);
        std::u32string_view rest(text);
        while (!rest.empty() && rest.front() == 0xFEFF) rest.remove_prefix(1);
        while (!rest.empty() && utf8::is_space(rest.front())) rest.remove_prefix(1);
        if (rest.empty() || rest.front() != U'<') return false;
        const Prolog p = read_prolog(rest);
        if (p.end == Prolog::End::root) return rest.substr(p.root).starts_with(U"<FictionBook");
        if (p.end == Prolog::End::text_ended && p.in_doctype) return std::nullopt;
        return false;
    };
    if (auto verdict = judge(head)) return *verdict;
    if (head.size() < kHeadBytes) return false;
    auto longer = reader.read(0, kFictionBookPrologBytes);
    return longer && judge(View(*longer)).value_or(false);
}

// A file named as a PDF that no rule took: a PDF when its header stands further in than the head
// (within kPdfHeaderReach), or when it has none but qpdf opens it with a page once it rebuilds
// its cross-reference, as every PDF reader does with such a file (up to kHeaderlessPdfBytes).
tavo::Result<Kind> named_pdf_kind(const Reader& reader) {
    auto size = reader.size();
    if (!size) return tavo::fail(kUnknown);
    auto head = reader.read(0, std::min(*size, kPdfHeaderReach));
    if (!head) return tavo::fail(kUnreadable);
    if (pdf_anywhere(View(*head))) return Kind::pdf;
    if (*size > kHeaderlessPdfBytes) return tavo::fail(kUnknown);
    auto whole = reader.read(0, *size);
    if (!whole) return tavo::fail(kUnreadable);
    if (opens_as_pdf(*whole)) return Kind::pdf;
    return tavo::fail(kUnknown);
}

class SourceReader final : public Reader {
public:
    explicit SourceReader(const files::Source& source) : source_(source) {}
    std::string name() const override { return source_.name(); }
    tavo::Result<tavo::Bytes> read(std::uint64_t start, std::uint64_t length) const override {
        return files::read_range(source_, start, length);
    }
    tavo::Result<std::uint64_t> size() const override { return files::source_size(source_); }

private:
    const files::Source& source_;
};

}  // namespace

std::string_view word(Kind kind) {
    static constexpr std::array<std::string_view, 7> kWords = {"pdf", "epub", "fb2",     "mobi",
                                                               "cbz", "xps",  "markdown"};
    return kWords.at(static_cast<std::size_t>(kind));
}

tavo::Result<tavo::Bytes> Memory::read(std::uint64_t start, std::uint64_t length) const {
    if (start >= bytes_.size()) return tavo::Bytes{};
    const std::uint64_t n = std::min<std::uint64_t>(length, bytes_.size() - start);
    return tavo::Bytes(bytes_.begin() + start, bytes_.begin() + start + n);
}

tavo::Result<Kind> identify(const files::Source& source) { return identify(SourceReader(source)); }

tavo::Result<Kind> identify(const Reader& reader) {
    auto read = reader.read(0, kHeadBytes);
    if (!read) return tavo::fail(kUnreadable);
    const View head(*read);
    if (head.empty()) return tavo::fail(kEmpty);

    if (named_markdown(reader.name())) {
        if (bytes::has_at(head, 0, kPdfMarker)) return Kind::pdf;
        if (reads_as_text(head)) return Kind::markdown;
    }
    if (pdf_anywhere(head)) return Kind::pdf;
    if (bytes::has_at(head, kMobiMarkerAt, kMobiMarker)) return mobi_kind(reader, head);
    if (bytes::has_at(head, 0, kZipMarker)) return zip_kind(reader, head);
    if (fictionbook(reader, head)) return Kind::fb2;
    if (named_pdf(reader.name())) return named_pdf_kind(reader);
    return tavo::fail(kUnknown);
}

}  // namespace tavoombra::kinds
