// Book annotation side files through the real command rows and the real annotations folder.
#include "sidecar.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "../kinds/zip_writer.hpp"
#include "../recovery/command_rows.hpp"
#include "tavo/hex.hpp"
#include "tavo/utf8.hpp"

namespace {

using namespace tavoombra;
using rows::Json;
namespace fs = std::filesystem;

// The collection as the page sends it, keys in the page's order.
std::string page_collection(const std::string& name, const std::string& note = "a note") {
    // Name and note are pasted in without JSON escaping, so a caller must pass text that holds no
    // quotes, backslashes or control characters.
    return R"({"@context":"http://www.w3.org/ns/anno.jsonld","type":"AnnotationCollection",)"
           R"("generator":"Ombra","ombra":{"name":")" +
           name +
           R"("},"total":1,"items":[)"
           R"({"type":"Annotation","id":"urn:1","body":{"value":")" +
           note + R"(","type":"TextualBody"}}]})";
}

// The same collection as the side file holds it: sorted keys at every level, the path added.
std::string stored_collection(const std::string& name, const fs::path& path,
                              const std::string& note = "a note") {
    // The tests compare this with the side file as an exact string, so key order and the lack of
    // white space count: body before id, name before path, total before type. The path is not
    // escaped either.
    return R"({"@context":"http://www.w3.org/ns/anno.jsonld","generator":"Ombra","items":[)"
           R"({"body":{"type":"TextualBody","value":")" +
           note +
           R"("},"id":"urn:1","type":"Annotation"}],)"
           R"("ombra":{"name":")" +
           name + R"(","path":")" + path.string() +
           R"("},"total":1,)"
           R"("type":"AnnotationCollection"})";
}

// The text decides the archive's bytes. Two calls with the same text have to give the same hash,
// because CopiedBookFindsItsSideFile makes its copy with a second call.
std::string epub(const std::string& text) {
    const auto b = ziptest::make({{"mimetype", "application/epub+zip"},
                                  {"META-INF/container.xml", "<c/>"},
                                  {"text.xhtml", text}});
    return std::string(b.begin(), b.end());
}

// Fixes a file's age to a whole second, so that tests about the newest file don't depend on how
// fast the files were written.
void set_mtime(const fs::path& p, time_t seconds) {
    // The first entry is the access time and the second the modification time.
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ::utimensat(AT_FDCWD, p.c_str(), times, 0);
}

