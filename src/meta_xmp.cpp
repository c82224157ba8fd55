// Editing a file's own XMP packet as text: one property set where it stands, the program's own
// property written once. The packet is never parsed as XML: what cannot be edited as text
// gives up, and the stamp writes a new packet instead.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "meta.hpp"
#include "tavo-container/meta.hpp"

namespace tavoombra::meta {

namespace {

using tavo_container::meta::kPdfNamespace;
using tavo_container::meta::kTavoNamespace;
using tavo_container::meta::kXmpNamespace;

constexpr std::string_view kDescription = "<rdf:Description";
constexpr std::string_view kDescriptionEnd = "</rdf:Description>";
constexpr std::string_view kSavedBy = "<tavo:lastSavedBy";
constexpr std::string_view kSavedByEnd = "</tavo:lastSavedBy>";

bool blank(std::string_view s) {
    for (char c : s) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return false;
    }
    return true;
}

std::size_t count(std::string_view s, std::string_view needle) {
    std::size_t n = 0;
    for (auto at = s.find(needle); at != std::string_view::npos; at = s.find(needle, at + 1)) ++n;
    return n;
}

bool xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string attribute_escape(std::string_view value) {
    std::string out;
    for (char c : esc(value)) {
        if (c == '"') {
            out += "&quot;";
        } else if (c == '\'') {
            out += "&apos;";
        } else {
            out += c;
        }
    }
    return out;
}

std::size_t skip_space(std::string_view s, std::size_t at) {
    while (at < s.size() && xml_space(s[at])) ++at;
    return at;
}

// Whether `at` lies inside a start tag (where attributes stand), not in an element's text.
bool in_start_tag(std::string_view s, std::size_t at) {
    std::size_t open = s.find_last_of("<>", at);
    return open != std::string_view::npos && s[open] == '<' && open + 1 < s.size() &&
           s[open + 1] != '/' && s[open + 1] != '!' && s[open + 1] != '?';
}

// The prefixes the packet binds to a namespace (xmlns:p="ns" or with single quotes).
std::vector<std::string> bound_prefixes(std::string_view s, std::string_view ns) {
    constexpr std::string_view kXmlns = "xmlns:";
    std::vector<std::string> out;
    for (std::size_t at = s.find(kXmlns); at != std::string_view::npos;
         at = s.find(kXmlns, at + 1)) {
        if (at == 0 || !xml_space(s[at - 1]) || !in_start_tag(s, at)) continue;
        std::size_t name = at + kXmlns.size();
        std::size_t i = name;
        while (i < s.size() && s[i] != '=' && !xml_space(s[i])) ++i;
        std::string_view prefix = s.substr(name, i - name);
        i = skip_space(s, i);
        if (i >= s.size() || s[i] != '=') continue;
        i = skip_space(s, i + 1);
        if (i >= s.size() || (s[i] != '"' && s[i] != '\'')) continue;
        std::size_t close = s.find(s[i], i + 1);
        if (close == std::string_view::npos) continue;
        if (!prefix.empty() && s.substr(i + 1, close - i - 1) == ns) out.emplace_back(prefix);
    }
    return out;
}

// The names a property goes by in the packet: the name as given, and its local part under
// every other prefix the packet binds to the property's namespace (xap: for xmp:, say).
std::vector<std::string> spellings(std::string_view s, std::string_view name, std::string_view ns) {
    std::size_t colon = name.find(':');
    std::string_view prefix = name.substr(0, colon);
    std::string_view local = colon == std::string_view::npos ? name : name.substr(colon + 1);
    std::vector<std::string> out{std::string(name)};
    for (const auto& p : bound_prefixes(s, ns)) {
        if (p == prefix) continue;
        std::string other = p + ":" + std::string(local);
        if (std::find(out.begin(), out.end(), other) == out.end()) out.push_back(other);
    }
    return out;
}

// One place where a property stands: an element, whose content is its value, or an attribute,
// whose quoted text is. `begin`/`end` span all of it (an attribute with the blank before it).
struct Occurrence {
    std::size_t begin = 0, end = 0;
    std::size_t value = 0, value_end = 0;
    bool attribute = false;
    bool empty_element = false;  // <name/>: the value goes in place of "/>"
    std::string name;
};

// Every occurrence of the property under one name, or nothing when one of them is not closed.
std::optional<std::vector<Occurrence>> occurrences(std::string_view s, const std::string& name) {
    std::vector<Occurrence> out;
    const std::string open = "<" + name;
    const std::string close = "</" + name;
    for (std::size_t at = s.find(open); at != std::string_view::npos; at = s.find(open, at + 1)) {
        std::size_t after = at + open.size();
        if (after >= s.size()) return std::nullopt;
        if (s[after] != '>' && s[after] != '/' && !xml_space(s[after])) continue;  // a longer name
        std::size_t gt = s.find('>', after);
        if (gt == std::string_view::npos) return std::nullopt;
        Occurrence o{at, gt + 1, gt + 1, gt + 1, false, s[gt - 1] == '/', name};
        if (!o.empty_element) {
            std::size_t end = s.find(close, o.value);
            while (end != std::string_view::npos) {
                std::size_t i = skip_space(s, end + close.size());
                if (i < s.size() && s[i] == '>') {
                    o.value_end = end;
                    o.end = i + 1;
                    break;
                }
                end = s.find(close, end + 1);
            }
            if (end == std::string_view::npos) return std::nullopt;
        }
        out.push_back(std::move(o));
    }
    for (std::size_t at = s.find(name); at != std::string_view::npos; at = s.find(name, at + 1)) {
        if (at == 0 || !xml_space(s[at - 1]) || !in_start_tag(s, at)) continue;
        std::size_t i = skip_space(s, at + name.size());
        if (i >= s.size() || s[i] != '=') continue;
        i = skip_space(s, i + 1);
        if (i >= s.size() || (s[i] != '"' && s[i] != '\'')) continue;
        std::size_t quote = s.find(s[i], i + 1);
        if (quote == std::string_view::npos) return std::nullopt;
        out.push_back(Occurrence{at - 1, quote + 1, i + 1, quote, true, false, name});
    }
    return out;
}

}  // namespace

