// Who saved a document: the producer text and, unless the suite-wide switch "Put my name in
// documents I save" is off, the saver's name. Nothing is cached, so a sign-in, a sign-out or
// a change of the switch shows in the very next save.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tavo-signin/saver.hpp"
#include "tavo/result.hpp"
#include "webview/app.hpp"

namespace tavo_signin::identity {

struct SaveIdentity {
    std::string producer;              // never empty
    std::optional<std::string> saver;  // none when the switch is off or no name is known
};

// The identity of one save by the named application ("Ombra") at its version ("0.8.0").
// Never fails: a source that cannot be read only removes a candidate name.
SaveIdentity for_save(const webview::App& app, std::string_view app_name,
                      std::string_view version, const saver::System& system = saver::host());

// The suite switch (true when its preference is missing or unreadable) and its writer, whose
// error text is passed on unchanged.
bool name_in_documents_get();
tavo::Status name_in_documents_set(bool on);

// The name a save would record with the switch on; the switch itself is not looked at.
std::optional<std::string> name_in_documents_preview(const webview::App& app,
                                                     const saver::System& system = saver::host());

}  // namespace tavo_signin::identity
