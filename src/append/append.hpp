// The incremental appender: PDF updates written after the untouched bytes of a document.
//
// qpdf reads the document; the appender writes. An update holds new objects and changed copies
// of old ones, in a small object model whose dictionaries keep their keys in insertion order
// (the order written). Writing gives what follows the untouched input: an end of line when it
// lacks one, every object of the update, a cross-reference section of the same kind as the
// file's last one (a classic table of 20-byte entries, or an uncompressed xref stream) and a
// trailer with /Size, /Root, /Info, /ID (made from the file when it has none) and /Prev. Its
// offsets count as the file's own do: from the "%PDF-" header where bytes stand before it and the
// file's cross-reference counts from there, as qpdf and pdf.js read such files. The position of
// every written object, and the byte span of every marked value, are recorded so that callers
// (signing) never search the output for what they wrote.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "tavo/result.hpp"

class QPDF;
class QPDFObjectHandle;

namespace tavoombra::append {

// Nesting deeper than this in an object copied from a document is refused.
inline constexpr int kMaxDepth = 256;
// The most indirect objects a PDF may hold (its implementation limit).
inline constexpr long long kMaxObjects = 8388607;

struct Ref {
    int num = 0;
    int gen = 0;
    auto operator<=>(const Ref&) const = default;
};

class Object;
struct Entry;

using Array = std::vector<Object>;

// A dictionary that keeps its keys in insertion order. Keys are names without the slash.
class Dict {
public:
    Dict();
    Dict(const Dict&);
    Dict(Dict&&) noexcept;
    Dict& operator=(const Dict&);
    Dict& operator=(Dict&&) noexcept;
    ~Dict();

    // Replaces the value of an existing key in place, or adds the key at the end.
    Dict& set(std::string key, Object value);
    Object* find(std::string_view key);
    const Object* find(std::string_view key) const;
    bool erase(std::string_view key);
    const std::vector<Entry>& entries() const { return entries_; }
    bool empty() const;

private:
    std::vector<Entry> entries_;
};

struct Null {};
struct Name {
    std::string value;  // without the slash, #xx already decoded
};
struct String {
    std::string bytes;
    bool hex = false;  // written as <...> rather than (...)
};
struct Real {
    std::string text;  // as it is written
};
struct Stream {
    Dict dict;  // /Length is written from the data and never taken from here
    tavo::Bytes data;
};

class Object {
public:
    using Value = std::variant<Null, bool, long long, Real, Name, String, Array, Dict, Ref, Stream>;

    Object() = default;
    Object(Value v) : value_(std::move(v)) {}

    static Object null() { return Object(); }
    static Object boolean(bool b) { return Object(Value(b)); }
    static Object integer(long long i) { return Object(Value(i)); }
    static Object real(double d);
    static Object name(std::string n) { return Object(Value(Name{std::move(n)})); }
    static Object literal(std::string bytes) {
        return Object(Value(String{std::move(bytes), false}));
    }
    static Object hex(std::string bytes) { return Object(Value(String{std::move(bytes), true})); }
    static Object ref(Ref r) { return Object(Value(r)); }
    static Object array(Array a = {}) { return Object(Value(std::move(a))); }
    static Object dict(Dict d = {}) { return Object(Value(std::move(d))); }
    static Object stream(Dict d, tavo::Bytes data) {
        return Object(Value(Stream{std::move(d), std::move(data)}));
    }

    template <class T>
    T* as() {
        return std::get_if<T>(&value_);
    }
    template <class T>
    const T* as() const {
        return std::get_if<T>(&value_);
    }
    const Value& value() const { return value_; }

    // A marked value's byte span in the written output is reported under the label.
    Object& mark(std::string label) {
        mark_ = std::move(label);
        return *this;
    }
    const std::string& marked() const { return mark_; }

private:
    Value value_;
    std::string mark_;
};

struct Entry {
    std::string key;
    Object value;
};

enum class XrefKind { table, stream };

struct Span {
    std::size_t begin = 0;
    std::size_t end = 0;  // one past the last byte
};

// What an update wrote. The file is the input followed by `update`; every position here counts
// from the first byte of the input (the cross-reference says `shift` less). The input is not
// copied: a 200 MiB document is never held twice for the sake of a few kilobytes at its end.
struct Written {
    std::size_t input_size = 0;
    tavo::Bytes update;                  // everything after the input's last byte
    std::map<Ref, std::size_t> offsets;  // where each object's "N G obj" begins
    std::map<std::string, Span, std::less<>> marks;
    std::size_t xref = 0;   // position of the new cross-reference section
    std::size_t shift = 0;  // where the offsets of the file count from (its header, or 0)

