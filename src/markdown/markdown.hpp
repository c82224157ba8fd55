// Markdown documents: their HTML for the page's book view, the pictures they show and the other
// Markdown files they link to. Every path a document names is confined to an allowed folder; the
// program never writes a Markdown file. Raw HTML is passed through as written: the page's
// section sanitiser is what makes it inert.
//
// The command logic here works on a document already looked up in the registry (`Document`);
// the commands `markdown_render`, `markdown_picture` and `markdown_open_linked` wrap it. All run
// on the main thread, one at a time, and keep nothing between calls.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "tavo/result.hpp"

namespace tavoombra::markdown {

inline constexpr std::uint64_t kMiB = 1048576;
inline constexpr std::uint64_t kMaxText = 16 * kMiB;     // a document's text
inline constexpr std::uint64_t kMaxHtml = 64 * kMiB;     // its converted HTML
inline constexpr std::uint64_t kMaxPicture = 20 * kMiB;  // one picture beside it
inline constexpr std::size_t kMaxQuoteNesting = 32;      // ">" at the start of a line

// A granted document as the commands see it: its file-system path, or none for a content
// address (which has no folder), and its display name ("Document.pdf" for an address).
struct Document {
    std::optional<std::filesystem::path> path;
    std::string name;
};

// The answer of markdown_render: the converted document, and the raw front matter block
// (each line with its line end, without the delimiter lines) or none.
struct Rendered {
    std::string html;
    std::optional<std::string> front_matter;
};

// {"html", "frontMatter"} in that order; frontMatter is null without a block.
nlohmann::ordered_json to_json(const Rendered& rendered);

// A path whose extension is md, mkd, mdown or markdown in any ASCII case. An extension that is
// not valid UTF-8 is not Markdown.
bool named_markdown(const std::filesystem::path& path);

// A path whose extension is png, jpg, jpeg, gif, webp, avif, bmp, ico or svg in any ASCII case.
bool named_picture(const std::filesystem::path& path);

// The canonical path that `link` (as a document writes it, percent-encoded) names next to
// `document`, which must lie inside the canonical `root`, component by component, and be a
// regular file (links followed). Failures, where {} is the percent-decoded link as UTF-8:
// "{} is not a path next to the document" (empty, absolute, with a NUL or a ":"),
// "the document has no folder", "{} is not there", "the document's folder cannot be read",
// "{} is outside the folder Ombra reads from", "{} is not a file".
tavo::Result<std::filesystem::path> confined(const std::filesystem::path& document,
                                             std::string_view link,
                                             const std::filesystem::path& root);

// The folder a picture may come from: the nearest folder, from `folder` upwards, that holds an
// entry named ".git" (folder or file); `folder` itself when no ancestor has one.
std::filesystem::path picture_root(const std::filesystem::path& folder);

// The text after a leading byte-order mark, split at its front matter: when the text begins
// with the line "---" (LF or CR LF), the lines after it up to the first line that is exactly
// "---" or "..." are the front matter (each with its line end) and the body is what follows
// that closing line. Without a closing line, or without the opening one, there is no front
// matter and the body is the whole text.
struct Split {
    std::optional<std::string_view> front_matter;
    std::string_view body;
};
Split split_front_matter(std::string_view text);

// The text with every line whose leading run of blanks, tabs and ">" holds more than
// kMaxQuoteNesting ">" rewritten as kMaxQuoteNesting ">", one blank and the rest of the line;
// lines end at LF. None when no line needs it (the text is then used as it is).
std::optional<std::string> cap_quotes(std::string_view text);

// CommonMark with GitHub's extensions (tables, strikethrough, autolinks, task lists, footnotes)
// plus description lists, alerts, math and heading anchors, raw HTML kept, as HTML (always valid
// UTF-8). The input must be valid UTF-8 without front matter. Fails with "it is too large to
// show" when the HTML would be longer than kMaxHtml. Conversions run one at a time: the library
// keeps its table of special characters for the whole process.
tavo::Result<std::string> to_html(std::string_view markdown);

// markdown_render after the registry lookup. Fails with "{name} cannot be shown: {reason}",
// the reasons being "it is larger than 16 MB, which is more than Ombra shows as Markdown",
// "it cannot be read ({kind})" (its size), "it cannot be read", "it is not text in UTF-8",
// "it is too large to show", or, for a content address, "this system does not open documents
// by content address".
tavo::Result<Rendered> render(const Document& document);

// markdown_picture after the lookup: the bytes of the picture `link` names, confined to
// picture_root of the document's folder. Fails with confined's texts, "pictures beside this
// document cannot be read" (content address), "{link} is not a picture", "{link} is too large
// to show" (over kMaxPicture), or the system's text for the error.
tavo::Result<tavo::Bytes> picture(const Document& document, std::string_view link);

// Grants a path as a new document and answers its Chosen record {id, name}.
using Grant = std::function<tavo::Result<nlohmann::ordered_json>(const std::filesystem::path&)>;

// markdown_open_linked after the lookup: grants the Markdown file `link` names, confined to the
// document's folder, and answers the grant's record. Fails with confined's texts, "files beside
// this document cannot be opened" (content address), "{link} is not a Markdown file", or the
// grant's own text.
tavo::Result<nlohmann::ordered_json> open_linked(const Document& document, std::string_view link,
                                                 const Grant& grant);

}  // namespace tavoombra::markdown
