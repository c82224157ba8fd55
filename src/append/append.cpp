/*
 * Appends an incremental update to a PDF and reopens documents, including one split into input and
 * update, through qpdf. Update::start reads the trailer and last cross-reference position, and
 * later calls fill a map from object number to generation and object. write turns that map into
 * bytes, noting each object's position, then hands over to the table or stream writer for the
 * closing section. Those writers depend on the offsets and xref fields being filled first.
 * Positions count from the input's first byte, and shift_ is subtracted only when a position is
 * written into the file.
 */
#ifndef POINTERHOLDER_TRANSITION
#define POINTERHOLDER_TRANSITION 4  // qpdf's newer smart-pointer API only
#endif
#include "append/append.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <exception>
#include <functional>
#include <qpdf/InputSource.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <stdexcept>
#include <string_view>

#include "append/syntax.hpp"

namespace tavoombra::append {

namespace {

// Room for a few objects; a stream's data is added on top.
constexpr std::size_t kUpdateReserve = 4096;

// Pads on the left and never truncates, so pad(117, 10) gives "0000000117" while a value already
// wider than the field keeps its full length.
std::string pad(std::uint64_t value, int width) {
    std::string s = std::to_string(value);
    if (static_cast<int>(s.size()) < width) s.insert(0, width - s.size(), '0');
    return s;
}

// A file identifier for a file that has none: a digest of its length and its last bytes, so
// the same input always gets the same identifier.
Object made_id(std::span<const std::uint8_t> input) {
    constexpr std::size_t kTail = 4096;
    std::string seed = std::to_string(input.size());
    // The min keeps the subspan start at zero or above when the input is shorter than kTail; the
    // whole input is then hashed.
    auto tail = input.subspan(input.size() - std::min(input.size(), kTail));
    seed.append(reinterpret_cast<const char*>(tail.data()), tail.size());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(seed.data(), seed.size(), digest, &n, EVP_sha256(), nullptr);
    // SHA-256 yields 32 bytes and only the first 16 are kept. The same value fills both halves of
    // the ID array.
    std::string id(reinterpret_cast<const char*>(digest), 16);
    return Object::array({Object::hex(id), Object::hex(id)});
}

// Runs of consecutive object numbers, each as (first, count).
std::vector<std::pair<int, int>> runs(const std::vector<int>& numbers) {
    // Numbers must arrive in ascending order, which iterating objects_ gives. For 3, 4, 7 the
    // result is (3,2), (7,1): 4 equals 3+1 and extends the first run, while 7 does not equal 3+2
    // and opens a new one.
    std::vector<std::pair<int, int>> out;
    for (int n : numbers) {
        if (!out.empty() && out.back().first + out.back().second == n) {
            ++out.back().second;
        } else {
            out.emplace_back(n, 1);
        }
    }
    return out;
}

}  // namespace

namespace {

// Two pieces of memory read as one file, as qpdf's own memory source reads one.
class JoinedInput : public InputSource {
public:
    // Only the spans are kept, not the bytes, so both pieces must stay alive as long as the QPDF
    // that reads through this source.
    JoinedInput(std::span<const std::uint8_t> head, std::span<const std::uint8_t> tail)
        : head_(head), tail_(tail) {}

    std::string const& getName() const override { return name_; }
    qpdf_offset_t tell() override { return cur_; }
    void rewind() override { cur_ = 0; }
    // The bytes are still in memory, so stepping the cursor back is enough and the character
    // passed in is not needed.
    void unreadCh(char) override {
        if (cur_ > 0) --cur_;
    }

    // A position past the end is accepted: read then returns 0 because its loop never starts. Only
    // a negative position throws, which loaded turns into a failure.
    void seek(qpdf_offset_t offset, int whence) override {
        qpdf_offset_t at = whence == SEEK_SET   ? offset
                           : whence == SEEK_END ? end() + offset
                                                : cur_ + offset;
        if (at < 0) throw std::runtime_error("document: seek before the start of the file");
        cur_ = at;
    }

    size_t read(char* buffer, size_t length) override {
        last_offset = cur_;
        size_t done = 0;
        // Each pass copies from one piece only, so a read across the join takes two. With a
        // 10-byte head, a 5-byte tail, the cursor at 8 and length 4, the first pass takes 2 bytes
        // from the head, the second 2 from the tail, and the cursor ends at 12.
        while (done < length && cur_ < end()) {
            auto u = static_cast<std::size_t>(cur_);
            bool in_head = u < head_.size();
            auto piece = in_head ? head_.subspan(u) : tail_.subspan(u - head_.size());
            std::size_t n = std::min(length - done, piece.size());
            std::memcpy(buffer + done, piece.data(), n);
            done += n;
            cur_ += static_cast<qpdf_offset_t>(n);
        }
        return done;
    }

