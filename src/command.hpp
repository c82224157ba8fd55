// The shape of a command: its name, how it runs, the values it receives in order, and its
// logic. The one command table (command_table.cpp) is a list of these; the dispatcher reads
// the parameters in order and stops at the first that cannot be obtained.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "app.hpp"
#include "tavo/result.hpp"
#include "webview/call.hpp"

namespace tavoombra::command {

using Json = nlohmann::ordered_json;

enum class Runs { sync, async, pool };

enum class Type {
    // injected
    app,
    request,
    window,
    state,
    // read from the argument object
    string,
    boolean,
    u64,
    f64,
    opt,
    json,
    list,
    record,
};

// Checks a record argument (`Prepare`, `NewIdentity`): none when it reads, else the reason.
using RecordCheck = std::optional<std::string> (*)(const Json&);

struct Param {
    Type type;
    std::string_view key;  // JSON key, or the state's injection key
    RecordCheck check = nullptr;
};

inline Param app() { return {Type::app, {}}; }
inline Param request() { return {Type::request, {}}; }
inline Param window() { return {Type::window, {}}; }
inline Param state(std::string_view key) { return {Type::state, key}; }
inline Param str(std::string_view key) { return {Type::string, key}; }
inline Param boolean(std::string_view key) { return {Type::boolean, key}; }
inline Param u64(std::string_view key) { return {Type::u64, key}; }
inline Param f64(std::string_view key) { return {Type::f64, key}; }
inline Param opt(std::string_view key) { return {Type::opt, key}; }
inline Param json(std::string_view key) { return {Type::json, key}; }
inline Param list(std::string_view key) { return {Type::list, key}; }
inline Param record(std::string_view key, RecordCheck check) { return {Type::record, key, check}; }

// The raw body and headers of a call (raw-body commands).
struct Request {
    tavo::Bytes body;
    std::string content_type;
    webview::Headers headers;  // names lower-case
    std::optional<std::string> header(std::string_view name) const;
};

// What a command answers: null, a JSON value (sent compact), or bytes.
struct Null {};
using Reply = std::variant<Null, Json, tavo::Bytes>;
using Outcome = tavo::Result<Reply>;

inline Outcome null() { return Reply{Null{}}; }
inline Outcome value(Json j) { return Reply{std::move(j)}; }
inline Outcome bytes(tavo::Bytes b) { return Reply{std::move(b)}; }

// The values a command receives, already read and checked in table order. Asking for a key
// the command's row does not list is a bug and throws std::logic_error.
class Args {
public:
    Args(App& app, Json args, Request request, webview::Window* window)
        : app_(app), args_(std::move(args)), request_(std::move(request)), window_(window) {}

    App& app() const { return app_; }
    const Request& request() const { return request_; }
    Request& request() { return request_; }
    webview::Window* window() const { return window_; }

    template <class T>
    T& state(std::string_view key) const {
        T* s = app_.state<T>(key);
        if (!s) throw std::logic_error("state not registered: " + std::string(key));
        return *s;
    }

    const std::string& str(std::string_view key) const;
    bool boolean(std::string_view key) const;
    std::uint64_t u64(std::string_view key) const;
    double f64(std::string_view key) const;
    std::optional<std::string> opt(std::string_view key) const;
    const Json& json(std::string_view key) const;  // also for list and record parameters

private:
    const Json& at(std::string_view key) const;
    App& app_;
    Json args_;
    Request request_;
    webview::Window* window_;
};

using Logic = std::function<Outcome(Args&)>;

struct Command {
    std::string_view name;
    Runs runs;
    std::vector<Param> params;
    Logic logic;
};

using Table = std::vector<Command>;

// Whether the command takes the raw body and headers of its call (save_pdf, save_copy, sign_pdf).
bool takes_request(const Command& c);

// Reads one parameter from the argument object: none when it can be obtained, else the
// reason (used by the dispatcher and its tests).
std::optional<std::string> check_param(const Param& p, const Json& args, const App& app);

}  // namespace tavoombra::command