std::string esc(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '&') {
            out += "&amp;";
        } else if (c == '<') {
            out += "&lt;";
        } else if (c == '>') {
            out += "&gt;";
        } else {
            out += c;
        }
    }
    return out;
}

std::optional<std::string> set_prop(std::string_view packet, std::string_view name,
                                    std::string_view ns, std::string_view value) {
    std::vector<Occurrence> found;
    for (const auto& spelling : spellings(packet, name, ns)) {
        auto more = occurrences(packet, spelling);
        if (!more) return std::nullopt;
        found.insert(found.end(), more->begin(), more->end());
    }
    std::sort(found.begin(), found.end(),
              [](const Occurrence& a, const Occurrence& b) { return a.begin < b.begin; });
    // What lies inside another occurrence (a name in an element's text) is not one of its own.
    std::vector<Occurrence> kept;
    for (auto& o : found)
        if (kept.empty() || o.begin >= kept.back().end) kept.push_back(std::move(o));

    std::string s(packet);
    if (kept.empty()) {
        std::size_t end = s.find(kDescriptionEnd);
        if (end == std::string::npos) return std::nullopt;
        std::string prefix(name.substr(0, name.find(':')));
        std::string element = "<" + std::string(name) + " xmlns:" + prefix + "=\"" +
                              std::string(ns) + "\">" + esc(value) + "</" + std::string(name) + ">";
        return s.insert(end, element);
    }
    // The first occurrence takes the value; any later one (an earlier writer's second copy)
    // goes, so the packet says it once. Edits run from the end to keep the offsets good.
    for (std::size_t k = kept.size(); k-- > 1;) s.erase(kept[k].begin, kept[k].end - kept[k].begin);
    const Occurrence& first = kept.front();
    if (first.attribute) {
        s.replace(first.value, first.value_end - first.value, attribute_escape(value));
    } else if (first.empty_element) {
        s.replace(first.end - 2, 2, ">" + esc(value) + "</" + first.name + ">");
    } else {
        s.replace(first.value, first.value_end - first.value, esc(value));
    }
    return s;
}

std::optional<std::string> edit_in_place(std::string_view packet, const Identity& who,
                                         std::string_view time) {
    if (packet.find(kDescription) == std::string_view::npos ||
        packet.find(kDescriptionEnd) == std::string_view::npos) {
        return std::nullopt;
    }
    auto s = set_prop(packet, "pdf:Producer", kPdfNamespace, who.producer);
    if (s) s = set_prop(*s, "xmp:ModifyDate", kXmpNamespace, time);
    if (s) s = set_prop(*s, "xmp:MetadataDate", kXmpNamespace, time);
    if (!s) return std::nullopt;
    for (std::size_t at = s->find(kSavedBy); at != std::string::npos; at = s->find(kSavedBy)) {
        std::size_t end = s->find(kSavedByEnd, at);
        if (end == std::string::npos) return std::nullopt;
        s->erase(at, end + kSavedByEnd.size() - at);
    }
    // An edit that took a description's opening or closing with it (an occurrence that spans
    // one, in a packet written oddly) would leave the packet broken: a new one is written then.
    if (count(*s, kDescription) != count(packet, kDescription) ||
        count(*s, kDescriptionEnd) != count(packet, kDescriptionEnd)) {
        return std::nullopt;
    }
    if (who.saver && !blank(*who.saver)) {
        std::string element = std::string(kSavedBy) + " xmlns:tavo=\"" +
                              std::string(kTavoNamespace) + "\">" + esc(*who.saver) +
                              std::string(kSavedByEnd);
        s->insert(s->find(kDescriptionEnd), element);
    }
    return s;
}

}  // namespace tavoombra::meta
