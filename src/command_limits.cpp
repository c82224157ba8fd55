/*
 * Measures what a call carries and words the refusal when it is too much. past_body weighs the
 * whole argument text against body_limit, past_limit weighs one parsed argument against the entry
 * for its key, and past_headers covers the commands that take a raw body, for which body_limit
 * gives none. Sizes of parsed values come from text_size, which adds up lengths without writing
 * the text out.
 */
#include "command_limits.hpp"

#include <charconv>
#include <cstdio>
#include <vector>

namespace tavoombra::command::limits {

namespace {

// Looked up by exact key. The noun follows "The" or "for the" in the refusals, so it is written
// without an article.
constexpr Limit kLimits[] = {
    {"id", kMaxId, "id"},
    {"token", kMaxId, "token"},
    {"fingerprint", kMaxId, "fingerprint"},
    {"state", kMaxId, "sign-in state"},
    {"key", kMaxKey, "key"},
    {"name", kMaxName, "name"},
    {"path", kMaxName, "path"},
    {"url", kMaxAddress, "web address"},
    {"password", kMaxSecret, "password"},
    {"exportPassword", kMaxSecret, "export password"},
    {"passphrase", kMaxSecret, "passphrase"},
    {"secret", kMaxSecret, "secret"},
    {"code", kMaxSecret, "sign-in code"},
    {"verifier", kMaxSecret, "sign-in verifier"},
    {"certificate", kMaxCertificate, "certificate"},
    {"value", kMaxSettingValue, "setting's value"},
    {"prepare", kMaxRecord, "signing request"},
    {"identity", kMaxRecord, "new identity"},
    {"appearances", kMaxAppearances, "list of signature styles"},
    {"draft", kMaxDraft, "recovery draft"},
    {"json", kMaxDraft, "annotation set"},
    {"report", kMaxLayout, "window layout"},
    {"pages", kMaxPageList, "list of pages"},
    {"objects", kMaxObjectList, "list of annotations"},
};

// Wider than measured(): numbers and booleans have no limit of their own but still take room in
// the body.
bool reads_json(Type t) {
    return t != Type::app && t != Type::request && t != Type::window && t != Type::state;
}

// "1 KiB for the key and 1 MiB for the setting's value", or "none".
std::string what_it_takes(const Command& c) {
    std::vector<std::string> parts;
    for (const auto& p : c.params) {
        if (!measured(p.type)) continue;
        const Limit l = of(p.key);
        parts.push_back(size_words(l.max) + " for the " + std::string(l.noun));
    }
    if (parts.empty()) return "none";
    std::string out = "at most ";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // The last separator is " and ", the earlier ones are commas: "a, b and c".
        if (i > 0) out += i + 1 == parts.size() ? " and " : ", ";
        out += parts[i];
    }
    return out;
}

// Formats the number only to count its characters, so -12 gives 3. The buffer has room for any
// 64-bit integer and for the shortest form of any double.
std::size_t digits(const Json& v) {
    char buf[64];
    std::to_chars_result r{};
    if (v.is_number_unsigned()) r = std::to_chars(buf, buf + sizeof buf, v.get<std::uint64_t>());
    else if (v.is_number_integer()) r = std::to_chars(buf, buf + sizeof buf, v.get<std::int64_t>());
    else r = std::to_chars(buf, buf + sizeof buf, v.get<double>());
    return r.ec == std::errc() ? static_cast<std::size_t>(r.ptr - buf) : sizeof buf;
}

// One value's own text: a container's brackets and separators, a string's bytes and quotes.
std::size_t own_size(const Json& v) {
    // Children are not counted here; text_size visits them. For [1,2,3] this gives 4, two brackets
    // and two commas, and the three digits are added one by one later.
    switch (v.type()) {
        case Json::value_t::null: return 4;
        case Json::value_t::boolean: return v.get<bool>() ? 4 : 5;
        case Json::value_t::string: return v.get_ref<const std::string&>().size() + 2;
        case Json::value_t::array: return 2 + (v.empty() ? 0 : v.size() - 1);
        case Json::value_t::object: return 2 + (v.empty() ? 0 : v.size() - 1);
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float: return digits(v);
        default: return 0;
    }
}

}  // namespace

bool measured(Type t) {
    switch (t) {
        case Type::string:
        case Type::opt:
        case Type::json:
        case Type::list:
        case Type::record: return true;
        default: return false;
    }
}

