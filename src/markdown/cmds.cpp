// markdown_render, markdown_picture and markdown_open_linked: the registry's lookup, then the
// Markdown module's logic.
#include "markdown/cmds.hpp"

#include "files/files.hpp"
#include "markdown/markdown.hpp"

namespace tavoombra::markdown_cmds {

using namespace command;

namespace {

// Shared first step of the three handlers: a failed lookup of "id" goes back to the caller
// unchanged, before any Markdown work.
tavo::Result<markdown::Document> document_of(Args& a) {
    auto source = a.state<files::Files>("files").source(a.str("id"));
    if (!source) return source.failure();
    markdown::Document d;
    // A source may have no path; `d.path` then keeps its default and only the name is filled in.
    if (const auto* p = source->path()) d.path = *p;
    d.name = source->name();
    return d;
}

Outcome render(Args& a) {
    auto d = document_of(a);
    if (!d) return d.failure();
    auto r = markdown::render(*d);
    if (!r) return r.failure();
    return value(markdown::to_json(*r));
}

Outcome picture(Args& a) {
    auto d = document_of(a);
    if (!d) return d.failure();
    auto b = markdown::picture(*d, a.str("path"));
    if (!b) return b.failure();
    return bytes(std::move(*b));
}

Outcome open_linked(Args& a) {
    auto d = document_of(a);
    if (!d) return d.failure();
    auto& files = a.state<files::Files>("files");
    auto chosen = markdown::open_linked(*d, a.str("path"),
        [&files](const std::filesystem::path& p) -> tavo::Result<nlohmann::ordered_json> {
            // A failed grant comes back through `chosen`, so the command fails with that same
            // failure; otherwise the granted file's JSON is the result.
            auto c = files.grant(p);
            if (!c) return c.failure();
            return files::to_json(*c);
        });
    if (!chosen) return chosen.failure();
    return value(*chosen);
}

}  // namespace

// Each row declares the state and strings its handler reads by name, so a key changed here must
// change in the handler and in document_of too.
Table commands() {
    return {
        {"markdown_render", Runs::sync, {state("files"), str("id")}, render},
        {"markdown_picture", Runs::sync, {state("files"), str("id"), str("path")}, picture},
        {"markdown_open_linked", Runs::sync, {state("files"), str("id"), str("path")}, open_linked},
    };
}

}  // namespace tavoombra::markdown_cmds
