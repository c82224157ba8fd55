/*
 * Two command tables that pass the page's calls on to the settings, identity and account code and
 * to the sign-in listener. A row gives the command's name, where it runs, the arguments it takes
 * and a lambda that makes the call and turns the result into an Outcome. Account rows first go
 * through with_settings for the settings path, then pass it on with a Reach from account_reach.
 * The listener rows share the PendingSignIn state, and begin_sign_in has to come before
 * await_sign_in.
 */
#include "signin_cmds.hpp"

#include <chrono>

#include "sign_in.hpp"
#include "tavo-signin/account.hpp"
#include "tavo-signin/identity.hpp"
#include "tavo-signin/settings.hpp"

namespace tavoombra::signin_cmds {

namespace {

using namespace command;
namespace settings = tavo_signin::settings;
namespace identity = tavo_signin::identity;
namespace account = tavo_signin::account;

constexpr std::chrono::milliseconds kSignOutWait{4000};

// For calls that have nothing to answer but success: the page gets null, or the failure as it
// came.
Outcome done(const tavo::Status& s) {
    if (!s) return s.failure();
    return null();
}

// An account call with the settings path found first.
template <class Call>
Outcome with_settings(const App& app, Call call) {
    // Without a path the command fails here and `call` never runs, so the account lambdas can rely
    // on having one.
    auto path = settings::settings_path(app);
    if (!path) return path.failure();
    return call(*path);
}

Outcome reply(const tavo::Result<account::Reply>& r) {
    if (!r) return r.failure();
    return value(r->to_json());
}

}  // namespace

// Every row here is Runs::sync, so a call that may block for long does not belong in this table;
// account_commands has pool rows for those.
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
        {"set_aside_notes",
         Runs::sync,
         {app()},
         [](Args& a) -> Outcome {
             // A file that cannot be kept aside stays as it is and reads as no settings.
             if (auto path = settings::settings_path(a.app()))
                 (void)settings::set_aside_if_bad(*path);
             // Starts as an empty array because a default Json is null: with no notes the page
             // gets [] and can loop over it. The notes are taken after the attempt above, so one
             // that it leaves can go out in the same answer.
             Json notes = Json::array();
             for (auto& note : settings::take_set_aside_notes()) notes.push_back(std::move(note));
             return value(std::move(notes));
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
             // Having no name to show is an ordinary answer, null, and not a failure.
             auto name = identity::name_in_documents_preview(a.app());
             if (!name) return null();
             return value(*name);
         }},
    };
}

// The three functions hold `keyring` by reference and copy nothing, so the keychain must outlive
// the Reach and every copy made of it.
account::Reach account_reach(signing::keychain::Keychain& keyring) {
    account::Reach reach;
    reach.keyring.get = [&keyring](const std::string& e) { return keyring.get(e); };
    reach.keyring.put = [&keyring](const std::string& e, const std::string& s) {
        return keyring.put(e, s);
    };
    reach.keyring.forget = [&keyring](const std::string& e) { return keyring.forget(e); };
    return reach;
}

Table account_commands() {
    return {
        {"account_exchange",
         Runs::pool,
         {app(), str("code"), str("verifier")},
         [](Args& a) {
             // Capturing by reference is sound because with_settings runs the lambda before it
             // returns, while `a` is still alive.
             return with_settings(a.app(), [&](const auto& path) {
                 return done(
                     account::exchange_at(path, a.str("code"), a.str("verifier"), account_reach()));
             });
         }},
        {"account_whoami",
         Runs::pool,
         {app()},
         [](Args& a) {
             return with_settings(a.app(), [](const auto& path) {
                 return reply(account::whoami_at(path, account_reach()));
             });
         }},
        {"account_destinations",
         Runs::pool,
         {app()},
         [](Args& a) {
             return with_settings(a.app(), [](const auto& path) {
                 return reply(account::destinations_at(path, account_reach()));
             });
         }},
        // Whether this run holds a token: the keyring or memory only, never the site.
        {"account_signed_in",
         Runs::pool,
         {app()},
         [](Args& a) {
             return with_settings(a.app(), [](const auto& path) {
                 return value(Json(account::signed_in_at(path, account_reach())));
             });
         }},
        {"account_sign_out",
         Runs::pool,
         {app()},
         [](Args& a) {
             // Passes kSignOutWait, 4000 ms, so this row sets the wait for signing out itself.
             return with_settings(a.app(), [](const auto& path) {
                 return done(account::sign_out_at(path, kSignOutWait, account_reach()));
             });
         }},
        {"begin_sign_in",
         Runs::async,
         {state("state")},
         [](Args& a) -> Outcome {
             auto port = begin_sign_in(a.state<PendingSignIn>("state"));
             if (!port) return port.failure();
             return value(*port);
         }},
        // The wait holds one blocking-pool thread for up to 300 s.
        {"await_sign_in",
         Runs::pool,
         {state("state"), str("state")},
         [](Args& a) -> Outcome {
             // The name "state" is used twice: a.state finds the shared PendingSignIn, while a.str
             // is the page's string naming the redirect to wait for. Once the listener is taken,
             // cancel_sign_in finds the slot empty and succeeds without ending this wait.
             auto got = await_sign_in(a.state<PendingSignIn>("state"), a.str("state"));
             if (!got) return got.failure();
             return value(got->to_json());
         }},
        {"cancel_sign_in",
         Runs::sync,
         {state("state")},
         [](Args& a) { return done(cancel_sign_in(a.state<PendingSignIn>("state"))); }},
    };
}

}  // namespace tavoombra::signin_cmds
