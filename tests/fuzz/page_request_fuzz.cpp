// libFuzzer target over what the page sends with a command: the dispatcher's reading of a call
// (its body and headers against the command's limits, its arguments in table order), the save
// commands' reading of a raw request (the body as bytes or as a JSON list of bytes, the headers,
// the suggested name, the password) and the signing request's reading. Every call gets exactly
// one answer; a command's logic runs only with arguments of its types within their limits, which
// it can all read; what the raw request gives keeps to its rules; the signing request reads as
// one or as a reason. The table is this file's: one command for each kind of parameter, with the
// keys of the program's own commands.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "command_limits.hpp"
#include "dispatch.hpp"
#include "save/save.hpp"
#include "scratch.hpp"
#include "signing/pades.hpp"
#include "tavo/utf8.hpp"

namespace {

using namespace tavoombra;
using command::Json;
namespace limits = command::limits;

class Answer final : public webview::Responder {
public:
    void json(std::string) override { ++count; }
    void bytes(tavo::Bytes) override { ++count; }
    void reject(std::string text) override {
        ++count;
        // A parameter that passed its check and its limit reads.
        if (text.rfind("internal error", 0) == 0) std::abort();
    }
    int count = 0;
};

// Whether the call's content type says JSON.
bool sent_json = false;

void within(std::string_view key, const std::string& text) {
    if (text.size() > limits::of(key).max) std::abort();
}

command::Outcome strings(command::Args& a) {
    within("id", a.str("id"));
    if (auto name = a.opt("name")) within("name", *name);
    return command::null();
}

command::Outcome numbers(command::Args& a) {
    (void)a.u64("page");
    (void)a.f64("scale");
    (void)a.boolean("open");
    return command::null();
}

command::Outcome values(command::Args& a) {
    if (limits::text_size(a.json("value"), limits::of("value").max) > limits::of("value").max) std::abort();
    if (!a.json("appearances").is_array() || !a.json("identity").is_object()) std::abort();
    return command::value(Json::array());
}

// The raw request as save_pdf, save_copy and sign_pdf read it.
command::Outcome raw(command::Args& a) {
    command::Request& request = a.request();
    const tavo::Bytes before = request.body;
    const std::string name = save::suggested_name(request);
    // An empty name is suggested only for an empty header (the save tests hold it so).
    const auto given = request.header("ombra-name");
    if ((name.empty() && !(given && given->empty())) || name == "." || name == ".." ||
        name.find('/') != std::string::npos || !tavo::utf8::valid(name))
        std::abort();
    (void)save::password_of(request);
    if (auto id = save::header(request, "ombra-id")) {
        for (unsigned char c : *id)
            if (c != '\t' && (c < 32 || c > 126)) std::abort();
    }
    auto bytes = save::body_bytes(request);
    if (!sent_json && (!bytes || *bytes != before)) std::abort();
    if (sent_json && bytes) {
        const Json listed = Json::parse(before.begin(), before.end(), nullptr, false);
        if (!(listed.is_array() || listed.is_object()) || bytes->size() != listed.size()) std::abort();
    }
    return command::bytes(bytes ? std::move(*bytes) : tavo::Bytes{});
}

// The signing request as sign_prepare reads it: a request or the reason it does not read.
command::Outcome sign(command::Args& a) {
    auto request = tavoombra::signing::pades::request_from_json(a.json("request"));
    if (!request && request.error().empty()) std::abort();
    if (request && request->appearance && request->appearance->content.size() > limits::of("request").max) std::abort();
    return command::null();
}

command::Table table() {
    using namespace command;
    return {
        {"strings", Runs::sync, {str("id"), opt("name")}, strings},
        {"numbers", Runs::sync, {u64("page"), f64("scale"), boolean("open")}, numbers},
        {"values", Runs::sync, {json("value"), list("appearances"), record("identity", nullptr)}, values},
        {"state", Runs::sync, {state("nothing-registered"), str("id")}, strings},
        {"raw", Runs::sync, {app(), request()}, raw},
        {"sign", Runs::sync, {json("request")}, sign},
    };
}

struct World {
    webview::Runtime runtime;
    webview::App app{webview::Dirs{fuzz::scratch("page-request-fuzz") / "config", fuzz::scratch("page-request-fuzz") / "data"},
                     webview::EventSink{}};
    dispatch::Dispatcher dispatcher{app, table(), runtime};
};

World& world() {
    static World* w = new World();
    return *w;
}

}  // namespace

// The input: the command (first byte), the content type (second byte), header lines
// "name: value" up to an empty line, then the body.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    constexpr const char* kTypes[] = {"application/json", "application/octet-stream",
                                      " Application/JSON ; charset=utf-8", ""};
    const auto& commands = world().dispatcher.table();
    webview::Call call;
    call.name = std::string(commands[data[0] % commands.size()].name);
    call.content_type = kTypes[data[1] % std::size(kTypes)];
    sent_json = data[1] % std::size(kTypes) % 2 == 0 && data[1] % std::size(kTypes) != 3;
    std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
    for (;;) {
        const auto end = rest.find('\n');
        if (end == std::string_view::npos || end == 0) {
            if (end == 0) rest.remove_prefix(1);
            break;
        }
        const std::string_view line = rest.substr(0, end);
        const auto colon = line.find(':');
        if (colon != std::string_view::npos) {
            std::string name(line.substr(0, colon));
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            std::string_view value = line.substr(colon + 1);
            if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
            call.headers[name] = std::string(value);
        }
        rest.remove_prefix(end + 1);
    }
    call.body.assign(rest.begin(), rest.end());
    auto answer = std::make_shared<Answer>();
    call.responder = answer;
    if (!world().dispatcher(std::move(call))) std::abort();
    if (answer->count != 1) std::abort();
    return 0;
}
