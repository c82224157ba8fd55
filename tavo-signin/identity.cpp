/*
 * Puts together the producer text and the saver's name for one save, reading the settings and the
 * switch anew on each call. The cached account name is passed to the name choice together with the
 * switch. The preview takes the same path with the switch fixed to on.
 */
#include "tavo-signin/identity.hpp"

#include "tavo-about/about.hpp"
#include "tavo-recent/prefs.hpp"
#include "tavo-signin/settings.hpp"

namespace tavo_signin::identity {

SaveIdentity for_save(const webview::App& app, std::string_view app_name,
                      std::string_view version, const saver::System& system) {
    const auto account = settings::cached_account_name_in(settings::read(app));
    return SaveIdentity{tavo_about::producer(app_name, version),
                        saver::saver_name(tavo_recent::name_in_documents(), account, system)};
}

bool name_in_documents_get() { return tavo_recent::name_in_documents(); }

tavo::Status name_in_documents_set(bool on) { return tavo_recent::set_name_in_documents(on); }

std::optional<std::string> name_in_documents_preview(const webview::App& app,
                                                     const saver::System& system) {
    return saver::saver_name(true, settings::cached_account_name_in(settings::read(app)), system);
}

}  // namespace tavo_signin::identity
