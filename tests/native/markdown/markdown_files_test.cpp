// The commands' logic on real files in a temporary tree: confinement, pictures, linked files and
// rendering with its limits.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

#include "markdown/markdown.hpp"

namespace fs = std::filesystem;
namespace md = tavoombra::markdown;

namespace {

// Builds a small tree for each test: a repository, a document outside any repository, and a file
// that neither may reach. The tests hand documents from it to the md functions and compare the
// results, or the full failure text, with paths under root_.
class MarkdownFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // Static, because a new fixture object is made for each test: the number keeps counting
        // within a process, and the process id keeps processes apart.
        static std::atomic<int> n{0};
        root_ = fs::temp_directory_path() /
                ("ombra_markdown_" + std::to_string(::getpid()) + "_" + std::to_string(n++));
        fs::create_directories(root_);
        // The temporary folder may itself be reached through a symbolic link. The functions answer
        // with canonical paths, so without this step the expected paths built from root_ would not
        // match them.
        root_ = fs::canonical(root_);
        // repo/            a repository (".git" folder) with a picture at its top
        //   docs/          the document, pictures, notes and a folder
        // outside.png      beside the repository
        // plain/sub/       a document outside any repository, a picture one folder up
        fs::create_directories(root_ / "repo/.git");
        fs::create_directories(root_ / "repo/docs/folder");
        write("repo/pic.png", "top");
        write("repo/docs/readme.md", "# Readme\n");
        write("repo/docs/img.PNG", "png");
        write("repo/docs/notes.txt", "text");
        write("repo/docs/notes.MD", "# Notes\n");
        write("repo/docs/a b.png", "spaced");
        write("outside.png", "secret");
        // A link's target is relative to the folder that holds the link, so ../../ leads from
        // repo/docs to root_. The name lies inside the repository and the file outside it.
        fs::create_symlink("../../outside.png", root_ / "repo/docs/out.png");
        fs::create_symlink("notes.txt", root_ / "repo/docs/alias.png");
        fs::create_directories(root_ / "plain/sub");
        write("plain/sub/doc.md", "x");
        write("plain/pic.png", "one up");
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path write(const std::string& name, const std::string& bytes) {
        const auto p = root_ / name;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    // The path says where the document is; the second field, its bare file name, is what the
    // failure messages of render() begin with.
    md::Document doc(const std::string& name) {
        return md::Document{root_ / name, fs::path(name).filename().string()};
    }
    static std::string text_of(const tavo::Bytes& b) { return std::string(b.begin(), b.end()); }

    fs::path root_;
};

}  // namespace

TEST_F(MarkdownFiles, Confinement) {
    const fs::path readme = root_ / "repo/docs/readme.md";
    const fs::path docs = root_ / "repo/docs";
    const fs::path repo = root_ / "repo";
    struct Row {
        const char* link;
        fs::path root;
        std::string answer;  // the canonical target, or the failure
        bool ok;
    };
    // Links are percent-decoded before they are judged, so %2Fetc is refused as /etc is, and
    // messages show the decoded form. %ZZ is no valid escape and stays as written; %FF becomes the
    // replacement character. "../pic.png" passes under `repo` and fails under `docs`: the root
    // given decides, not the document's folder. The explicit length 8 keeps the zero byte in the
    // expected text.
    const std::vector<Row> rows = {
        {"img.PNG", docs, (docs / "img.PNG").string(), true},
        {"a%20b.png", docs, (docs / "a b.png").string(), true},
        {"./folder/../img.PNG", docs, (docs / "img.PNG").string(), true},
        {"../pic.png", repo, (repo / "pic.png").string(), true},
        {"%2E%2e/pic.png", repo, (repo / "pic.png").string(), true},
        {"../pic.png", docs, "../pic.png is outside the folder Ombra reads from", false},
        {"%2e%2e/pic.png", docs, "../pic.png is outside the folder Ombra reads from", false},
        {"out.png", repo, "out.png is outside the folder Ombra reads from", false},
        {"folder", docs, "folder is not a file", false},
        {"C:/x.png", docs, "C:/x.png is not a path next to the document", false},
        {"c%3A/x.png", docs, "c:/x.png is not a path next to the document", false},
        {"/etc/passwd", docs, "/etc/passwd is not a path next to the document", false},
        {"%2Fetc/passwd", docs, "/etc/passwd is not a path next to the document", false},
        {"img%00.png", docs, std::string("img\0.png", 8) + " is not a path next to the document",
         false},
        {"", docs, " is not a path next to the document", false},
        {"missing.png", docs, "missing.png is not there", false},
        {"%ZZ.png", docs, "%ZZ.png is not there", false},
        {"%FF.png", docs, "\xEF\xBF\xBD.png is not there", false},
        {"img.PNG", root_ / "no-such-folder", "the document's folder cannot be read", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.link);
        auto got = md::confined(readme, r.link, r.root);
        // Checked first and fatally, since a success and a failure hold different things; the
        // message prints whichever is there.
        ASSERT_EQ(got.ok(), r.ok) << (got.ok() ? got->string() : got.error());
        EXPECT_EQ(got.ok() ? got->string() : got.error(), r.answer);
    }
    EXPECT_EQ(md::confined("/", "a.png", "/").error(), "the document has no folder");
}

