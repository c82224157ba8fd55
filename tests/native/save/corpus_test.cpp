// The inputs the fuzzers of the XMP edit and of the last cross-reference section kept or found:
// each must give an answer, never a crash.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <qpdf/QPDF.hh>

#include "append/append.hpp"
#include "meta.hpp"
#include "save/save.hpp"
#include "tavo-container/meta.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tavoombra;

// A missing folder gives an empty list instead of the exception directory_iterator would throw;
// each test then fails on its own check that the list is not empty. The order is whatever the file
// system yields.
std::vector<tavo::Bytes> inputs(const char* folder) {
    std::vector<tavo::Bytes> out;
    const fs::path corpus = fs::path(TAVO_SOURCE_DIR) / "tests/fuzz/corpus" / folder;
    if (!fs::exists(corpus)) return out;
    for (const auto& e : fs::directory_iterator(corpus)) {
        std::ifstream in(e.path(), std::ios::binary);
        out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return out;
}

TEST(FuzzCorpus, XmpPacketsReplay) {
    const auto all = inputs("xmp");
    EXPECT_FALSE(all.empty());
    std::size_t edited = 0;
    for (const auto& b : all) {
        const std::string_view packet(reinterpret_cast<const char*>(b.data()), b.size());
        auto out = meta::edit_in_place(packet, {"Ombra 1.0", "Ann"}, "2026-03-07T09:05:00Z");
        // A packet that cannot be edited is an acceptable answer for a fuzzed input, so it is
        // passed over; the counter keeps the test from passing when every packet is refused.
        if (!out) continue;
        ++edited;
        EXPECT_NE(out->find("<tavo:lastSavedBy xmlns:tavo=\"" +
                            std::string(tavo_container::meta::kTavoNamespace) + "\">Ann<"),
                  std::string::npos);
    }
    EXPECT_GT(edited, 0u) << "the real packets are edited in place";
}

TEST(FuzzCorpus, LastCrossReferenceSectionsReplay) {
    const auto all = inputs("last_xref");
    EXPECT_FALSE(all.empty());
    for (const auto& b : all) {
        auto last = append::last_xref(b);
        if (last) EXPECT_LT(last->offset, b.size());
        // Loading and starting an update may each refuse the bytes. Where both succeed, one small
        // object is added and the joined file is read again, so that the section just written must
        // be the one found last.
        if (auto doc = append::load(b)) {
            if (auto u = append::Update::start(b, **doc)) {
                u->add(append::Object::literal("replayed"));
                auto w = u->write();
                ASSERT_TRUE(w);
                auto again = append::last_xref(w->joined(b));
                ASSERT_TRUE(again);
                EXPECT_TRUE(again->found);
                EXPECT_EQ(again->offset, w->xref - w->shift);
            }
        }
        (void)save::read_pdf(b, {}, "", b.size() / 2);
    }
}

}  // namespace