    // Returns where the line's text ends and leaves the cursor after the whole run of CR and LF
    // bytes, blank lines included. For "ab\r\n\ncd" read from 0 it returns 2 and leaves the cursor
    // at 5. Without a line end, both are the end of the data.
    qpdf_offset_t findAndSkipNextEOL() override {
        auto eol = [this](qpdf_offset_t i) { return at(i) == '\r' || at(i) == '\n'; };
        while (cur_ < end() && !eol(cur_)) ++cur_;
        qpdf_offset_t result = cur_;
        while (cur_ < end() && eol(cur_)) ++cur_;
        last_offset = cur_;
        return result;
    }

private:
    qpdf_offset_t end() const { return static_cast<qpdf_offset_t>(head_.size() + tail_.size()); }
    // Requires i to be below end(); the loops above test the cursor before they call it.
    std::uint8_t at(qpdf_offset_t i) const {
        auto u = static_cast<std::size_t>(i);
        return u < head_.size() ? head_[u] : tail_[u - head_.size()];
    }

    std::span<const std::uint8_t> head_, tail_;
    qpdf_offset_t cur_ = 0;
    std::string name_ = "document";
};

// Shared by the three loaders, which differ only in what process does. Parsing happens inside
// process, so the warning and recovery settings have to be made before it runs. Exceptions from
// qpdf or from JoinedInput end here as failures, and the half-opened document is released with
// doc.
tavo::Result<std::unique_ptr<QPDF>> loaded(const std::function<void(QPDF&)>& process,
                                           bool* locked, bool rebuild = false) {
    if (locked) *locked = false;
    auto doc = std::make_unique<QPDF>();
    try {
        doc->setSuppressWarnings(true);
        doc->setAttemptRecovery(rebuild);
        process(*doc);
    } catch (const QPDFExc& e) {
        // A password error still returns a failure; the flag only lets the caller tell it from a
        // damaged file. It was cleared on entry, so a value left from an earlier call cannot
        // survive.
        if (locked && e.getErrorCode() == qpdf_e_password) *locked = true;
        return tavo::fail(e.what());
    } catch (const std::exception& e) {
        return tavo::fail(e.what());
    }
    return doc;
}

}  // namespace

tavo::Result<std::unique_ptr<QPDF>> load(std::span<const std::uint8_t> bytes, bool* locked) {
    return loaded(
        [bytes](QPDF& doc) {
            doc.processMemoryFile("document", reinterpret_cast<const char*>(bytes.data()),
                                  bytes.size());
        },
        locked);
}

tavo::Result<std::unique_ptr<QPDF>> load_joined(std::span<const std::uint8_t> head,
                                                std::span<const std::uint8_t> tail) {
    return loaded(
        [head, tail](QPDF& doc) {
            doc.processInputSource(std::make_shared<JoinedInput>(head, tail));
        },
        nullptr);
}

tavo::Result<std::unique_ptr<QPDF>> load_joined(std::span<const std::uint8_t> head,
                                                std::span<const std::uint8_t> tail,
                                                const Reading& how) {
    // Capturing how by reference works because loaded runs the lambda before it returns. The
    // hex-key flag must be set before processInputSource, since that call is what interprets the
    // password.
    return loaded(
        [head, tail, &how](QPDF& doc) {
            doc.setPasswordIsHexKey(how.key);
            doc.processInputSource(std::make_shared<JoinedInput>(head, tail),
                                   how.password.c_str());
        },
        nullptr, how.rebuild);
}

// The input passed in must be the one the update was started over, because the recorded offsets
// and marks assume exactly input_size bytes ahead of update. The size is not compared here.
tavo::Bytes Written::joined(std::span<const std::uint8_t> input) const {
    tavo::Bytes out;
    out.reserve(input.size() + update.size());
    out.assign(input.begin(), input.end());
    out.insert(out.end(), update.begin(), update.end());
    return out;
}

tavo::Result<Update> Update::start(std::span<const std::uint8_t> input, QPDF& doc) {
    Update u;
    u.input_ = input;
    u.doc_ = &doc;
    try {
        QPDFObjectHandle trailer = doc.getTrailer();
        // Tested before anything is collected: the writer emits strings and streams as plain
        // bytes, which a reader of an encrypted file would try to decrypt.
        if (trailer.hasKey("/Encrypt")) {
            return tavo::fail("the file is encrypted, so it cannot be updated");
        }
        QPDFObjectHandle root = trailer.getKey("/Root");
        if (!root.isIndirect()) return tavo::fail("the file has no document catalog");
        u.root_ = Ref{root.getObjectID(), root.getGeneration()};
        auto last = last_xref(input);
        if (!last) return last.failure();
        u.prev_ = last->offset;
        u.shift_ = last->shift;
        u.kind_ = last->kind;
        QPDFObjectHandle size = trailer.getKey("/Size");
        if (size.isInteger()) u.old_size_ = std::max<long long>(0, size.getIntValue());
        int highest = 0;
        for (const auto& [og, entry] : doc.getXRefTable()) highest = std::max(highest, og.getObj());
        // New numbers start above both what the trailer claims and what the cross-reference holds.
        // With /Size 12 but an object 14 present, next is 15, so object 14 is not overwritten. The
        // sum is done in long long and checked against kMaxObjects before it is narrowed to int.
        long long next = std::max<long long>(u.old_size_, highest + 1LL);
        if (next > kMaxObjects)
            return tavo::fail("the file says it holds more objects than a PDF can");
        u.next_ = static_cast<int>(next);
        u.trailer_.set("Root", Object::ref(u.root_));
        for (const char* key : {"/Info", "/ID"}) {
            QPDFObjectHandle value = trailer.getKey(key);
            // A missing key also reads as null in qpdf, so absent entries are skipped here; for ID
            // that leads to the made one below.
            if (value.isNull()) continue;
            auto copy = from_qpdf(value);
            if (!copy) return copy.failure();
            // A direct Info in the trailer must stay direct; from_qpdf copies the top level.
            if (value.isIndirect())
                *copy = Object::ref(Ref{value.getObjectID(), value.getGeneration()});
            u.trailer_.set(std::string(key + 1), std::move(*copy));
        }
        if (!u.trailer_.find("ID")) u.trailer_.set("ID", made_id(input));
    } catch (const std::exception& e) {
        return tavo::fail(e.what());
    }
    return u;
}

// The number is taken from next_, which stays above every number held in objects_. Map nodes do
// not move, so pointers handed out by get or copy stay usable after further adds.
Ref Update::add(Object object) {
    Ref r{next_++, 0};
    objects_[r.num] = {r.gen, std::move(object)};
    return r;
}

void Update::set(Ref ref, Object object) {
    objects_[ref.num] = {ref.gen, std::move(object)};
    // Keeps a later add from reusing this number: setting object 20 while next_ is 15 moves next_
    // to 21. A lower number leaves it unchanged.
    next_ = std::max(next_, ref.num + 1);
}

Object* Update::get(Ref ref) {
    auto it = objects_.find(ref.num);
    // The map is keyed by number alone, so the generation has to be compared here; a reference
    // with another generation gets null rather than the wrong object.
    if (it == objects_.end() || it->second.first != ref.gen) return nullptr;
    return &it->second.second;
}

tavo::Result<Object*> Update::copy(Ref ref) {
    // The held copy is looked up first, because reading the document again would replace changes
    // the caller has already made to it.
    if (Object* held = get(ref)) return held;
    try {
        auto c = from_qpdf(doc_->getObjectByID(ref.num, ref.gen));
        if (!c) return c.failure();
        set(ref, std::move(*c));
    } catch (const std::exception& e) {
        return tavo::fail(e.what());
    }
    return get(ref);
}

void Update::set_trailer(std::string key, Object value) {
    // trailer_entries writes these two itself, so storing them would put the same key into the
    // trailer twice. The call is silently ignored.
    if (key == "Size" || key == "Prev") return;
    trailer_.set(std::move(key), std::move(value));
}

// Returns the entries without the surrounding brackets, because the table wraps them in a trailer
// dictionary while the xref stream mixes them with its own keys. /Prev is written unshifted, since
// prev_ already holds the number as the file stated it.
std::string Update::trailer_entries(long long size) const {
    std::string out = "/Size " + std::to_string(size);
    syntax::Writer w{out, 0, nullptr};
    // The fixed keys first, in their usual order, then whatever else a caller set.
    constexpr std::string_view kOrder[] = {"Root", "Info", "ID"};
    for (auto key : kOrder) {
        if (const Object* v = trailer_.find(key)) {
            out += ' ';
            w.name(key);
            out += ' ';
            w.object(*v);
        }
    }
    for (const auto& e : trailer_.entries()) {
        if (std::find(std::begin(kOrder), std::end(kOrder), e.key) != std::end(kOrder)) continue;
        out += ' ';
        w.name(e.key);
        out += ' ';
        w.object(e.value);
    }
    out += " /Prev " + std::to_string(prev_);
    return out;
}

// Lists only this update's objects; readers reach the older ones through /Prev. The section must
// be appended directly after the body, because out.xref was computed as the position where the
// body ends.
void Update::write_table(Written& out, long long size) const {
    std::string s = "xref\n";
    std::vector<int> numbers;
    for (const auto& [num, held] : objects_) numbers.push_back(num);
    for (auto [first, count] : runs(numbers)) {
        s += std::to_string(first) + ' ' + std::to_string(count) + '\n';
        for (int n = first; n < first + count; ++n) {
            // Exactly 20 bytes: offset, generation, type and a two-byte line end.
            Ref r{n, objects_.at(n).first};
            s += pad(out.offsets.at(r) - shift_, 10) + ' ' +
                 pad(static_cast<std::uint64_t>(r.gen), 5) + " n\r\n";
        }
    }
    s += "trailer\n<<" + trailer_entries(size) + ">>\nstartxref\n" +
         std::to_string(out.xref - shift_) + "\n%%EOF\n";
    out.update.insert(out.update.end(), s.begin(), s.end());
}

void Update::write_stream(Written& out, long long size) const {
    // The stream needs an object number of its own. next_ is above every key in objects_, so
    // appending it last keeps the list ascending for runs.
    const int self = next_;
    std::vector<int> numbers;
    for (const auto& [num, held] : objects_) numbers.push_back(num);
    numbers.push_back(self);
    // The section comes after all objects of the update, so its own offset is the largest and
    // decides the field width. An offset of 70000 needs 3 bytes, as 70000 >> 16 is 1 and 70000 >>
    // 24 is 0. Stopping at 8 keeps the shift below 64 bits.
    std::uint64_t widest = out.xref - shift_;
    int width = 1;
    while (width < 8 && (widest >> (8 * width)) != 0) ++width;
    tavo::Bytes data;
    for (int n : numbers) {
        std::uint64_t offset =
            (n == self ? out.xref : out.offsets.at(Ref{n, objects_.at(n).first})) - shift_;
        int gen = n == self ? 0 : objects_.at(n).first;
        // Each entry is type 1 (an object in use, not compressed), the offset in width bytes with
        // the high byte first, then two generation bytes. Offset 70000 with generation 0 becomes
        // 01 01 11 70 00 00.
        data.push_back(1);
        for (int b = width - 1; b >= 0; --b)
            data.push_back(static_cast<std::uint8_t>(offset >> (8 * b)));
        data.push_back(static_cast<std::uint8_t>(gen >> 8));
        data.push_back(static_cast<std::uint8_t>(gen & 0xff));
    }
    std::string s =
        std::to_string(self) + " 0 obj\n<</Type /XRef " + trailer_entries(size) + " /Index [";
    bool first_run = true;
    for (auto [first, count] : runs(numbers)) {
        if (!first_run) s += ' ';
        first_run = false;
        s += std::to_string(first) + ' ' + std::to_string(count);
    }
    // /W has to match the entry layout built above, and /Length is known only because data is
    // complete before the dictionary is written.
    s += "] /W [1 " + std::to_string(width) + " 2] /Length " + std::to_string(data.size()) +
         ">>\nstream\n";
    out.update.insert(out.update.end(), s.begin(), s.end());
    out.update.insert(out.update.end(), data.begin(), data.end());
    std::string tail =
        "\nendstream\nendobj\nstartxref\n" + std::to_string(out.xref - shift_) + "\n%%EOF\n";
    out.update.insert(out.update.end(), tail.begin(), tail.end());
}

// Changes nothing in the update, not even next_, so it can be called again after more edits and
// starts afresh from the input's end.
tavo::Result<Written> Update::write() const {
    Written out;
    out.input_size = input_.size();
    out.shift = shift_;
    std::string body;
    body.reserve(kUpdateReserve);
    const std::size_t base = input_.size();
    bool eol = !input_.empty() && (input_.back() == '\n' || input_.back() == '\r');
    // Without this, the first object's number would run on from the last byte of an input such as
    // one ending in "%%EOF".
    if (!eol) body += '\n';
    syntax::Writer w{body, base, &out.marks};
    for (const auto& [num, held] : objects_) {
        // Recorded before the header is appended, so the offset points at the object number
        // itself. The Writer shares the same base, so marks and offsets use one scale.
        out.offsets[Ref{num, held.first}] = base + body.size();
        body += std::to_string(num) + ' ' + std::to_string(held.first) + " obj\n";
        w.object(held.second);
        body += "\nendobj\n";
    }
    out.xref = base + body.size();
    out.update.assign(body.begin(), body.end());
    // The xref stream takes the next free number itself, so it counts towards /Size.
    long long highest = objects_.empty() ? 0 : objects_.rbegin()->first;
    if (kind_ == XrefKind::stream) highest = std::max<long long>(highest, next_);
    // /Size never shrinks below the file's own. With an old size of 15 and one added object 15, a
    // table gives 16; an xref stream takes number 16 itself and gives 17.
    long long size = std::max(old_size_, highest + 1);
    if (kind_ == XrefKind::table) {
        write_table(out, size);
    } else {
        write_stream(out, size);
    }
    return out;
}

}  // namespace tavoombra::append