// The usual path through these helpers is grant, which gives a book's id, then read, then store. A
// store on an id that was not read is refused, as WritesNeedARead shows, so read comes first even
// where its answer is ignored.
class Sidecar : public rows::Rows {
protected:
    // Tests that put files here by hand create the folder first.
    fs::path folder() { return dir_ / "data" / "annotations"; }
    // Hashes the book's bytes as they are at the call. After a book is rewritten this names
    // another file, so a test that needs the old side file must keep its path beforehand.
    fs::path side(const fs::path& book) { return folder() / (rows::sha256sum(book) + ".json"); }
    // The answer has two keys: json, the stored text or null, and moved, true when the text was
    // found in a side file made for other content.
    Json read(const std::string& id) { return ok("book_annotations_read", {{"id", id}}); }
    void store(const std::string& id, const std::string& json) {
        ok("book_annotations_write", {{"id", id}, {"json", json}});
    }
    // Makes the same call as store but expects a refusal, and returns its message.
    std::string write_error(const std::string& id, const std::string& json) {
        return error("book_annotations_write", {{"id", id}, {"json", json}});
    }
    // Lists whatever is in the folder, so comparing it with one name also catches a leftover old
    // or temporary file. Sorted because directory order is unspecified. The iterator throws if the
    // folder doesn't exist, so this belongs after a store.
    std::vector<std::string> side_files() {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(folder())) out.push_back(e.path().filename());
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(Sidecar, FirstWriteIsStoredSortedAndCompact) {
    const auto book = write("Moby Dick.epub", epub("call me"));
    const auto id = grant(book);
    // A null answer still counts as the read that the following write needs.
    EXPECT_EQ(read(id).dump(), R"({"json":null,"moved":false})");
    store(id, page_collection("Moby Dick.epub"));
    const std::string stored = stored_collection("Moby Dick.epub", book);
    EXPECT_EQ(rows::read(side(book)), stored);
    EXPECT_EQ(side_files(), std::vector<std::string>{rows::sha256sum(book) + ".json"});

    // A new grant of the unchanged book hashes to the same side file, so the text comes back with
    // moved false.
    const Json again = read(grant(book));
    EXPECT_EQ(again["json"], stored);
    EXPECT_EQ(again["moved"], false);
}

// The content names the side file: a copy elsewhere under another name finds it directly.
TEST_F(Sidecar, CopiedBookFindsItsSideFile) {
    const auto book = write("a/book.epub", epub("same"));
    const auto a = grant(book);
    read(a);
    store(a, page_collection("book.epub"));
    const auto copy = write("b/renamed.epub", epub("same"));
    const auto b = grant(copy);
    // The text still names the first book and its path: reading returns the file as stored. Moved
    // is false although the path differs, because the hash alone led to it.
    EXPECT_EQ(read(b).dump(),
              Json({{"json", stored_collection("book.epub", book)}, {"moved", false}}).dump());
    store(b, page_collection("renamed.epub"));
    // Equal bytes mean that side(copy) and side(book) are one file, so this write replaced the
    // first book's name and path with the copy's.
    EXPECT_EQ(rows::read(side(copy)), stored_collection("renamed.epub", copy));
}

TEST_F(Sidecar, ChangedBookFollowsItsAnnotations) {
    const auto book = write("novel.epub", epub("first edition"));
    const auto first = grant(book);
    read(first);
    store(first, page_collection("novel.epub"));
    // Taken before the rewrite below, after which side(book) names the file for the new content.
    const auto old_side = side(book);
    ok("close_pdf", {{"id", first}});

    // The new bytes have a new hash with no side file, so the next read has to find the old file
    // by what is recorded inside it.
    write("novel.epub", epub("second edition, longer"));
    const auto id = grant(book);
    const Json found = read(id);
    EXPECT_EQ(found["json"], stored_collection("novel.epub", book));
    EXPECT_EQ(found["moved"], true);
    EXPECT_TRUE(fs::exists(old_side)) << "reading deletes nothing";
    // A refused write keeps the old file, so that the next write still moves it.
    EXPECT_EQ(write_error(id, "{}"), sidecar::kNotCollection);
    EXPECT_TRUE(fs::exists(old_side));

    // The accepted write creates the file under the new hash and removes the old one.
    store(id, page_collection("novel.epub", "after the move"));
    EXPECT_FALSE(fs::exists(old_side));
    EXPECT_EQ(rows::read(side(book)), stored_collection("novel.epub", book, "after the move"));
    EXPECT_EQ(side_files(), std::vector<std::string>{rows::sha256sum(book) + ".json"});
    // A further write under the same id has nothing left to move and replaces the one file in
    // place.
    store(id, page_collection("novel.epub", "again"));
    EXPECT_EQ(side_files().size(), 1u);
}

// Two different books that share a file name never share or delete each other's annotations.
TEST_F(Sidecar, SameNamedBooksAreKeptApart) {
    const auto first = write("one/book.epub", epub("one book"));
    const auto a = grant(first);
    read(a);
    store(a, page_collection("book.epub", "first book's note"));
    const auto first_side = side(first);

    const auto second = write("two/book.epub", epub("another book entirely"));
    const auto b = grant(second);
    // The first book's side file records the same file name, but that book still exists at its
    // recorded path, so its annotations are not offered here.
    EXPECT_EQ(read(b).dump(), R"({"json":null,"moved":false})");
    store(b, page_collection("book.epub", "second book's note"));
    EXPECT_EQ(rows::read(first_side), stored_collection("book.epub", first, "first book's note"));
    EXPECT_EQ(rows::read(side(second)),
              stored_collection("book.epub", second, "second book's note"));

    // Once the first book is gone from its path, a third book of that name counts as it moved.
    fs::remove(first);
    // Two side files now record book.epub. The second book is still at its path, so only the first
    // one's annotations are free to be found.
    const auto third = write("three/book.epub", epub("a third text"));
    const Json found = read(grant(third));
    EXPECT_EQ(found["moved"], true);
    EXPECT_NE(found["json"], nullptr);
}

TEST_F(Sidecar, MarkdownIsFoundOnlyAtItsOwnPath) {
    const auto here = write("here/README.md", std::string("# Here\n"));
    const auto there = write("there/README.md", std::string("# There\n"));
    const auto h = grant(here);
    read(h);
    store(h, page_collection("README.md", "here"));
    const auto t = grant(there);
    read(t);
    store(t, page_collection("README.md", "there"));
    fs::remove(there);  // its book gone, so only the path keeps it from being taken

    // The edit changes the hash but not the path, and the recorded path is what leads back to the
    // note.
    write("here/README.md", std::string("# Here, edited\n"));
    const Json found = read(grant(here));
    EXPECT_EQ(found["moved"], true);
    EXPECT_EQ(found["json"], stored_collection("README.md", here, "here"));

    // The side file from there/README.md has lost its book. For an EPUB the shared file name would
    // be enough to take it, as in SameNamedBooksAreKeptApart; for Markdown it is not.
    const auto elsewhere = write("elsewhere/README.md", std::string("# Elsewhere\n"));
    EXPECT_EQ(read(grant(elsewhere)).dump(), R"({"json":null,"moved":false})");
}

// Two books in one folder whose names are not UTF-8 and read alike as text, the second
// annotated later. The first, changed in place, finds its own annotations again and never
// the second's; its side file keeps its path's bytes; a copy under a UTF-8 name drops them.
TEST_F(Sidecar, NamesThatAreNotUtf8FindTheirOwnSideFile) {
    struct Case {
        std::string ext, first, second, changed;
    } cases[] = {
        {".md", "# First\n", "# Second\n", "# First, edited\n"},
        {".epub", epub("first"), epub("second"), epub("first, second edition")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ext);
        // The bytes 0xFF and 0xFE never occur in UTF-8. Each turns into the same replacement
        // character when decoded, so the two paths differ only in their raw bytes.
        const auto one = write("odd/notes-\xff" + c.ext, c.first);
        const auto two = write("odd/notes-\xfe" + c.ext, c.second);
        // The replacement character U+FFFD in UTF-8: the name as text, the same for both books.
        const std::string name = "notes-\xef\xbf\xbd" + c.ext;
        // The second round must also read null, though the first book's side file already holds
        // the same name as text.
        for (const auto& [book, note] : {std::pair{one, "one"}, std::pair{two, "two"}}) {
            const auto id = grant(book);
            EXPECT_EQ(read(id).dump(), R"({"json":null,"moved":false})");
            store(id, page_collection(name, note));
        }
        ASSERT_TRUE(fs::exists(side(one))) << "the second book's write kept the first's file";
        // The second book's file is made the newer one. If look-alike paths were treated as equal,
        // the newest would win and the first book would get the note "two".
        set_mtime(side(one), 1000);
        set_mtime(side(two), 2000);
        // Both paths are kept now, since rewriting the first book changes what side(one) returns.
        const auto one_side = side(one), two_side = side(two);
        // The readable path is lossy and the same for both books; path_bytes holds the exact bytes
        // in hex and tells them apart.
        const Json kept = Json::parse(rows::read(one_side))["ombra"];
        EXPECT_EQ(kept["path"], tavo::utf8::lossy(one.native()));
        EXPECT_EQ(kept["path_bytes"], tavo::hex(std::span(
            reinterpret_cast<const std::uint8_t*>(one.native().data()), one.native().size())));

        write("odd/notes-\xff" + c.ext, c.changed);
        const auto id = grant(one);
        const Json found = read(id);
        EXPECT_EQ(found["moved"], true);
        ASSERT_TRUE(found["json"].is_string());
        EXPECT_EQ(Json::parse(std::string(found["json"]))["items"][0]["body"]["value"], "one");
        // Sends back the text as read, with the old path and path_bytes still in it, and completes
        // the move to the new hash.
        store(id, std::string(found["json"]));
        EXPECT_FALSE(fs::exists(one_side));
        EXPECT_TRUE(fs::exists(two_side)) << "the other book's annotations stay";

        // The copy has the same bytes as the changed first book, so it reads that book's side
        // file, path_bytes included. Writing it back must drop that key, because the copy's own
        // path is valid UTF-8 and path alone is exact.
        const auto copy = write("odd/plain" + c.ext, c.changed);
        const auto copy_id = grant(copy);
        const Json same = read(copy_id);
        store(copy_id, std::string(same["json"]));
        const Json plain = Json::parse(rows::read(side(copy)))["ombra"];
        EXPECT_EQ(plain["path"], copy.string());
        EXPECT_FALSE(plain.contains("path_bytes"));
    }
}

TEST_F(Sidecar, NewestCandidateWinsAndTheFirstListedAmongEqualTimes) {
    fs::create_directories(folder());
    // Plants a side file whose recorded book doesn't exist, which makes it a candidate for a
    // changed gone.epub. The stem need not be a hash, since candidates are judged by their
    // content.
    const auto candidate = [&](const std::string& stem, const std::string& note, time_t when) {
        const auto p = folder() / (stem + ".json");
        // The stream is a temporary that closes at the end of this statement. The text is on disk
        // before set_mtime runs, so no later flush can change the time again.
        std::ofstream(p) << stored_collection("gone.epub", "/nowhere/gone.epub", note);
        set_mtime(p, when);
        return p;
    };
    candidate("a1", "old", 1000);
    candidate("a2", "new", 2000);
    // Written just now, so it is newer than both candidates. It must neither win nor make the read
    // fail.
    std::ofstream(folder() / "a3.json") << "not json";
    const auto book = write("gone.epub", epub("changed"));
    EXPECT_EQ(read(grant(book))["json"],
              stored_collection("gone.epub", "/nowhere/gone.epub", "new"));

    // Both times are above 2000, so the earlier winner a2 drops out and only the tie is left to
    // settle.
    candidate("a4", "tie one", 3000);
    candidate("a5", "tie two", 3000);
    // Directory order differs between file systems, so the expected winner is found by walking the
    // folder the same way. Nothing may be added or removed between this walk and the read, or the
    // order could change.
    std::string first;
    for (const auto& e : fs::directory_iterator(folder()))
        if (e.path().stem() == "a4" || e.path().stem() == "a5") {
            first = e.path().stem() == "a4" ? "tie one" : "tie two";
            break;
        }
    EXPECT_EQ(read(grant(book))["json"],
              stored_collection("gone.epub", "/nowhere/gone.epub", first));
}

TEST_F(Sidecar, WritesNeedARead) {
    const auto book = write("b.epub", epub("x"));
    const auto id = grant(book);
    // A grant alone doesn't allow a write; export follows the same rule.
    EXPECT_EQ(write_error(id, page_collection("b.epub")), sidecar::kNotRead);
    EXPECT_EQ(error("book_annotations_export", {{"id", id}, {"json", page_collection("b.epub")}}),
              sidecar::kNotRead);
    read(id);
    // Closing forgets that the book was read. A later write then answers kNotRead, while a read of
    // the closed id answers kNotChosen.
    ok("close_pdf", {{"id", id}});
    EXPECT_EQ(write_error(id, page_collection("b.epub")), sidecar::kNotRead);
    EXPECT_EQ(error("book_annotations_read", {{"id", id}}), files::kNotChosen);
}

TEST_F(Sidecar, CheckMessages) {
    const auto id = grant(write("b.epub", epub("x")));
    read(id);
    const std::string smallest = R"({"type":"AnnotationCollection","items":[]})";
    // The type is checked before items, and it must be a string, not a list holding the right one.
    // An ombra of null counts as present and is refused. The last case is one byte too long: the
    // padding brings the text to kMaxText + 1.
    const std::pair<std::string, std::string> cases[] = {
        {"[]", sidecar::kNotCollection},
        {"{}", sidecar::kNotCollection},
        {R"({"type":"Annotation","items":[]})", sidecar::kNotCollection},
        {R"({"type":["AnnotationCollection"],"items":[]})", sidecar::kNotCollection},
        {R"({"type":"AnnotationCollection"})", sidecar::kNoItems},
        {R"({"type":"AnnotationCollection","items":{}})", sidecar::kNoItems},
        {R"({"type":"AnnotationCollection","items":[],"ombra":"a string"})",
         sidecar::kOmbraNotObject},
        {R"({"type":"AnnotationCollection","items":[],"ombra":null})", sidecar::kOmbraNotObject},
        {smallest + std::string(sidecar::kMaxText - smallest.size() + 1, ' '), sidecar::kTooLarge},
    };
    for (const auto& [text, message] : cases) EXPECT_EQ(write_error(id, text), message) << text;
    // Empty text, a cut-off object, text after the value and a trailing comma. Only the start of
    // the message is compared, because the rest is the parser's own wording.
    for (const std::string bad : {"", "{", "{} x", "{\"a\":1,}"}) {
        EXPECT_EQ(
            write_error(id, bad).rfind("the annotations are not valid JSON ([json.exception", 0),
            0u)
            << bad;
    }
    // The object and its items list are two levels, so levels - 2 more lists are opened inside.
    // For 4 levels the items are [[[1]]]: object, items and two inner lists. Levels must be at
    // least 2.
    const auto nested = [](int levels) {
        return R"({"type":"AnnotationCollection","items":[)" + std::string(levels - 2, '[') + "1" +
               std::string(levels - 2, ']') + "]}";
    };
    // The deepest collection allowed is stored; the next check goes one level deeper and is
    // refused.
    store(id, nested(sidecar::kMaxDepth));
    EXPECT_EQ(write_error(id, nested(sidecar::kMaxDepth + 1)),
              "the annotations are not valid JSON (recursion limit exceeded)");
    // Deep enough to exhaust the stack were the collection written again.
    EXPECT_EQ(write_error(id, nested(3000000)),
              "the annotations are not valid JSON (recursion limit exceeded)");
    // Exactly the limit passes; white space after the value is allowed.
    store(id, smallest + std::string(sidecar::kMaxText - smallest.size(), ' '));
    // The padding is not stored. The collection had no ombra, so one is made that holds just the
    // path.
    EXPECT_EQ(rows::read(side(dir_ / "b.epub")), R"({"items":[],"ombra":{"path":")" +
                                                     (dir_ / "b.epub").string() +
                                                     R"("},"type":"AnnotationCollection"})");
}

