// What the framework layer's concerns share with their owner: the answer of one of the bridge's
// operations, and the way to send an event to the page.
#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace webview {

// What a framework operation answers: a JSON value, or a refusal with its status.
struct Reply {
    int status = 200;
    nlohmann::json value = nullptr;
    std::string error;
    static Reply refused(int status, std::string why) { return {status, nullptr, std::move(why)}; }
};

// Sends an event with its JSON payload to every listener of the page; any thread, never blocks.
using Emit = std::function<void(const std::string& event, const std::string& payload)>;

}  // namespace webview
