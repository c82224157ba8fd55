// The name rules of Markdown documents and of the pictures they show (kept apart from the
// converter, so that kind identification needs nothing else of this module).
#include <array>
#include <filesystem>
#include <string>
#include <string_view>

#include "markdown/markdown.hpp"
#include "tavo/utf8.hpp"

namespace tavoombra::markdown {

namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 4> kMarkdownExtensions = {"md", "mkd", "mdown", "markdown"};
constexpr std::array<std::string_view, 9> kPictureExtensions = {
    "png", "jpg", "jpeg", "gif", "webp", "avif", "bmp", "ico", "svg"};

template <std::size_t N>
bool has_extension(const fs::path& path, const std::array<std::string_view, N>& names) {
    const std::string dotted = path.extension().native();
    if (dotted.size() < 2 || !tavo::utf8::valid(dotted)) return false;
    std::string ext = dotted.substr(1);
    for (char& c : ext) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    for (std::string_view name : names) {
        if (ext == name) return true;
    }
    return false;
}

}  // namespace

bool named_markdown(const fs::path& path) { return has_extension(path, kMarkdownExtensions); }

bool named_picture(const fs::path& path) { return has_extension(path, kPictureExtensions); }

}  // namespace tavoombra::markdown