TEST_F(Sidecar, UnreadableSideFile) {
    const auto book = write("b.epub", epub("x"));
    fs::create_directories(folder());
    // The JSON is well formed apart from 0xFF, which is not valid UTF-8. The file has the book's
    // own hash as its name, so the read must report an error instead of answering null.
    std::ofstream(side(book)) << "{\"type\":\"\xFF\"}";
    EXPECT_EQ(error("book_annotations_read", {{"id", grant(book)}}),
              "the book's annotations cannot be read (invalid data)");
    fs::remove(side(book));
    // A folder in the side file's place fails with the system's own reason, so only the fixed
    // start of the message is compared.
    fs::create_directory(side(book));
    EXPECT_EQ(error("book_annotations_read", {{"id", grant(book)}})
                  .rfind("the book's annotations cannot be read (", 0),
              0u);
}

// What no side file of this program is: a FIFO (read without waiting for a writer) and a file
// past kMaxSideFile (not read into memory). Its own book's read says why; as another book's
// candidate it is passed over.
TEST_F(Sidecar, AFifoOrAnOversizedFileIsNotReadAsASideFile) {
    const auto book = write("b.epub", epub("x"));
    fs::create_directories(folder());
    // Opening a FIFO for reading normally waits for a writer, and none ever comes here, so a plain
    // open would hang the test.
    ASSERT_EQ(::mkfifo(side(book).c_str(), 0600), 0);
    EXPECT_EQ(error("book_annotations_read", {{"id", grant(book)}}),
              "the book's annotations cannot be read (not a regular file)");
    fs::remove(side(book));
    {
        // The inner scope closes the stream, so the whole file is on disk before the read.
        std::ofstream big(side(book), std::ios::binary);
        big << "{\"type\":\"AnnotationCollection\",\"items\":[],\"pad\":\"";
        // The padding alone is kMaxSideFile bytes, and the JSON around it takes the file past the
        // limit. The text is valid, so its size is the only ground for refusal.
        big << std::string(sidecar::kMaxSideFile, 'x') << "\"}";
    }
    EXPECT_EQ(error("book_annotations_read", {{"id", grant(book)}}),
              "the book's annotations cannot be read (larger than Ombra keeps)");

    // As candidates for a moved book of the same name, both are passed over.
    const auto moved = write("elsewhere/b.epub", epub("other text"));
    ASSERT_EQ(::mkfifo((folder() / "fifo.json").c_str(), 0600), 0);
    // Null and not an error: a bad candidate must not block a book that has no annotations of its
    // own.
    EXPECT_EQ(read(grant(moved))["json"], nullptr);
}

