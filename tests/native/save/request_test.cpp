// Reading the raw save requests: bodies in their three forms, headers, the copy's name.
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "save/save.hpp"

namespace {

using namespace tavoombra;
using fixture::bytes_of;

// Builds raw requests by hand and checks three readings of them: the body as bytes, a header as
// text and the suggested file name. JSON bodies go through one helper, whose content type carries
// a charset parameter, so decoding has to work with that parameter present. The three readings
// fail differently: an unreadable body gives nullopt, a refused header an error sentence, an
// unusable name a fallback.
command::Request json_request(const std::string& json) {
    command::Request r;
    r.body = bytes_of(json);
    r.content_type = "application/json; charset=utf-8";
    return r;
}

TEST(BodyBytes, ThreeFormsOfTheSameBytes) {
    command::Request raw;
    raw.body = bytes_of("%PDF");
    raw.content_type = "application/octet-stream";
    // Object keys are indexes, so members may come in any order; "+2" counts as 2, and the object
    // reads 37, 80, 68, 70, which spells %PDF.
    for (command::Request r : {raw, json_request("[37, 80, 68, 70]"),
                               json_request("{\"1\": 80, \"0\": 37, \"3\": 70, \"+2\": 68}")}) {
        EXPECT_EQ(save::body_bytes(r), bytes_of("%PDF"));
    }
    command::Request empty;
    EXPECT_EQ(save::body_bytes(empty), tavo::Bytes{});
    command::Request none = json_request("[]");
    EXPECT_EQ(save::body_bytes(none), tavo::Bytes{});
}

TEST(BodyBytes, AnythingElseIsNothing) {
    // Elements must be written as plain integers from 0 to 255, so 1.0, 1e2 and -0 are refused
    // although their values fit. Keys must leave no gap: 0 and 2 fail for want of 1.
    for (const char* json : {"[256]",
                             "[-1]",
                             "[1.5]",
                             "[1.0]",
                             "[1e2]",
                             "[\"7\"]",
                             "[null]",
                             "[-0]",
                             "{\"0\": 1, \"2\": 3}",
                             "{\"0\": 1, \"\": 3}",
                             "{\"0\": 1, \"+\": 3}",
                             "{\"0\": 1, \"-1\": 3}",
                             "{\"0\": 300}",
                             "{\"0\": 1, \"99999999999999999999999\": 2}",
                             "\"%PDF\"",
                             "null",
                             "true",
                             "7",
                             "[1, 2",
                             "{\"0\": [1]}"}) {
        command::Request r = json_request(json);
        EXPECT_EQ(save::body_bytes(r), std::nullopt) << json;
    }
}

TEST(Header, VisibleAsciiAndTabOnly) {
    command::Request r;
    r.headers = {{"ombra-id", "0123abcd"}, {"ombra-name", "a\tb"},    {"x-empty", ""},
                 {"x-del", "a\x7f"},       {"x-high", "caf\xC3\xA9"}, {"x-nl", "a\nb"}};
    EXPECT_EQ(*save::header(r, "ombra-id"), "0123abcd");
    EXPECT_EQ(*save::header(r, "Ombra-ID"), "0123abcd");
    EXPECT_EQ(*save::header(r, "ombra-name"), "a\tb");
    EXPECT_EQ(*save::header(r, "x-empty"), "");
    // A header that is present but unreadable gives the same error as a missing one, with the name
    // as it was asked for.
    for (const char* refused : {"x-del", "x-high", "x-nl", "missing"}) {
        auto h = save::header(r, refused);
        ASSERT_FALSE(h);
        EXPECT_EQ(h.error(), std::string("the save did not say its ") + refused);
    }
}

TEST(SuggestedName, PercentDecodedWithTheFallback) {
    struct Case {
        std::optional<std::string> header;
        std::string name;
    } cases[] = {
        {std::nullopt, "Copy.pdf"},
        {"Report (copy).pdf", "Report (copy).pdf"},
        {"R%C3%A9sum%C3%A9%20(copy).pdf", "R\xC3\xA9sum\xC3\xA9 (copy).pdf"},
        {"%E6%97%A5%E6%9C%AC.pdf", "\xE6\x97\xA5\xE6\x9C\xAC.pdf"},
        {"100%.pdf", "Copy.pdf"},
        {"bad%zz.pdf", "Copy.pdf"},
        {"%FF.pdf", "Copy.pdf"},
        {"caf\xC3\xA9.pdf", "Copy.pdf"},
        {"..%2F..%2Fetc%2Fx.pdf", "Copy.pdf"},
        {"a%0Ab.pdf", "Copy.pdf"},
        {"%2E%2E", "Copy.pdf"},
        {"", ""},
    };
    for (const auto& c : cases) {
        command::Request r;
        // Without the header the name falls back to Copy.pdf, while a header that is present but
        // empty gives an empty name.
        if (c.header) r.headers["ombra-name"] = *c.header;
        EXPECT_EQ(save::suggested_name(r), c.name) << c.header.value_or("(none)");
    }
}

}  // namespace
