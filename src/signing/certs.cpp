// The store's folder: ids, private writes, keeping, describing, listing and deleting
// identities, and side records.
#include "signing/certs.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "signing/certs_detail.hpp"
#include "signing/certs_pkcs12.hpp"
#include "tavo/utf8.hpp"

namespace tavoombra::signing::certs {

using namespace detail;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kTempNameBytes = 8;

tavo::Failure kept_failure(const std::string& reason) {
    return tavo::fail("The certificate could not be kept on this device (" + reason + ").");
}

tavo::Failure side_record_failure(const std::string& reason) {
    return tavo::fail("The side record of this certificate cannot be read (" + reason + ").");
}

}  // namespace

tavo::Status valid_id(std::string_view id) {
    if (id.size() != kIdBytes * 2) return tavo::fail(kNoSuchCertificate);
    for (char c : id)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return tavo::fail(kNoSuchCertificate);
    return {};
}

tavo::Status write_private(const fs::path& path, const Bytes& bytes) {
    // Each write has a temporary name of its own, so two writers never share one.
    auto suffix = random_bytes(kTempNameBytes);
    if (!suffix) return kept_failure(suffix.error());
    fs::path temp = path.parent_path() / (path.stem().string() + "." + hex(*suffix) + ".part");
    int err = replace_file(path, temp, 0600, false, bytes);
    if (err) return kept_failure(system_text(err));
    return {};
}

Store::Store(fs::path folder, StoreOptions options)
    : folder_(std::move(folder)),
      keychain_(options.keychain ? std::move(options.keychain) : keychain::system_shared()),
      clock_(std::move(options.clock)) {}

std::int64_t Store::now() const {
    std::int64_t t = clock_ ? clock_()
                            : std::chrono::duration_cast<std::chrono::seconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
    return std::max<std::int64_t>(t, 0);
}

fs::path Store::file(std::string_view id, const char* ext) const {
    return folder_ / (std::string(id) + "." + ext);
}

tavo::Status Store::make_folder() const {
    std::error_code ec;
    fs::create_directories(folder_, ec);
    if (ec) return tavo::fail("The certificates folder cannot be made (" + ec.message() + ").");
    return {};
}

std::shared_ptr<std::mutex> Store::writer(const std::string& name) {
    std::lock_guard lock(writers_mutex_);
    auto& m = writers_[name];
    if (!m) m = std::make_shared<std::mutex>();
    return m;
}

tavo::Result<Bytes> Store::stored_cert(std::string_view id) {
    if (auto st = valid_id(id); !st) return st.failure();
    int err = 0;
    auto der = read_file(file(id, "cer"), err);
    if (!der) return tavo::fail(kNoSuchCertificate);
    return std::move(*der);
}

tavo::Result<Meta> Store::read_meta(const std::string& id) const {
    int err = 0;
    auto bytes = read_file(file(id, "json"), err);
    if (!bytes) {
        if (err == ENOENT) return Meta{};
        return side_record_failure(system_text(err));
    }
    auto j = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
    if (j.is_discarded()) return side_record_failure("it is not JSON");
    auto m = meta_from_json(j);
    if (!m) return side_record_failure(m.error());
    return m;
}

tavo::Result<Meta> Store::meta(std::string_view id) {
    if (auto st = valid_id(id); !st) return st.failure();
    return read_meta(std::string(id));
}

tavo::Status Store::store_meta(const std::string& id, const Meta& meta) {
    std::string text;
    try {
        text = to_json(meta).dump();
    } catch (const std::exception& e) {
        return tavo::fail(e.what());
    }
    return write_private(file(id, "json"), Bytes(text.begin(), text.end()));
}

tavo::Status Store::write_meta(std::string_view id, const Meta& meta) {
    if (auto st = valid_id(id); !st) return st;
    std::string key(id);
    std::lock_guard lock(*writer(key));
    return store_meta(key, meta);
}

tavo::Result<SyncMeta> Store::sync_meta(std::string_view id) {
    auto der = stored_cert(id);
    if (!der) return der.failure();
    auto m = read_meta(std::string(id));
    if (!m) return m.failure();
    return m->sync;
}

tavo::Status Store::set_sync_meta(std::string_view id, const SyncMeta& sync) {
    auto der = stored_cert(id);
    if (!der) return der.failure();
    std::string key(id);
    std::lock_guard lock(*writer(key));
    auto m = read_meta(key);
    if (!m) return m.failure();
    m->sync = sync;
    return store_meta(key, *m);
}

