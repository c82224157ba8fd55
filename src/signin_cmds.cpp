#include "signin_cmds.hpp"

#include "tavo-signin/identity.hpp"
#include "tavo-signin/settings.hpp"

namespace tavoombra::signin_cmds {

namespace {

using namespace command;
namespace settings = tavo_signin::settings;
namespace identity = tavo_signin::identity;

Outcome done(const tavo::Status& s) {
    if (!s) return s.failure();
    return null();
}

}  // namespace

Table commands() {
    return {
        {"get_setting",
         Runs::sync,
         {app(), str("key")},
         [](Args& a) -> Outcome {
             auto v = settings::window_get(a.app(), a.str("key"));
             if (!v) return v.failure();
             return value(Json(*v));
         }},
        {"set_setting",
         Runs::sync,
         {app(), str("key"), json("value")},
         [](Args& a) {
             return done(
                 settings::window_set(a.app(), a.str("key"), nlohmann::json(a.json("value"))));
         }},
        {"open_in_browser",
         Runs::sync,
         {str("url")},
         [](Args& a) { return done(settings::open_in_browser(a.str("url"))); }},
        {"name_in_documents_get",
         Runs::sync,
         {},
         [](Args&) { return value(identity::name_in_documents_get()); }},
        {"name_in_documents_set",
         Runs::sync,
         {boolean("on")},
         [](Args& a) { return done(identity::name_in_documents_set(a.boolean("on"))); }},
        {"name_in_documents_preview",
         Runs::sync,
         {app()},
         [](Args& a) -> Outcome {
             auto name = identity::name_in_documents_preview(a.app());
             if (!name) return null();
             return value(*name);
         }},
    };
}

}  // namespace tavoombra::signin_cmds
