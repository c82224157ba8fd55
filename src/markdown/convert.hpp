// The inside of the Markdown converter, shared by its files: the state of one conversion, the
// program's syntax extension (description lists and math), the guard around the library's
// tables, and the passes over the parsed tree. The library's own HTML writer writes the
// document; nodes the program changes carry a `Decoration` that its extension writes instead.
#pragma once

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tavoombra::markdown::detail {

// A table line with more pipes than this is never a table row: the library splits a row in
// time that grows with the square of its cells.
inline constexpr int kMaxTablePipes = 256;
// Empty cells the library may add to short rows, over the whole document, as its later
// releases do per table: past this, a short row ends its table.
inline constexpr std::uint64_t kMaxPaddedCells = 0x80000;
// Image openers ("![") times closing brackets in one run of non-blank lines, per byte of the
// run, above which its image openers are taken as text: the library walks every open image
// bracket each time a link closes (time that grows with their product).
inline constexpr std::uint64_t kMaxBracketWorkPerByte = 64;

// How a node the program changes is written: `open` before its children and `close` after
// them, or, for a leaf, `open`, its escaped literal and `close`.
struct Decoration {
    std::string open;
    std::string close;
    bool block = false;     // opens on a fresh line
    bool own_line = false;  // also closes on a fresh line
    bool literal = false;
};

// The table guard's count of pipes per line of the paragraph a table header would be read
// from, carried on as the paragraph grows so that each byte is counted once.
struct ParagraphPipes {
    const void* node = nullptr;
    int start_line = 0;
    std::size_t scanned = 0;
    int line_pipes = 0;
    int max_pipes = 0;
};

// The run of blank lines the parser went through last, by line number (from 1).
struct BlankRun {
    int first = 0;
    int last = 0;
};

// Takes every allocation of the conversion made with mem() on this thread while it lives, and
// frees them all when it ends: nodes, parser and HTML need no freeing of their own.
class Arena {
public:
    Arena();
    ~Arena();
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;

    static cmark_mem* mem();
    void* allocate(std::size_t n);  // zeroed
    void* reallocate(void* p, std::size_t n);
    void release(void* p);

private:
    struct Block {
        char* base;
        std::size_t size;
        std::size_t used;
    };
    Arena* previous_;
    std::vector<Block> blocks_;
    std::unordered_set<void*> large_;
    void* last_ = nullptr;
};

struct Conversion {
    cmark_syntax_extension* ombra = nullptr;  // description details, math, decorations
    cmark_syntax_extension* table = nullptr;  // the guard, doing the library's tables
    const cmark_syntax_extension* library_table = nullptr;
    std::deque<Decoration> decorations;                         // stable addresses for user data
    std::unordered_map<const cmark_node*, int> details_widths;  // the column their content is at
    std::unordered_set<const cmark_node*> termless;             // details that stand alone
    std::uint64_t padded_cells = 0;
    ParagraphPipes pipes;
    BlankRun blanks;  // a term may stand before them

    const Decoration* keep(Decoration d);
    // Makes the program's extension write the node, with `d`.
    void decorate(cmark_node* node, const Decoration* d) const;
};

// The node types of description lists: the list, and one item's details (a container of
// blocks opened by ": " after its term, a paragraph).
cmark_node_type description_list_type();
cmark_node_type description_details_type();

// The program's extension and the table guard for one conversion (freed with free_extension).
cmark_syntax_extension* make_ombra_extension(Conversion& conversion);
cmark_syntax_extension* make_table_guard(Conversion& conversion);
void free_extension(cmark_syntax_extension* extension);

// The inline "$" handler of the program's extension (markdown/math.cpp): each run of "$" becomes
// a node of its own, which mark_formulas pairs into formulas or makes text again.
cmark_node* match_math(cmark_syntax_extension* self, cmark_parser* parser, cmark_node* parent,
                       unsigned char c, cmark_inline_parser* inline_parser);

// Text with image openers that would make the library's bracket handling grow with the square of
// the run taken as text ("\!["); none when no run needs it.
std::optional<std::string> guard_image_openers(std::string_view text);

// The passes, each over nodes collected in document order; none recurses.
void group_descriptions(Conversion& conversion, const std::vector<cmark_node*>& details);
void mark_alerts(Conversion& conversion, const std::vector<cmark_node*>& quotes);
void mark_tasks(Conversion& conversion, const std::vector<cmark_node*>& items);
// Answers the bytes the headings' start and end tags now take.
std::uint64_t mark_headings(Conversion& conversion, const std::vector<cmark_node*>& headings);
void mark_math_blocks(Conversion& conversion, const std::vector<cmark_node*>& code_blocks);
// A run of "$" in the finished tree: its node, whose literal is a view of the parsed text, and
// what the characters around it allow.
struct DollarRun {
    cmark_node* node = nullptr;
    bool opens = false;   // a non-blank follows
    bool closes = false;  // a non-blank comes before and no digit after
    bool linked = false;  // in a link or a picture
};
// The run of "$" that a node of the finished tree is, if it is one (markdown/math.cpp).
std::optional<DollarRun> dollar_run(cmark_node* node, bool linked);
// Pairs the runs, in the order of the text, into formulas, each made of one stretch of plain
// text; the runs left are text again.
void mark_formulas(Conversion& conversion, const std::vector<DollarRun>& runs);

// The text of a heading as its anchor sees it: text, code and formulas, breaks as blanks.
std::string heading_text(cmark_node* heading);
// The anchor of a heading text by GitHub's rule: lower case; only letters, marks, numbers,
// connector punctuation, blanks and "-" kept; blanks become "-".
std::string anchor_base(std::string_view text);

}  // namespace tavoombra::markdown::detail
