// The command dispatcher: exact, case-sensitive names; synchronous commands on the main thread,
// asynchronous ones on the run time's workers, pool commands on the blocking pool; arguments
// read in table order, the first failure named; each argument within its limit
// (command_limits.hpp), a channel call's body read only as far as its command takes; exactly
// one answer per call.
#pragma once

#include <string>
#include <unordered_map>

#include "command.hpp"
#include "webview/call.hpp"
#include "webview/runtime.hpp"

namespace tavoombra::dispatch {

class Dispatcher {
public:
    Dispatcher(App& app, command::Table table, webview::Runtime& runtime);

    // The invoke handler: false for a name that is not in the table (the framework rejects it).
    // Reads the call's body on the calling thread, or refuses the call without reading it.
    bool operator()(webview::Call call);

    const command::Table& table() const { return table_; }

private:
    void serve(const command::Command& c, webview::Call& call);
    App& app_;
    command::Table table_;
    std::unordered_map<std::string, std::size_t> index_;
    webview::Runtime& runtime_;
};

// The rejection text for a parameter that cannot be obtained.
std::string invalid_args(std::string_view command, std::string_view key, const std::string& reason);

// Compact JSON as the page receives it (invalid UTF-8 replaced, never thrown).
std::string compact(const command::Json& value);

}  // namespace tavoombra::dispatch
