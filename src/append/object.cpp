// The appender's object model: ordered dictionaries, copies of qpdf's objects, PDF syntax.
#ifndef POINTERHOLDER_TRANSITION
#define POINTERHOLDER_TRANSITION 4  // qpdf's newer smart-pointer API only
#endif
#include <cmath>
#include <cstdio>
#include <exception>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "append/append.hpp"
#include "append/syntax.hpp"

namespace tavoombra::append {

// The special members are defined here because Entry is still incomplete where the header declares
// Dict, and the vector needs the full type to copy or destroy its elements.
Dict::Dict() = default;
Dict::Dict(const Dict&) = default;
Dict::Dict(Dict&&) noexcept = default;
Dict& Dict::operator=(const Dict&) = default;
Dict& Dict::operator=(Dict&&) noexcept = default;
Dict::~Dict() = default;

bool Dict::empty() const { return entries_.empty(); }

// Looking the key up first keeps keys unique, which find and erase rely on. Adding a key may
// reallocate entries_, so pointers obtained from find earlier must not be used afterwards.
Dict& Dict::set(std::string key, Object value) {
    if (Object* old = find(key)) {
        *old = std::move(value);
    } else {
        entries_.push_back(Entry{std::move(key), std::move(value)});
    }
    return *this;
}

Object* Dict::find(std::string_view key) {
    for (auto& e : entries_) {
        if (e.key == key) return &e.value;
    }
    return nullptr;
}

// The cast is sound because the other overload only searches and changes nothing.
const Object* Dict::find(std::string_view key) const { return const_cast<Dict*>(this)->find(key); }

// Removes at most one entry, which suffices as set keeps keys unique. The remaining entries keep
// their order, and the result tells whether the key was there.
bool Dict::erase(std::string_view key) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->key == key) {
            entries_.erase(it);
            return true;
        }
    }
    return false;
}

Object Object::real(double d) {
    // PDF has no syntax for infinity or NaN, so both are written as zero. Fixed notation is used
    // because PDF numbers take no exponent.
    if (!std::isfinite(d)) d = 0;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6f", d);
    std::string text(buf);
    while (text.size() > 1 && text.back() == '0' && text[text.size() - 2] != '.') text.pop_back();
    // Trimming leaves one digit after the point: 1.500000 becomes 1.5 and 2.000000 becomes 2.0. A
    // tiny negative such as -0.0000001 rounds to -0.000000, is trimmed to -0.0 and loses its sign
    // here.
    if (text == "-0.0") text = "0.0";
    return Object(Value(Real{std::move(text)}));
}

namespace {

// Decides between the literal and the hex form for copied strings. Line ends and bytes above 126
// count as unprintable; an empty string passes and is written as ().
bool printable(const std::string& bytes) {
    for (unsigned char c : bytes) {
        if (c < 32 || c > 126) return false;
    }
    return true;
}

// Recursive copy; top is true only for the object asked for, and depth grows by one for each array
// or dictionary entered.
tavo::Result<Object> copy_of(QPDFObjectHandle h, int depth, bool top) {
    if (depth > kMaxDepth) return tavo::fail("the file nests its objects too deeply");
    // Must come before the type tests, since those look through a reference to its target.
    // Stopping at references also keeps cycles, such as a page and its parent pointing at each
    // other, from recursing.
    if (!top && h.isIndirect()) return Object::ref(Ref{h.getObjectID(), h.getGeneration()});
    if (h.isBool()) return Object::boolean(h.getBoolValue());
    if (h.isInteger()) return Object::integer(h.getIntValue());
    // The number's text is carried over as it stands, so a copied real is not rounded the way
    // Object::real would round it.
    if (h.isReal()) return Object(Object::Value(Real{h.getRealValue()}));
    // qpdf's names include the leading slash; the model stores them without it and Writer::name
    // puts it back.
    if (h.isName()) return Object::name(h.getName().substr(1));
    if (h.isString()) {
        std::string bytes = h.getStringValue();
        bool hex = !printable(bytes);
        return Object(Object::Value(String{std::move(bytes), hex}));
    }
    if (h.isArray()) {
        Array items;
        for (auto& item : h.getArrayAsVector()) {
            auto c = copy_of(item, depth + 1, false);
            if (!c) return c;
            items.push_back(std::move(*c));
        }
        return Object::array(std::move(items));
    }
    auto dict_of = [depth](QPDFObjectHandle d) -> tavo::Result<Dict> {
        Dict out;
        // getKeys returns a sorted set, so a copied dictionary comes out in key order and not in
        // the order the document had.
        for (auto& key : d.getKeys()) {
            auto c = copy_of(d.getKey(key), depth + 1, false);
            if (!c) return c.failure();
            out.set(key.substr(1), std::move(*c));
        }
        return out;
    };
    if (h.isStream()) {
        auto d = dict_of(h.getDict());
        if (!d) return d.failure();
        // Writer::dict derives /Length from the data, so the old value, possibly a reference to
        // another object, would only be stale.
        d->erase("Length");
        // The data stays encoded, in agreement with the filter entries copied along with the
        // dictionary. raw owns the buffer and must live until the bytes have been copied out of p.
        auto raw = h.getRawStreamData();
        const auto* p = raw->getBuffer();
        return Object::stream(std::move(*d), tavo::Bytes(p, p + raw->getSize()));
    }
    if (h.isDictionary()) {
        auto d = dict_of(h);
        if (!d) return d.failure();
        return Object::dict(std::move(*d));
    }
    // Reached by null and by any kind of object not handled above.
    return Object::null();
}

}  // namespace

