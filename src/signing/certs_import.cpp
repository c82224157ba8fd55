// Importing a PKCS#12 file the user picked and exporting a stored identity as one.
#include "signing/certs.hpp"
#include "signing/certs_detail.hpp"
#include "signing/certs_pkcs12.hpp"

namespace tavoombra::signing::certs {

using namespace detail;

// Reads the file first and then checks what it holds, in order: a key, a certificate, a key kind
// the program can sign with, no duplicate, and a long enough password. keep is reached only when
// all of them pass.
tavo::Result<Identity> Store::import(const Bytes& bytes, const std::string& password,
                                     bool remember_asked) {
    // Must come before read, because older PKCS#12 files often use ciphers that OpenSSL 3 offers
    // only through its legacy provider.
    pkcs12::load_legacy_provider();
    pkcs12::Reading reading = pkcs12::read(bytes, password);
    if (auto* refusal = std::get_if<pkcs12::Refusal>(&reading)) {
        switch (refusal->fault) {
            case pkcs12::Fault::wrong_password:
                return tavo::fail("wrong-password:The password is not right for this file.");
            case pkcs12::Fault::too_costly:
                return tavo::fail(refusal->reason);
            case pkcs12::Fault::unreadable:
                return tavo::fail(
                    "This file is not a certificate with its key that Ombra can read (" +
                    refusal->reason + ").");
        }
    }
    auto& contents = std::get<pkcs12::Contents>(reading);
    if (!contents.key)
        return tavo::fail(
            "This file has no private key, so it cannot sign. Import a .p12 or .pfx that has one.");
    if (contents.chain.empty()) return tavo::fail("This file has a key but no certificate for it.");
    // The parsed key is dropped again; this only refuses a key that signer could not use later.
    // keep gets the PKCS#8 bytes themselves.
    if (auto key = key_from_pkcs8(*contents.key); !key) return key.failure();
    // cert_info hashes a certificate the same way, so the same certificate is found even when it
    // arrives in another file or under another password.
    std::string fingerprint = hex(sha256(contents.chain.front()));
    for (const Identity& i : list())
        if (i.fingerprint == fingerprint)
            return tavo::fail("This certificate is already on this device, as \u201c" + i.name +
                              "\u201d.");
    if (char_count(password) < kMinPassword)
        return tavo::fail("Ombra keeps certificates under a password of at least " +
                          std::to_string(kMinPassword) +
                          " characters. Export this one again with a longer password, or change "
                          "it in the program that made it.");
    return keep(*contents.key, contents.chain, password, remember_asked);
}

tavo::Result<Bytes> Store::export_p12(std::string_view id,
                                      const std::optional<std::string>& password,
                                      const std::string& export_password) {
    // Checked before open, so a short export password is refused without reading or decrypting the
    // stored file.
    if (char_count(export_password) < kMinPassword)
        return tavo::fail("The export password needs at least " + std::to_string(kMinPassword) +
                          " characters.");
    auto opened = open(id, password);
    if (!opened) return opened.failure();
    if (opened->chain.empty()) return tavo::fail("there is no certificate for this key");
    auto bytes = pkcs12::build(opened->key, opened->chain, export_password,
                               "the export could not be encrypted ({})");
    // Runs whether or not build succeeded, as its result is only passed on below.
    wipe(opened->password);
    return bytes;
}

}  // namespace tavoombra::signing::certs
