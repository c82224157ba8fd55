// Reveal against a fake file manager on a private session bus: the test runs itself again
// under dbus-run-session, and that run serves org.freedesktop.FileManager1 on a thread while
// the real gdbus program calls it.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "scoped_env.hpp"
#include "tavo-platform/child.hpp"
#include "tavo-platform/platform.hpp"
#include "tavo-platform/reveal.hpp"
#include "temp_dir.hpp"

namespace {

// Tells the two runs of the test apart: the outer run sets it before starting the inner one.
constexpr const char* kInside = "TAVO_TEST_INSIDE_SESSION";

constexpr const char* kInterface = R"(
<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems">
      <arg type="as" name="uris" direction="in"/>
      <arg type="s" name="startup_id" direction="in"/>
    </method>
  </interface>
</node>)";

class FakeFileManager {
public:
    // The constructor returns only after the thread has either taken the bus name or given up. The
    // state does not change after that, so serving() can read it without the lock.
    FakeFileManager() : thread_([this] { serve(); }) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return state_ != State::starting; });
    }
    ~FakeFileManager() {
        // The loop exists only if serving began; after a failure the thread ends by itself and
        // only needs joining. The quit request goes through the context and so runs on the serving
        // thread. Even if it arrives before g_main_loop_run, it waits in the context and is not
        // lost.
        if (loop_) {
            g_main_context_invoke(
                context_,
                [](gpointer loop) -> gboolean {
                    g_main_loop_quit(static_cast<GMainLoop*>(loop));
                    return G_SOURCE_REMOVE;
                },
                loop_);
        }
        thread_.join();
    }
    bool serving() const { return state_ == State::serving; }
    std::vector<std::string> calls() {
        // The list is copied under the lock because on_call appends to it from the serving thread.
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    enum class State { starting, serving, failed };

    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* method, GVariant* params, GDBusMethodInvocation* invocation,
                        gpointer self_ptr) {
        auto* self = static_cast<FakeFileManager*>(self_ptr);
        if (std::string(method) == "ShowItems") {
            GVariantIter* uris = nullptr;
            const gchar* startup = nullptr;
            // The iterator is owned here and freed below, while the strings are borrowed from
            // params. They are copied into calls_ before the parameters can go away.
            g_variant_get(params, "(as&s)", &uris, &startup);
            std::lock_guard lock(self->mutex_);
            const gchar* uri = nullptr;
            while (g_variant_iter_next(uris, "&s", &uri)) self->calls_.push_back(uri);
            // The startup id goes last with a prefix, so one list records both arguments.
            self->calls_.push_back(std::string("startup=") + startup);
            g_variant_iter_free(uris);
        }
        // A null value sends an empty reply, without which the calling program would wait until
        // its timeout.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    void finish_start(State s) {
        {
            // The state changes under the mutex, so the constructor cannot miss it between testing
            // the condition and going to sleep.
            std::lock_guard lock(mutex_);
            state_ = s;
        }
        changed_.notify_all();
    }

    void serve() {
        context_ = g_main_context_new();
        // GDBus delivers method calls to the context that is the thread's default at registration.
        // Pushing the private one first brings them to this thread's loop.
        g_main_context_push_thread_default(context_);
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        // Each step runs only if the one before it succeeded, so error is set once at most.
        GDBusNodeInfo* node = bus ? g_dbus_node_info_new_for_xml(kInterface, &error) : nullptr;
        static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
        guint id = node ? g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1",
                                                            node->interfaces[0], &vtable, this,
                                                            nullptr, &error)
                        : 0;
        // The name is requested after the object is registered, so a client that finds the name
        // also finds ShowItems.
        GVariant* owned =
            id ? g_dbus_connection_call_sync(
                     bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                     "RequestName", g_variant_new("(su)", "org.freedesktop.FileManager1", 4u),
                     G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error)
               : nullptr;
        if (error) g_error_free(error);
        if (owned) {
            // The loop must be stored before finish_start(), because the destructor may look for
            // it as soon as the constructor returns.
            loop_ = g_main_loop_new(context_, FALSE);
            finish_start(State::serving);
            g_main_loop_run(loop_);
            g_main_loop_unref(loop_);
            g_variant_unref(owned);
        } else {
            finish_start(State::failed);
        }
        if (id) g_dbus_connection_unregister_object(bus, id);
        if (node) g_dbus_node_info_unref(node);
        if (bus) g_object_unref(bus);
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    State state_ = State::starting;
    std::vector<std::string> calls_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    // Declared last because the thread starts during construction and uses the members above,
    // which must already be initialised.
    std::thread thread_;
};

TEST(RevealSession, FakeFileManagerGetsShowItems) {
    // The outer run only starts the same program on a private bus, limited to this test, and
    // judges its output. The inner run does the real work below.
    if (!std::getenv(kInside)) {
        auto exe = tavo_platform::running_executable();
        ASSERT_TRUE(exe);
        ScopedEnv env;
        env.set(kInside, "1");
        auto inner = tavo_platform::child::run(
            "dbus-run-session",
            {"--", exe->string(), "--gtest_filter=RevealSession.FakeFileManagerGetsShowItems"},
            true);
        ASSERT_TRUE(inner.ok()) << "dbus-run-session: " << inner.error();
        EXPECT_TRUE(inner->success) << inner->out;
        // Success alone is not enough: GoogleTest also exits with 0 when the filter matches no
        // test.
        EXPECT_NE(inner->out.find("[  PASSED  ] 1 test"), std::string::npos) << inner->out;
        return;
    }
    FakeFileManager manager;
    ASSERT_TRUE(manager.serving());
    TempDir dir;
    // The blank and the accented letters force percent-encoding in the URI: %20 for the blank and
    // %C3%A9 for each two-byte letter.
    auto file = dir.write("Reports 2024/r\xc3\xa9sum\xc3\xa9.pdf", "%PDF");
    ScopedEnv env;
    // A directory that does not exist comes first, so the search for programs has to move on past
    // it.
    env.set("PATH", std::string("/nonexistent-first:") + std::getenv("PATH"));
    auto shown = tavo_platform::reveal::reveal(file);
    ASSERT_TRUE(shown.ok()) << shown.error();
    EXPECT_EQ(manager.calls(),
              (std::vector<std::string>{tavo_platform::reveal::file_uri(file), "startup="}));
    // The expected text is spelled out here because the comparison above uses file_uri() itself
    // and would not notice a mistake in its encoding.
    EXPECT_NE(manager.calls()[0].find("Reports%202024/r%C3%A9sum%C3%A9.pdf"), std::string::npos);
}

}  // namespace
