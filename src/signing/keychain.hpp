// Small secrets in the desktop's keyring (the freedesktop Secret Service), one fixed service name
// for every entry, told apart by the entry name: an identity id for a certificate password,
// "sync-vault-<vault id>" for a vault key, "account-token" for the account token.
//
// TAVO_OMBRA_KEYRING=off (exactly) turns the keyring off for the whole process; the variable is
// read anew by every operation. Nothing is cached. Every call is a blocking round trip on the
// caller's thread and may wait while the desktop shows its unlock prompt.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tavoombra::signing::keychain {

// The service attribute of every entry: the application identifier + ".certificates".
inline constexpr const char* kService = "studio.tavo.ombra.certificates";

// put's answers when the secret was not stored.
inline constexpr const char* kTurnedOff = "Remembering passwords is turned off on this device.";
inline constexpr const char* kNoKeyring =
    "There is no system keyring to remember the password in, so Ombra will ask for it each "
    "session.";

// True when TAVO_OMBRA_KEYRING is exactly "off".
bool switched_off();

// One keyring. Both implementations honour the switch.
class Keychain {
public:
    virtual ~Keychain() = default;
    // The remembered secret, or none: switched off, no entry, and every failure (no bus, no
    // Secret Service, a dismissed unlock prompt, a secret that is not UTF-8, several matches).
    virtual std::optional<std::string> get(const std::string& entry) = 0;
    // Stores or replaces the secret. None on success, else kTurnedOff, kNoKeyring, or "The system
    // keyring did not take the password ({})." with the keyring's own text.
    virtual std::optional<std::string> put(const std::string& entry, const std::string& secret) = 0;
    // Deletes the entry, unlocking its collection first; does nothing when switched off. A
    // missing entry and a keyring that cannot be reached answer nothing; items that exist and
    // stayed in place (a dismissed unlock prompt) answer a sentence for the log.
    virtual std::optional<std::string> forget(const std::string& entry) = 0;
};

// The Secret Service keyring of the session bus (libsecret), one per process.
Keychain& system();
std::shared_ptr<Keychain> system_shared();

// The same three operations on system().
std::optional<std::string> get(const std::string& entry);
std::optional<std::string> put(const std::string& entry, const std::string& secret);
std::optional<std::string> forget(const std::string& entry);

// A keyring in memory for tests. `refuse` makes put answer that text (as a keyring that cannot
// be reached would) and get answer none.
class MemoryKeychain : public Keychain {
public:
    std::optional<std::string> get(const std::string& entry) override;
    std::optional<std::string> put(const std::string& entry, const std::string& secret) override;
    std::optional<std::string> forget(const std::string& entry) override;

    void refuse(std::optional<std::string> text);
    // Makes forget leave every entry in place and answer `text` for an entry it holds.
    void hold_on(std::optional<std::string> text);
    // What is stored, ignoring the switch (for assertions).
    std::optional<std::string> peek(const std::string& entry) const;
    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string> entries_;
    std::optional<std::string> refusal_;
    std::optional<std::string> holding_;
};

}  // namespace tavoombra::signing::keychain