// For a key without an entry the result holds the caller's own view, so the key's text must
// outlive the Limit.
Limit of(std::string_view key) {
    for (const auto& l : kLimits)
        if (l.key == key) return l;
    return Limit{key, kMaxOther, "argument"};
}

bool named(std::string_view key) {
    for (const auto& l : kLimits)
        if (l.key == key) return true;
    return false;
}

// For a command whose one parameter is the string "key" this gives 65536 + 3 + 4 + 2 * 1024 =
// 67591 bytes.
std::optional<std::size_t> body_limit(const Command& c) {
    if (takes_request(c)) return std::nullopt;
    std::size_t total = kMaxOther;
    for (const auto& p : c.params) {
        if (!reads_json(p.type)) continue;
        // The key, its quotes, the colon and the comma beside the value.
        total += p.key.size() + 4 + (measured(p.type) ? 2 * of(p.key).max : kMaxNumber);
    }
    return total;
}

std::optional<std::string> past_body(const Command& c, std::size_t body_size, bool whole) {
    // With `whole` false the size is not compared at all: the call is refused, and body_size only
    // serves the wording.
    auto most = body_limit(c);
    if (!most || (whole && body_size <= *most)) return std::nullopt;
    return "The call to " + std::string(c.name) + " holds " + (whole ? "" : "more than ") +
           size_words(body_size) + " of arguments; it takes " + what_it_takes(c) + ".";
}

std::optional<std::string> past_limit(const Command& c, const Param& p, const Json& args) {
    if (!measured(p.type) || !args.is_object()) return std::nullopt;
    auto it = args.find(p.key);
    // Absent and null arguments have no size to refuse; whether they are allowed is check_param's
    // question.
    if (it == args.end() || it->is_null()) return std::nullopt;
    const Limit l = of(p.key);
    // A string is counted without quotes, so an id of exactly 1024 bytes fits its limit; text_size
    // would count 1026.
    const std::size_t size =
        it->is_string() ? it->get_ref<const std::string&>().size() : text_size(*it, l.max);
    if (size <= l.max) return std::nullopt;
    return "The " + std::string(l.noun) + " given to " + std::string(c.name) +
           " is larger than " + size_words(l.max) + ", the most it may be.";
}

std::optional<std::string> past_headers(const Command& c, const webview::Headers& headers) {
    if (!takes_request(c)) return std::nullopt;
    // The first header found past the limit is the one named.
    for (const auto& [name, value] : headers) {
        if (value.size() <= kMaxHeader) continue;
        return "The " + name + " header given to " + std::string(c.name) + " is " +
               size_words(value.size()) + "; a header may be at most " + size_words(kMaxHeader) +
               ".";
    }
    return std::nullopt;
}

std::string size_words(std::size_t bytes) {
    if (bytes < kKiB) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    const bool mib = bytes >= kMiB;
    const double n = static_cast<double>(bytes) / static_cast<double>(mib ? kMiB : kKiB);
    char buf[32];
    // Whole multiples are written without a decimal: 65536 gives "64 KiB", while 1536 gives "1.5
    // KiB".
    if (bytes % (mib ? kMiB : kKiB) == 0)
        std::snprintf(buf, sizeof buf, "%.0f", n);
    else
        std::snprintf(buf, sizeof buf, "%.1f", n);
    return std::string(buf) + (mib ? " MiB" : " KiB");
}

std::size_t text_size(const Json& value, std::size_t cap) {
    // Walked without recursion: a value nested a million levels deep is only a few MiB of text.
    std::size_t used = 0;
    // Pointers into `value`, which must stay unchanged during the walk. The order of visits does
    // not matter to the sum. For {"a":[1,2]} it adds 2 for the braces, 4 for the key, 3 for the
    // array and 1 for each number: 11, the length of the text.
    std::vector<const Json*> left{&value};
    while (!left.empty()) {
        const Json* v = left.back();
        left.pop_back();
        used += own_size(*v);
        // Tested before the children are pushed: an array's commas are already counted, so one
        // with more elements than the cap allows is given up without listing them.
        if (used > cap) return cap + 1;
        if (v->is_object()) {
            for (const auto& [k, item] : v->items()) {
                used += k.size() + 3;  // quotes and colon
                left.push_back(&item);
            }
        } else if (v->is_array()) {
            for (const auto& item : *v) left.push_back(&item);
        }
        // Keys were added in the loop above, so they alone can pass the cap.
        if (used > cap) return cap + 1;
    }
    return used;
}

}  // namespace tavoombra::command::limits
