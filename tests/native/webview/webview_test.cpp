/*
 * Checks three separate parts of the webview layer without opening a view: which calls are let
 * through to the native side, how a request becomes a resource path and a MIME type, and how many
 * jobs a pool runs at once. The first two compare tables of inputs with wanted results and share
 * no state. The pool test runs real threads, which count themselves under a mutex while the test
 * waits for the last one.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "webview/application.hpp"
#include "webview/assets.hpp"
#include "webview/runtime.hpp"

namespace {

// A source holds the main-view flag, the origin, the page address and the key, in that order. A
// null origin or address does not refuse the call, but one that is given must match; a null key
// refuses it.
TEST(Channel, OnlyTheMainViewWithTheRunKeyAndNoOtherOrigin) {
    const std::string origin = "ombra://localhost", key = "k1";
    struct Case {
        webview::CallSource from;
        bool allowed;
    } cases[] = {
        {{true, nullptr, "ombra://localhost/index.html", "k1"}, true},
        {{true, "ombra://localhost", nullptr, "k1"}, true},
        {{true, nullptr, nullptr, "k1"}, true},
        {{false, nullptr, nullptr, "k1"}, false},                          // another view
        {{true, nullptr, nullptr, nullptr}, false},                        // no key: not the bridge
        {{true, nullptr, nullptr, "k2"}, false},                           // wrong key
        {{true, "null", nullptr, "k1"}, false},                            // opaque origin
        {{true, "https://example.org", nullptr, "k1"}, false},
        {{true, nullptr, "https://example.org/ombra://localhost/", "k1"}, false},
        {{true, nullptr, "ombra://localhostevil/x", "k1"}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(webview::call_allowed(c.from, origin, key), c.allowed);
    // An empty run key admits nobody, even a caller whose key is equal to it.
    EXPECT_FALSE(webview::call_allowed({true, nullptr, nullptr, ""}, origin, ""));
}

// The query is cut off and percent escapes are decoded before the segments are judged:
// "/a/%2e%2e/b" becomes "/a/../b" and is refused. Empty segments, a zero byte and broken escapes
// are refused too.
TEST(Assets, RequestPathsStayInsideTheMap) {
    const char* prefix = "/p";
    struct Case {
        const char* request;
        const char* resource;  // null: refused
    } cases[] = {
        {"/", "/p/index.html"},
        {"/index.html", "/p/index.html"},
        {"/vendor/pdfjs/pdf.mjs?v=1", "/p/vendor/pdfjs/pdf.mjs"},
        {"/fonts/STIX%20Two.woff2", "/p/fonts/STIX Two.woff2"},
        {"/../etc/passwd", nullptr},
        {"/a/%2e%2e/b", nullptr},
        {"/a//b", nullptr},
        {"/a/./b", nullptr},
        {"/a%00b", nullptr},
        {"/a%zz", nullptr},
        {"/a%2", nullptr},
    };
    for (const auto& c : cases) {
        auto got = webview::resource_path(c.request, prefix, "index.html");
        if (c.resource) {
            // ASSERT, because the next line reads the value.
            ASSERT_TRUE(got.has_value()) << c.request;
            EXPECT_EQ(*got, c.resource);
        } else {
            EXPECT_FALSE(got.has_value()) << c.request;
        }
    }
}

TEST(Assets, ExplicitMimeTable) {
    EXPECT_EQ(webview::mime_type("/x/pdf.worker.mjs"), "text/javascript; charset=utf-8");
    EXPECT_EQ(webview::mime_type("/x/openjpeg.wasm"), "application/wasm");
    EXPECT_EQ(webview::mime_type("/x/cmaps/UniJIS-UTF16-H.bcmap"), "application/octet-stream");
    // The extension matches whatever its case.
    EXPECT_EQ(webview::mime_type("/x/font.WOFF2"), "font/woff2");
    EXPECT_EQ(webview::mime_type("/x/index.html"), "text/html; charset=utf-8");
    // The dot belongs to the folder, so the file has no extension and gets the general binary
    // type.
    EXPECT_EQ(webview::mime_type("/x.d/noext"), "application/octet-stream");
}

TEST(Runtime, PoolRunsJobsAtOnceUpToItsBound) {
    webview::Pool pool("test-pool", 4);
    std::mutex m;
    std::condition_variable cv;
    int running = 0, peak = 0, done = 0;
    for (int i = 0; i < 8; ++i) {
        pool.spawn([&] {
            {
                std::lock_guard l(m);
                // The job counts itself before the peak is taken, so a job running alone gives 1.
                peak = std::max(peak, ++running);
            }
            // Slept without the lock; holding it would let just one job be counted at a time and
            // the peak would stay at 1.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::lock_guard l(m);
            --running;
            ++done;
            cv.notify_all();
        });
    }
    std::unique_lock l(m);
    ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(30), [&] { return done == 8; }));
    // Two is enough to show overlap; asking for all four would depend on how fast the threads
    // start.
    EXPECT_GE(peak, 2);
    EXPECT_LE(peak, 4);
}

}  // namespace