TEST_F(Sidecar, PoisonedLock) {
    const auto id = grant(write("b.epub", epub("x")));
    try {
        // The exception destroys the held lock while the stack unwinds, and this is what poisons
        // it. From then on reads and writes report the poisoning.
        auto held = sidecars_->lock();
        throw std::runtime_error("a task failed while holding the side files");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(error("book_annotations_read", {{"id", id}}), tavo::kPoisoned);
    EXPECT_EQ(write_error(id, page_collection("b.epub")), tavo::kPoisoned);
    sidecars_->forget(id);  // does nothing and reports nothing
}

TEST_F(Sidecar, Export) {
    const auto book = write("Moby Dick.epub", epub("x"));
    const auto id = grant(book);
    read(id);
    // No save_answer is set yet, so the dialog counts as cancelled. The row then returns null, not
    // an error, and the dialog still records what it was asked for.
    EXPECT_EQ(
        ok("book_annotations_export", {{"id", id}, {"json", page_collection("Moby Dick.epub")}}),
        nullptr)
        << "cancelled";
    ASSERT_TRUE(dialogs_.saved);
    EXPECT_EQ(dialogs_.saved->name, "Moby Dick annotations.json");
    ASSERT_EQ(dialogs_.saved->filters.size(), 1u);
    EXPECT_EQ(dialogs_.saved->filters[0].name, "Annotations");

    dialogs_.save_answer = dir_ / "out" / "mine.json";
    fs::create_directories(dir_ / "out");
    // Exported exactly as the page sent it, even with an ombra that a write refuses.
    const std::string text = R"({"type":"AnnotationCollection","ombra":"s","items":[ ]})";
    // The answer is the chosen file's name without its folder.
    EXPECT_EQ(ok("book_annotations_export", {{"id", id}, {"json", text}}), "mine.json");
    EXPECT_EQ(rows::read(dir_ / "out" / "mine.json"), text);
    // Export skips the ombra check but still requires a collection.
    EXPECT_EQ(error("book_annotations_export", {{"id", id}, {"json", "[]"}}),
              sidecar::kNotCollection);

    dialogs_.save_answer = dir_ / "gone" / "x.json";
    EXPECT_EQ(error("book_annotations_export", {{"id", id}, {"json", text}}),
              "The folder is no longer there.");
}

TEST_F(Sidecar, SuggestedNames) {
    // Only the last extension is dropped, and a name without one is used whole.
    const std::pair<const char*, const char*> cases[] = {
        {"Moby Dick.epub", "Moby Dick annotations.json"},
        {"notes.tar.gz", "notes.tar annotations.json"},
        {"README", "README annotations.json"},
    };
    for (const auto& [name, suggested] : cases) EXPECT_EQ(sidecar::suggested_name(name), suggested);
}

TEST_F(Sidecar, HashReadsInPieces) {
    // Larger than one 16 MiB piece, so the hash spans two reads.
    std::string big(sidecar::kHashPiece + 12345, 'x');
    // The differing byte is the first of the second piece, so a hash that stopped after one piece
    // or used the first one twice would not match.
    big[sidecar::kHashPiece] = 'y';
    const auto p = write("big.epub", big);
    EXPECT_EQ(*sidecar::hash(files::Source::from_path(p)), rows::sha256sum(p));
    // An empty file has a hash like any other; only a file that can't be opened gives an error.
    const auto empty = write("empty.epub", std::string());
    EXPECT_EQ(*sidecar::hash(files::Source::from_path(empty)), rows::sha256sum(empty));
    EXPECT_EQ(sidecar::hash(files::Source::from_path(dir_ / "none")).error(),
              "it cannot be read (entity not found)");
}

}  // namespace
