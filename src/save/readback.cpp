// Reading a file back before it is put in place: the bytes about to be written must open in
// other readers as well as the file they replace does, with the same pages.
#ifndef POINTERHOLDER_TRANSITION
#define POINTERHOLDER_TRANSITION 4  // qpdf's newer smart-pointer API only
#endif
#include <exception>
#include <iostream>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFXRefEntry.hh>
#include <set>
#include <vector>

#include "append/append.hpp"
#include "save/save.hpp"

namespace tavoombra::save {

namespace {

std::string one_line(std::string text) {
    for (char& c : text) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    return text;
}

// The pages of the tree under the catalog's /Pages, counted as viewers count them: a node with
// /Kids is a branch, any other dictionary a page. A node met twice (a loop, a page listed
// again) counts once, so a hostile tree ends.
tavo::Result<std::uint64_t> count_pages(QPDF& doc) {
    QPDFObjectHandle root = doc.getRoot();
    if (!root.isDictionary()) return tavo::fail("the file has no document catalog");
    std::vector<std::pair<QPDFObjectHandle, int>> todo{{root.getKey("/Pages"), 0}};
    std::set<QPDFObjGen> seen;
    std::uint64_t pages = 0;
    std::uint64_t nodes = 0;
    while (!todo.empty()) {
        auto [node, depth] = todo.back();
        todo.pop_back();
        if (++nodes > kMaxPageNodes) return tavo::fail("the page tree is larger than any file's");
        if (node.isIndirect() && !seen.insert(node.getObjGen()).second) continue;
        if (!node.isDictionary()) continue;
        QPDFObjectHandle kids = node.getKey("/Kids");
        if (!kids.isArray()) {
            ++pages;
            continue;
        }
        if (depth >= append::kMaxDepth) continue;
        for (int i = kids.getArrayNItems(); i-- > 0;) todo.emplace_back(kids.getArrayItem(i), depth + 1);
    }
    return pages;
}

// Every object whose definition stands at or after `from` (what an update added), resolved;
// streams with their data, so a wrong length or a lost "endstream" shows.
void read_fresh(QPDF& doc, std::uint64_t from) {
    std::set<int> fresh_streams;
    std::vector<QPDFObjGen> fresh;
    const auto table = doc.getXRefTable();
    for (const auto& [og, entry] : table) {
        if (entry.getType() == 1 && static_cast<std::uint64_t>(entry.getOffset()) >= from) {
            fresh.push_back(og);
            fresh_streams.insert(og.getObj());
        }
    }
    for (const auto& [og, entry] : table) {
        if (entry.getType() == 2 && fresh_streams.count(entry.getObjStreamNumber()))
            fresh.push_back(og);
    }
    for (const auto& og : fresh) {
        QPDFObjectHandle o = doc.getObjectByObjGen(og);
        if (o.isStream()) o.getRawStreamData();
    }
}

Reading read_as(std::span<const std::uint8_t> head, std::span<const std::uint8_t> tail,
                const append::Reading& how, std::uint64_t fresh_from) {
    Reading out;
    auto doc = append::load_joined(head, tail, how);
    if (!doc) {
        out.why = doc.error();
        return out;
    }
    try {
        // The header may stand up to its search's reach into the file, and the offsets count
        // from there: what lies that far before the update's first byte is read too.
        const std::uint64_t from =
            fresh_from > append::kHeaderSearch ? fresh_from - append::kHeaderSearch : 0;
        if (fresh_from < head.size() + tail.size()) read_fresh(**doc, from);
        auto pages = count_pages(**doc);
        if (!pages) {
            out.why = pages.error();
            return out;
        }
        out.pages = *pages;
    } catch (const std::exception& e) {
        out.why = e.what();
        return out;
    }
    out.how = how.rebuild ? Legibility::rebuilt : Legibility::clean;
    return out;
}

std::string pages_text(std::uint64_t n) {
    return std::to_string(n) + (n == 1 ? " page" : " pages");
}

}  // namespace

Reading read_pdf(std::span<const std::uint8_t> head, std::span<const std::uint8_t> tail,
                 std::string_view password, std::uint64_t fresh_from) {
    append::Reading how{false, std::string(password)};
    Reading clean = read_as(head, tail, how, fresh_from);
    if (clean.how == Legibility::clean) return clean;
    how.rebuild = true;
    Reading rebuilt = read_as(head, tail, how, fresh_from);
    if (rebuilt.how == Legibility::unread) rebuilt.why = clean.why;
    return rebuilt;
}

tavo::Status read_back(const Pieces& written, std::span<const std::uint8_t> original,
                                    std::string_view password) {
    const std::span<const std::uint8_t> head = written.empty() ? std::span<const std::uint8_t>()
                                                               : written.front();
    const std::span<const std::uint8_t> tail =
        written.size() > 1 ? written[1] : std::span<const std::uint8_t>();
    const Reading before = read_pdf(original, {}, password, original.size());
    const Reading after = read_pdf(head, tail, password, original.size());
    std::string problem;
    if (after.how == Legibility::unread) {
        problem = "other PDF readers could not open it";
    } else if (before.how == Legibility::clean && after.how != Legibility::clean) {
        problem = "other PDF readers would find its cross-reference table damaged";
    } else if (before.how != Legibility::unread && after.pages != before.pages) {
        problem = "it would have " + pages_text(after.pages) + " where the original has " +
                  pages_text(before.pages);
    } else if (before.how == Legibility::unread && after.pages == 0) {
        problem = "other PDF readers would find no page in it";
    }
    if (problem.empty()) return {};
    std::cerr << "ombra: a written PDF did not read back ("
              << one_line(after.why.empty() ? problem : after.why) << ")\n"
              << std::flush;
    return tavo::fail(problem);
}

std::string unsafe_after_reading(std::string_view problem) {
    return "unsafe:Ombra read the saved file back before putting it in place, and " +
           std::string(problem) + ", so the original was not saved over. Save a copy instead.";
}

std::string copy_after_reading(std::string_view problem) {
    return "Ombra read the copy back before writing it, and " + std::string(problem) +
           ", so the copy was not saved.";
}

}  // namespace tavoombra::save
