// The page's commands of the settings file and the name-in-documents switch.
#pragma once

#include "command.hpp"
#include "signing/keychain.hpp"
#include "tavo-signin/account.hpp"

namespace tavoombra::signin_cmds {

// get_setting, set_setting, open_in_browser, name_in_documents_get, name_in_documents_set,
// name_in_documents_preview, set_aside_notes (a settings file that holds no settings is set
// aside; answers the sentences of every state file set aside since the last call, each once):
// all synchronous.
command::Table commands();

// account_exchange, account_whoami, account_destinations, account_sign_out, account_signed_in
// (whether a token is held, asking no site) and await_sign_in on the blocking pool; begin_sign_in asynchronous; cancel_sign_in synchronous.
command::Table account_commands();

// The account calls' reach with the token in this keyring (the system's unless given).
tavo_signin::account::Reach account_reach(
    signing::keychain::Keychain& keyring = signing::keychain::system());

}  // namespace tavoombra::signin_cmds
