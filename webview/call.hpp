// One command call from the page, as the channel delivers it, and its one-shot answer.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "tavo/result.hpp"

namespace webview {

class Window;

// Header names are stored lower-case; values as sent.
using Headers = std::map<std::string, std::string>;

// Answers one call exactly once. Safe to use from any thread: the answer is handed to the
// main loop. A responder dropped without an answer rejects the call, so no call is left
// waiting on any path.
class Responder {
public:
    virtual ~Responder() = default;
    virtual void json(std::string compact_json) = 0;
    virtual void bytes(tavo::Bytes data) = 0;
    virtual void reject(std::string text) = 0;
};

struct Call {
    std::string name;
    // A call from the channel comes with its body unread: the invoke handler reads it with
    // read_body, on the main thread and before it returns, or leaves it unread. A call made
    // with its body in `body` has no read_body.
    tavo::Bytes body;
    // The body, unless it is longer than `most` bytes: none then, and none of it kept.
    std::function<std::optional<tavo::Bytes>(std::size_t most)> read_body;
    std::string content_type;
    Headers headers;
    Window* window = nullptr;  // the calling window (the main one)
    std::shared_ptr<Responder> responder;

    std::optional<std::string> header(const std::string& lower_name) const {
        auto it = headers.find(lower_name);
        if (it == headers.end()) return std::nullopt;
        return it->second;
    }
};

}  // namespace webview