TEST_F(MarkdownFiles, PictureRootIsTheNearestRepository) {
    EXPECT_EQ(md::picture_root(root_ / "repo/docs/folder"), root_ / "repo");
    // With no repository above it, the folder itself is the root. This needs the system's
    // temporary folder to lie outside any repository.
    EXPECT_EQ(md::picture_root(root_ / "plain/sub"), root_ / "plain/sub");
    // A ".git" file (a linked worktree) marks a repository too.
    write("wt/.git", "gitdir: elsewhere");
    fs::create_directories(root_ / "wt/a/b");
    EXPECT_EQ(md::picture_root(root_ / "wt/a/b"), root_ / "wt");
}

TEST_F(MarkdownFiles, Pictures) {
    // The same link works here because the repository's top is the root, and fails for plain/sub,
    // where the root is the document's own folder.
    auto up = md::picture(doc("repo/docs/readme.md"), "../pic.png");
    ASSERT_TRUE(up.ok()) << up.error();
    EXPECT_EQ(text_of(*up), "top");
    EXPECT_EQ(md::picture(doc("plain/sub/doc.md"), "../pic.png").error(),
              "../pic.png is outside the folder Ombra reads from");
    EXPECT_EQ(text_of(*md::picture(doc("repo/docs/readme.md"), "img.PNG")), "png");
    EXPECT_EQ(md::picture(doc("repo/docs/readme.md"), "notes.txt").error(),
              "notes.txt is not a picture");
    // A picture name that links to a text file is judged by the file it names.
    EXPECT_EQ(md::picture(doc("repo/docs/readme.md"), "alias.png").error(),
              "alias.png is not a picture");
    // One step up is encoded and one is plain; together they leave the repository, and the message
    // shows both decoded.
    EXPECT_EQ(md::picture(doc("repo/docs/readme.md"), "%2e%2e/../outside.png").error(),
              "../../outside.png is outside the folder Ombra reads from");
    EXPECT_EQ(md::picture(md::Document{std::nullopt, "Document.pdf"}, "a.png").error(),
              "pictures beside this document cannot be read");
}

TEST_F(MarkdownFiles, PictureSizeLimit) {
    // Both sides of the limit: exactly kMaxPicture bytes are returned, one more is refused. The
    // content is only the letter p, so a picture is known by its file's name, not its bytes.
    write("repo/docs/full.png", std::string(md::kMaxPicture, 'p'));
    write("repo/docs/over.png", std::string(md::kMaxPicture + 1, 'p'));
    auto full = md::picture(doc("repo/docs/readme.md"), "full.png");
    ASSERT_TRUE(full.ok()) << full.error();
    EXPECT_EQ(full->size(), md::kMaxPicture);
    EXPECT_EQ(md::picture(doc("repo/docs/readme.md"), "over.png").error(),
              "over.png is too large to show");
}

TEST_F(MarkdownFiles, OpenLinked) {
    // Records what reaches the grant callback, so the test can show that it gets the canonical
    // path once and is not called for a refused link.
    std::vector<fs::path> granted;
    const md::Grant grant = [&](const fs::path& p) -> tavo::Result<nlohmann::ordered_json> {
        granted.push_back(p);
        return nlohmann::ordered_json{{"id", "0123"}, {"name", p.filename().string()}};
    };
    auto chosen = md::open_linked(doc("repo/docs/readme.md"), "notes.MD", grant);
    ASSERT_TRUE(chosen.ok()) << chosen.error();
    EXPECT_EQ(chosen->dump(), R"({"id":"0123","name":"notes.MD"})");
    ASSERT_EQ(granted.size(), 1u);
    EXPECT_EQ(granted[0], root_ / "repo/docs/notes.MD");

    EXPECT_EQ(md::open_linked(doc("repo/docs/readme.md"), "notes.txt", grant).error(),
              "notes.txt is not a Markdown file");
    // Linked files come from the document's own folder, even inside a repository.
    EXPECT_EQ(md::open_linked(doc("repo/docs/readme.md"), "../pic.png", grant).error(),
              "../pic.png is outside the folder Ombra reads from");
    EXPECT_EQ(md::open_linked(doc("repo/docs/readme.md"), "folder", grant).error(),
              "folder is not a file");
    EXPECT_EQ(md::open_linked(md::Document{std::nullopt, "Document.pdf"}, "a.md", grant).error(),
              "files beside this document cannot be opened");
    // Still the one call from the first link: each refusal above came before the callback.
    EXPECT_EQ(granted.size(), 1u);

    // A failure of the callback itself is passed on word for word.
    const md::Grant refuse = [](const fs::path&) -> tavo::Result<nlohmann::ordered_json> {
        return tavo::fail("the open files are in an unknown state");
    };
    EXPECT_EQ(md::open_linked(doc("repo/docs/readme.md"), "notes.MD", refuse).error(),
              "the open files are in an unknown state");
}