tavo::Result<Identity> Store::describe(const std::string& id, std::optional<std::string> note) {
    auto der = stored_cert(id);
    if (!der) return der.failure();
    auto info = cert_info(*der);
    if (!info) return info.failure();
    // A side record that does not read describes the identity as one without it: it lists
    // last, can be deleted and still counts as the user's own.
    auto read = read_meta(id);
    const Meta meta = read ? std::move(*read) : Meta{};
    std::int64_t t = now();
    Identity i;
    i.id = id;
    i.name = info->name;
    i.email = info->email;
    i.organisation = info->organisation;
    i.issuer = info->self_signed ? "Self-signed" : info->issuer;
    i.self_signed = info->self_signed;
    i.valid_from = utc_text(info->not_before);
    i.valid_until = utc_text(info->not_after);
    i.expired = t > info->not_after;
    i.not_yet_valid = t < info->not_before;
    i.key_type = info->key_type;
    i.fingerprint = info->fingerprint;
    i.subject = info->subject;
    i.remembered = keychain_->get(id).has_value();
    i.unlocked = i.remembered || cached(id).has_value() || vault_password(meta).has_value();
    i.added = meta.added;
    i.stranded = is_stranded(meta);
    i.sync_on = !meta.sync.off;
    i.synced = meta.sync.uuid.has_value() && meta.sync.rev != 0;
    i.from_account = meta.derived.has_value();
    i.note = std::move(note);
    return i;
}

tavo::Result<Identity> Store::identity(std::string_view id) {
    if (auto st = valid_id(id); !st) return st.failure();
    return describe(std::string(id), std::nullopt);
}

std::vector<Identity> Store::list() {
    std::vector<Identity> out;
    std::error_code ec;
    fs::directory_iterator it(folder_, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::string name = tavo::utf8::lossy(it->path().filename().native());
        if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".p12") != 0) continue;
        std::string id = name.substr(0, name.size() - 4);
        if (!valid_id(id)) continue;
        auto identity = describe(id, std::nullopt);
        if (identity) out.push_back(std::move(*identity));
    }
    std::stable_sort(out.begin(), out.end(), [](const Identity& a, const Identity& b) {
        if (a.added != b.added) return a.added > b.added;
        if (a.name != b.name) return a.name < b.name;
        return a.id < b.id;
    });
    return out;
}

tavo::Result<Identity> Store::keep(const Bytes& key, const std::vector<Bytes>& chain,
                                   const std::string& password, bool remember) {
    Meta meta;
    meta.added = utc_text(now());
    return keep_with(key, chain, password, remember, meta);
}

tavo::Result<Identity> Store::keep_with(const Bytes& key, const std::vector<Bytes>& chain,
                                        const std::string& password, bool remember_asked,
                                        const Meta& meta) {
    if (auto st = make_folder(); !st) return st.failure();
    if (chain.empty()) return tavo::fail("there is no certificate for this key");
    auto id_bytes = random_bytes(kIdBytes);
    if (!id_bytes) return id_bytes.failure();
    std::string id = hex(*id_bytes);
    auto p12 = pkcs12::build(key, chain, password, "the certificate could not be encrypted ({})");
    if (!p12) return p12.failure();
    {
        std::lock_guard lock(*writer(id));
        // One after another: the first failure ends the keeping.
        tavo::Status st = write_private(file(id, "p12"), *p12);
        if (st) st = write_private(file(id, "cer"), chain.front());
        if (st) st = store_meta(id, meta);
        if (!st) return st.failure();
    }
    // A password derived from the vault key is never kept: it is derived again when needed.
    bool typed = !meta.derived && !password.empty();
    if (typed) cache(id, password);
    auto note = remember(id, password, remember_asked && typed);
    return describe(id, std::move(note));
}

tavo::Status Store::remove(std::string_view id) {
    if (auto st = valid_id(id); !st) return st;
    std::string key(id);
    forget_password(key);
    std::lock_guard lock(*writer(key));
    for (const char* ext : {"p12", "cer", "json"}) {
        fs::path p = file(key, ext);
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(p, ec))) continue;
        if (!fs::remove(p, ec) && ec)
            return tavo::fail("The certificate could not be removed (" + ec.message() + ").");
    }
    return {};
}

}  // namespace tavoombra::signing::certs