tavo::Result<Object> from_qpdf(QPDFObjectHandle object) {
    // qpdf throws when, for instance, stream data cannot be read; callers get a failure instead.
    try {
        return copy_of(object, 0, true);
    } catch (const std::exception& e) {
        return tavo::fail(e.what());
    }
}

std::string serialize(const Object& object) {
    std::string out;
    syntax::Writer w{out, 0, nullptr};
    w.object(object);
    return out;
}

namespace syntax {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Bytes outside the visible ASCII range and PDF delimiters must be escaped in a name. '#' is among
// them because it introduces an escape itself.
bool regular_name_byte(unsigned char c) {
    if (c < 0x21 || c > 0x7e) return false;
    switch (c) {
        case '(':
        case ')':
        case '<':
        case '>':
        case '[':
        case ']':
        case '{':
        case '}':
        case '/':
        case '%':
        case '#':
            return false;
        default:
            return true;
    }
}

}  // namespace

void Writer::name(std::string_view n) {
    out += '/';
    // Reading the bytes as unsigned keeps c >> 4 between 0 and 15 as an index into kHex. The name
    // "A B#" is written as /A#20B#23.
    for (unsigned char c : n) {
        if (regular_name_byte(c)) {
            out += static_cast<char>(c);
        } else {
            out += '#';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
}

void Writer::string(const String& s) {
    // Two digits per byte, so the bytes FE FF become <FEFF> and nothing needs escaping.
    if (s.hex) {
        out += '<';
        for (unsigned char c : s.bytes) {
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
        out += '>';
        return;
    }
    // Backslash and parentheses would end or bend the string; a bare CR would be read back
    // as LF, so both line ends are written as escapes.
    out += '(';
    for (char c : s.bytes) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '(':
                out += "\\(";
                break;
            case ')':
                out += "\\)";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            default:
                out += c;
        }
    }
    out += ')';
}

// length is null for an ordinary dictionary, whose Length key is then an entry like the others.
// For a stream it points at the data size, and a stored Length is skipped so the key appears once.
// An empty stream dictionary with 12 bytes of data gives <</Length 12>>.
void Writer::dict(const Dict& d, const std::size_t* length) {
    out += "<<";
    bool first = true;
    for (const auto& e : d.entries()) {
        if (length && e.key == "Length") continue;
        if (!first) out += ' ';
        first = false;
        name(e.key);
        out += ' ';
        object(e.value);
    }
    if (length) {
        if (!first) out += ' ';
        out += "/Length " + std::to_string(*length);
    }
    out += ">>";
}

// Containers call back into this method, so marks at any depth are caught. The start is taken
// before anything is written and the end after the whole value: with base 1000, a value starting
// at 20 and written as (abcd) gets the span 1020 to 1026, delimiters included.
void Writer::object(const Object& o) {
    std::size_t begin = out.size();
    std::visit(
        [this](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, Null>) {
                out += "null";
            } else if constexpr (std::is_same_v<T, bool>) {
                out += v ? "true" : "false";
            } else if constexpr (std::is_same_v<T, long long>) {
                out += std::to_string(v);
            } else if constexpr (std::is_same_v<T, Real>) {
                out += v.text;
            } else if constexpr (std::is_same_v<T, Name>) {
                name(v.value);
            } else if constexpr (std::is_same_v<T, String>) {
                string(v);
            } else if constexpr (std::is_same_v<T, Array>) {
                out += '[';
                for (std::size_t i = 0; i < v.size(); ++i) {
                    if (i) out += ' ';
                    object(v[i]);
                }
                out += ']';
            } else if constexpr (std::is_same_v<T, Dict>) {
                dict(v, nullptr);
            } else if constexpr (std::is_same_v<T, Ref>) {
                out += std::to_string(v.num) + ' ' + std::to_string(v.gen) + " R";
            } else if constexpr (std::is_same_v<T, Stream>) {
                std::size_t length = v.data.size();
                dict(v.dict, &length);
                out += "\nstream\n";
                out.append(reinterpret_cast<const char*>(v.data.data()), v.data.size());
                // The line break before endstream is not counted in /Length, which covers the data
                // alone.
                out += "\nendstream";
            }
        },
        o.value());
    // Labels should be unique within an update, since a second value with the same label replaces
    // the first one's span.
    if (marks && !o.marked().empty()) {
        (*marks)[o.marked()] = Span{base + begin, base + out.size()};
    }
}

}  // namespace syntax

}  // namespace tavoombra::append