    std::size_t size() const { return input_size + update.size(); }
    // The whole file in one buffer, for callers that patch or hash it in place.
    tavo::Bytes joined(std::span<const std::uint8_t> input) const;
};

// Loads a document held in memory with qpdf: no recovery of damaged files, no warnings
// printed. `bytes` must outlive the document. Fails with qpdf's message; `locked` is set when
// the document cannot be opened without a password.
tavo::Result<std::unique_ptr<QPDF>> load(std::span<const std::uint8_t> bytes,
                                         bool* locked = nullptr);
// The same for a file held as two pieces, the input and an update written after it.
tavo::Result<std::unique_ptr<QPDF>> load_joined(std::span<const std::uint8_t> head,
                                                std::span<const std::uint8_t> tail);

// How a document is read when it is only looked at: whether qpdf may rebuild a damaged
// cross-reference (as every reader of PDFs does), and the password to open it with.
struct Reading {
    bool rebuild = false;
    std::string password;
    bool key = false;  // the password is the file's encryption key, in hex
};
tavo::Result<std::unique_ptr<QPDF>> load_joined(std::span<const std::uint8_t> head,
                                                std::span<const std::uint8_t> tail,
                                                const Reading& how);

// A copy of an object read by qpdf. Indirect objects inside it stay references; the object
// itself is copied whole (a stream with its raw, still encoded data). Fails on nesting deeper
// than kMaxDepth or on content qpdf cannot give.
tavo::Result<Object> from_qpdf(QPDFObjectHandle object);

// The PDF syntax of an object (no "obj" wrapper; a stream's dictionary gets its /Length).
std::string serialize(const Object& object);

class Update {
public:
    // Starts an update over `input`, which `doc` was loaded from. Both must outlive the
    // update. Fails with "the file has no document catalog" when the trailer's /Root is not a
    // reference, "the file is encrypted, so it cannot be updated" for an encrypted file, and
    // "the file does not say where its cross-reference section is" without a usable startxref.
    static tavo::Result<Update> start(std::span<const std::uint8_t> input, QPDF& doc);

    // Adds an object under the next free number, generation 0.
    Ref add(Object object);
    // Puts an object in the update under a given number, replacing what it held there.
    void set(Ref ref, Object object);
    // The update's copy of an object of the document, made on the first call and answered
    // again afterwards, so every change lands in one copy.
    tavo::Result<Object*> copy(Ref ref);
    // The update's object under ref, or null when the update holds none.
    Object* get(Ref ref);

    // Sets a trailer entry (such as Info). Size and Prev are the appender's own.
    void set_trailer(std::string key, Object value);
    const Dict& trailer() const { return trailer_; }

    Ref root() const { return root_; }
    XrefKind kind() const { return kind_; }
    std::uint64_t prev() const { return prev_; }

    tavo::Result<Written> write() const;

private:
    Update() = default;
    void write_table(Written& out, long long size) const;
    void write_stream(Written& out, long long size) const;
    std::string trailer_entries(long long size) const;

    std::span<const std::uint8_t> input_;
    QPDF* doc_ = nullptr;
    XrefKind kind_ = XrefKind::table;
    std::uint64_t prev_ = 0;
    std::uint64_t shift_ = 0;
    long long old_size_ = 0;
    int next_ = 1;
    Ref root_;
    Dict trailer_;
    std::map<int, std::pair<int, Object>> objects_;  // number -> (generation, object)
};

// How far into the file readers look for the "%PDF-" header (qpdf's and pdf.js's reach).
inline constexpr std::size_t kHeaderSearch = 1024;

// Where the last "startxref" says the last cross-reference section begins, as written; the
// section's kind; and `shift`, the header's position when the file's offsets count from it (0
// when they count from the first byte). A file whose header is not at its start counts from the
// header, as qpdf and pdf.js read it, unless only counting from the first byte finds the section.
// Fails with "the file does not say where its cross-reference section is" without a usable
// startxref.
struct LastXref {
    std::uint64_t offset = 0;
    XrefKind kind = XrefKind::table;
    std::uint64_t shift = 0;
    // Whether a section ("xref" or "N G obj") stands where the offset leads.
    bool found = false;
};
tavo::Result<LastXref> last_xref(std::span<const std::uint8_t> bytes);

}  // namespace tavoombra::append