TEST_F(MarkdownFiles, RenderWithFrontMatter) {
    // A byte-order mark before the opening line does not hide the block, and the mixed line
    // endings inside it are kept as they are. The two --- lines are not part of the front matter.
    write("fm.md", "\xEF\xBB\xBF---\ntitle: Hello\r\ntags: [a, b]\n---\n# Body\n");
    auto r = md::render(doc("fm.md"));
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_TRUE(r->front_matter.has_value());
    EXPECT_EQ(*r->front_matter, "title: Hello\r\ntags: [a, b]\n");
    // Neither the block's text nor a rule made from its --- lines may appear in the HTML.
    EXPECT_EQ(r->html.find("title"), std::string::npos);
    EXPECT_EQ(r->html.find("<hr"), std::string::npos);
    EXPECT_NE(r->html.find("<h1 id=\"body\">"), std::string::npos);

    // Closed by "...", the block is left out of the HTML too.
    write("dots.md", "---\nauthor: Me\n...\ntext\n");
    auto dots = md::render(doc("dots.md"));
    ASSERT_TRUE(dots.ok());
    EXPECT_EQ(dots->front_matter, std::optional<std::string>("author: Me\n"));
    EXPECT_EQ(dots->html, "<p>text</p>\n");

    // Without a closing line there is no front matter: the opening --- becomes a rule and the rest
    // is ordinary text.
    write("open.md", "---\nnot: closed\n");
    auto open = md::render(doc("open.md"));
    ASSERT_TRUE(open.ok());
    EXPECT_FALSE(open->front_matter.has_value());
    EXPECT_NE(open->html.find("<hr />"), std::string::npos);
    // rfind from position 0 asks whether the text starts with this. It also fixes the order of the
    // keys and null for absent front matter.
    EXPECT_EQ(md::to_json(*open).dump().rfind(
                  R"({"html":"<hr />\n<p>not: closed</p>\n","frontMatter":null})", 0),
              0u);
    EXPECT_EQ(md::to_json(*dots).dump(),
              R"({"html":"<p>text</p>\n","frontMatter":"author: Me\n"})");
}

TEST_F(MarkdownFiles, RenderSizeAndTextEdges) {
    // A 16 MiB document renders; one byte more is refused before it is read.
    write("max.md", std::string(md::kMaxText, 'a'));
    auto max = md::render(doc("max.md"));
    ASSERT_TRUE(max.ok()) << max.error();
    // The 8 extra bytes are "<p>", "</p>" and the line break around the single paragraph.
    EXPECT_EQ(max->html.size(), md::kMaxText + 8);
    write("big.md", std::string(md::kMaxText + 1, 'a'));
    EXPECT_EQ(md::render(doc("big.md")).error(),
              "big.md cannot be shown: it is larger than 16 MB, which is more than Ombra shows as "
              "Markdown");
    write("latin1.md", "caf\xE9\n");
    EXPECT_EQ(md::render(doc("latin1.md")).error(),
              "latin1.md cannot be shown: it is not text in UTF-8");
    EXPECT_EQ(md::render(doc("gone.md")).error(),
              "gone.md cannot be shown: it cannot be read (entity not found)");
    EXPECT_EQ(
        md::render(md::Document{std::nullopt, "Document.pdf"}).error(),
        "Document.pdf cannot be shown: this system does not open documents by content address");
    // 12 MiB of quotes is under the limit for the input, but each one takes six bytes as &quot; in
    // HTML, about 72 MiB in all, so it is the output that is refused.
    write("huge.md", "```\n" + std::string(12 << 20, '"'));
    EXPECT_EQ(md::render(doc("huge.md")).error(),
              "huge.md cannot be shown: it is too large to show");
}

TEST_F(MarkdownFiles, RenderCapsQuoteNesting) {
    // Forty markers ask for forty nested quotes. Those past the limit are dropped, not shown as
    // text: the paragraph at the end must be exactly "deep".
    write("deep.md", std::string(40, '>') + "deep\n");
    auto deep = md::render(doc("deep.md"));
    ASSERT_TRUE(deep.ok());
    std::size_t quotes = 0;
    for (std::size_t at = deep->html.find("<blockquote>"); at != std::string::npos;
         at = deep->html.find("<blockquote>", at + 1)) {
        ++quotes;
    }
    EXPECT_EQ(quotes, md::kMaxQuoteNesting);
    EXPECT_NE(deep->html.find("<p>deep</p>"), std::string::npos);
}
