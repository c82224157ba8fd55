/*
 * Carries a page's call from its name to an answer on its responder. The call operator finds the
 * command, checks the headers and body size, and then runs the serving step at once or queues it
 * on the workers or the blocking pool. Serving parses the body, checks the parameters, runs the
 * command's logic and sends its outcome. Queued calls refer to this dispatcher and to an entry of
 * its table, so both must outlive them and the table must not change.
 */
#include "dispatch.hpp"

#include <cstdint>
#include <exception>
#include <utility>

#include "command_limits.hpp"

namespace tavoombra::dispatch {

using command::Json;
namespace limits = command::limits;

std::string invalid_args(std::string_view command, std::string_view key, const std::string& reason) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
           "`: " + reason;
}

std::string compact(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Dispatcher::Dispatcher(App& app, command::Table table, webview::Runtime& runtime)
    : app_(app), table_(std::move(table)), runtime_(runtime) {
    // emplace leaves an existing key alone, so of two commands with the same name the earlier one
    // in the table is served.
    for (std::size_t i = 0; i < table_.size(); ++i) index_.emplace(std::string(table_[i].name), i);
}

namespace {

// What is refused before anything is parsed: a header, or a body longer than the command's
// arguments may be. Reads a channel call's body, unless it is that long.
std::optional<std::string> take_body(const command::Command& c, webview::Call& call) {
    if (auto over = limits::past_headers(c, call.headers)) return over;
    const std::size_t most = limits::body_limit(c).value_or(SIZE_MAX);
    if (call.read_body) {
        // The exchange empties call.read_body, so the reader runs once and is not carried along
        // into a queued call.
        auto body = std::exchange(call.read_body, {})(most);
        if (!body) return limits::past_body(c, most, false);
        call.body = std::move(*body);
    }
    return limits::past_body(c, call.body.size());
}

}  // namespace

bool Dispatcher::operator()(webview::Call call) {
    auto it = index_.find(call.name);
    // The responder is left untouched here, because the caller answers for an unknown name.
    if (it == index_.end()) return false;
    const command::Command& c = table_[it->second];
    if (auto refused = take_body(c, call)) {
        call.responder->reject(*refused);
        return true;
    }
    switch (c.runs) {
        case command::Runs::sync: serve(c, call); break;
        case command::Runs::async:
            // The call is moved into the task, since the caller's copy is gone by the time it
            // runs; mutable lets serve move the body out of it.
            runtime_.workers().spawn([this, &c, call = std::move(call)]() mutable { serve(c, call); });
            break;
        case command::Runs::pool:
            runtime_.blocking().spawn([this, &c, call = std::move(call)]() mutable { serve(c, call); });
            break;
    }
    return true;
}

namespace {

void answer(webview::Responder& r, command::Outcome outcome) {
    if (!outcome) return r.reject(outcome.error());
    std::visit(
        [&](auto&& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, command::Null>) r.json("null");
            else if constexpr (std::is_same_v<T, Json>) r.json(compact(v));
            else r.bytes(std::move(v));
        },
        outcome.value());
}

}  // namespace

void Dispatcher::serve(const command::Command& c, webview::Call& call) {
    auto responder = call.responder;
    Json args = Json::object();
    command::Request request;
    if (command::takes_request(c)) {
        // Such a command gets its body as raw bytes, never parsed as JSON, and args stays an empty
        // object.
        request.body = std::move(call.body);
        request.content_type = call.content_type;
        request.headers = call.headers;
    } else if (!call.body.empty()) {
        // Parsing with exceptions off gives a discarded value for bad JSON, which matters because
        // this runs outside the try below. An empty body is not an error: args stays {}.
        args = Json::parse(call.body.begin(), call.body.end(), nullptr, false);
        if (args.is_discarded()) {
            responder->reject("invalid args for command `" + std::string(c.name) +
                              "`: the arguments are not JSON");
            return;
        }
    }
    for (const auto& p : c.params) {
        if (auto why = command::check_param(p, args, app_)) {
            responder->reject(invalid_args(c.name, p.key, *why));
            return;
        }
        // The limit is looked at only after check_param has accepted the same parameter, and the
        // first failure ends the call.
        if (auto over = limits::past_limit(c, p, args)) return responder->reject(*over);
    }
    // A standard exception thrown by the logic becomes a rejection, so the page still gets an
    // answer and the thread running the call goes on.
    try {
        command::Args a(app_, std::move(args), std::move(request), call.window);
        answer(*responder, c.logic(a));
    } catch (const std::exception& e) {
        responder->reject(std::string("internal error in ") + std::string(c.name) + ": " + e.what());
    }
}

}  // namespace tavoombra::dispatch
