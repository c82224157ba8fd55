// The signing commands: sign_prepare, sign_pdf, signatures_check, signer_trust and
// signer_untrust, and the prepared signatures they share.
#include <sys/stat.h>

#include <ctime>

#include "dispatch.hpp"
#include "files/files.hpp"
#include "save/save.hpp"
#include "signing/cmds.hpp"
#include "signing/verify.hpp"
#include "tavo-about/about.hpp"

namespace tavoombra::sign_cmds {

namespace fs = std::filesystem;
using command::Json;
using Steady = std::chrono::steady_clock;

namespace {

constexpr const char* kStartAgain = "Start signing again.";
constexpr const char* kOwnFile =
    "Choose a new name for the signed copy: signing keeps the original file as it is.";
constexpr const char* kNotCertificate = "That is not a certificate.";
constexpr const char* kAppName = "Ombra";

tavo::Failure unreadable(const std::string& why) {
    return tavo::fail("The file cannot be read (" + why + ").");
}

using signing::pades::member;

struct PrepareArgs {
    signing::pades::Request request;
    std::string certificate;
    std::optional<std::string> password;
    bool remember = false;
    std::string name;
};

// Accepts an object by field name or a list by place, with request, certificate, password,
// remember and name at 0 to 4. The request, certificate and name are required; a missing password
// stays empty and a missing remember stays false. The first problem found comes back as text,
// which sign_prepare wraps as an argument error.
tavo::Result<PrepareArgs> read_prepare(const Json& j) {
    if (!j.is_object() && !j.is_array())
        return tavo::fail("invalid type: expected an object or a list");
    PrepareArgs p;
    const Json* request = member(j, 0, "request");
    if (!request) return tavo::fail("missing field `request`");
    auto r = signing::pades::request_from_json(*request);
    if (!r) return r.failure();
    p.request = std::move(*r);
    const std::pair<const char*, std::string*> texts[] = {{"certificate", &p.certificate},
                                                          {"name", &p.name}};
    // The places of certificate and name in the list form, in the order of `texts`; 2 and 3 belong
    // to the optional values read below.
    const std::size_t places[] = {1, 4};
    for (std::size_t i = 0; i < 2; ++i) {
        const Json* v = member(j, places[i], texts[i].first);
        if (!v) return tavo::fail(std::string("missing field `") + texts[i].first + "`");
        if (!v->is_string())
            return tavo::fail(std::string("invalid type for `") + texts[i].first +
                              "`: expected a text");
        *texts[i].second = v->get<std::string>();
    }
    if (const Json* pw = member(j, 2, "password")) {
        if (!pw->is_string()) return tavo::fail("invalid type for `password`: expected a text");
        p.password = pw->get<std::string>();
    }
    if (const Json* remember = member(j, 3, "remember")) {
        if (!remember->is_boolean())
            return tavo::fail("invalid type for `remember`: expected a boolean");
        p.remember = remember->get<bool>();
    }
    return p;
}

// std::time answers -1 when it fails, which becomes 0 here, so the signing time is never negative.
std::int64_t unix_now() {
    return std::max<std::int64_t>(0, static_cast<std::int64_t>(std::time(nullptr)));
}

// The chosen place is the document's own file: the same path, or the same file reached
// another way (a link, another spelling of the folder).
bool same_file(const files::Source& document, const fs::path& chosen) {
    if (document == files::Source(files::Source::Path{chosen})) return true;
    // stat follows links, and device plus inode identify a file whatever path leads there. A
    // chosen path that does not exist yet fails stat and counts as another file.
    const fs::path* own = document.path();
    struct stat a = {};
    struct stat b = {};
    return own && ::stat(own->c_str(), &a) == 0 && ::stat(chosen.c_str(), &b) == 0 &&
           a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

// ---- prepared signatures ----

PreparedSignatures::PreparedSignatures(Clock clock) : clock_(std::move(clock)) {}

// stopping_ is set under timer_, the lock the reaper holds from its test of stopping_ until it
// waits, so the wake-up cannot fall between the two. The join comes before the members are
// destroyed, as the thread uses them.
PreparedSignatures::~PreparedSignatures() {
    {
        std::lock_guard lock(timer_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (reaper_.joinable()) reaper_.join();
}

Steady::time_point PreparedSignatures::now() const { return clock_ ? clock_() : Steady::now(); }

// The caller must hold the map's lock. An entry leaves at the very moment it is due: made at
// 12:00:00, it is still there at 12:09:59 and gone at 12:10:00. The answer is the earliest due
// time among the entries kept, or none for an empty map.
std::optional<Steady::time_point> PreparedSignatures::sweep(Map& map) {
    const auto t = now();
    std::optional<Steady::time_point> next;
    for (auto it = map.begin(); it != map.end();) {
        const auto due = it->second.made + kPreparedLife;
        if (due <= t) {
            it = map.erase(it);
            continue;
        }
        if (!next || due < *next) next = due;
        ++it;
    }
    return next;
}

// Runs on the reaper thread. It takes timer_ first and map_ second, and releases map_ before the
// wait. Code that held map_ while asking for timer_ could deadlock with this, which is why put
// closes its map block first.
void PreparedSignatures::reap() {
    std::unique_lock lock(timer_);
    while (!stopping_) {
        std::optional<Steady::time_point> next;
        if (auto map = map_.lock()) next = sweep(**map);
        if (next) {
            // The wait may end early, on a notify or for no reason; each turn sweeps and works out
            // the next due time again, so that does no harm. With entries due in 3 and 8 minutes
            // it sleeps 3, drops the first, then sleeps 5.
            wake_.wait_for(lock, *next - now());
        } else {
            // With nothing held, or when the map could not be locked, there is no deadline; the
            // next put or the destructor wakes it.
            wake_.wait(lock);
        }
    }
}

tavo::Status PreparedSignatures::put(const std::string& token, Prepared prepared) {
    prepared.made = now();
    {
        auto map = map_.lock();
        if (!map) return map.failure();
        sweep(**map);
        (**map).insert_or_assign(token, std::move(prepared));
    }
    {
        // Taking timer_ after the insertion does two jobs: it keeps two callers from both starting
        // the thread, and it waits until a running reaper is asleep, so the notify below reaches
        // it and the new due time is counted.
        std::lock_guard lock(timer_);
        if (!reaper_.joinable()) reaper_ = std::thread([this] { reap(); });
    }
    wake_.notify_all();
    return {};
}

tavo::Result<std::optional<Prepared>> PreparedSignatures::take(const std::string& token) {
    auto map = map_.lock();
    if (!map) return map.failure();
    // Sweeping first makes the lifetime exact: an entry past its time is not given out even if the
    // reaper has not run yet.
    sweep(**map);
    auto it = (**map).find(token);
    if (it == (**map).end()) return std::optional<Prepared>();
    // Moved out and erased under the same lock, so two calls with one token cannot both get the
    // entry.
    std::optional<Prepared> out(std::move(it->second));
    (**map).erase(it);
    return out;
}

void PreparedSignatures::drop_document(const std::string& id) {
    auto map = map_.lock();
    if (!map) return;
    std::erase_if(**map, [&id](const auto& entry) { return entry.second.document == id; });
}

std::size_t PreparedSignatures::held() {
    auto map = map_.lock();
    return map ? (**map).size() : 0;
}

// ---- commands ----

tavo::Result<std::string> header(const command::Request& request, std::string_view name) {
    // The saving commands read their headers by the same rule, with a sentence of their own.
    auto value = save::header(request, name);
    if (!value) return tavo::fail("the call did not say its " + std::string(name));
    return value;
}

command::Outcome sign_prepare(App& app, Certs& certs, Pending& pending, files::Files& files,
                              const Json& prepare, const std::string& id) {
    // The record is read before anything else, as the dispatcher reads arguments (a list of
    // the five values is a record too, which its own record reader does not take).
    auto args = read_prepare(prepare);
    if (!args) return tavo::fail(dispatch::invalid_args("sign_prepare", "prepare", args.error()));
    auto s = store(app, certs);
    if (!s) return s.failure();
    // The source is not kept; this refuses an unknown document before the identity is opened.
    if (auto source = files.source(id); !source) return source.failure();
    // A failure returns before unlock is asked to remember anything, so a password refused here is
    // not kept.
    auto signer = (*s)->signer(args->certificate, args->password);
    if (!signer) return signer.failure();
    if (args->password && args->remember) {
        // Keeping the password is a convenience; a keyring that refuses it does not stop signing.
        (void)(*s)->unlock(args->certificate, *args->password, true);
    }
    auto token = files::fresh_id();
    if (!token) return token.failure();
    Prepared prepared{id, std::move(args->request), std::move(*signer), std::move(args->name), {}};
    if (auto put = pending.prepared.put(*token, std::move(prepared)); !put) return put.failure();
    return command::value(*token);
}

command::Outcome sign_pdf(App& app, command::Request& request, files::Files& files,
                          Pending& pending) {
    // Both headers are read before take, so a call that lacks one leaves the prepared signature in
    // place.
    auto id = header(request, "ombra-id");
    if (!id) return id.failure();
    auto token = header(request, "ombra-token");
    if (!token) return token.failure();
    // A call without a body gets an empty one, which below means that the file is signed as saved.
    tavo::Bytes body = save::body_bytes(request).value_or(tavo::Bytes());
    auto taken = pending.prepared.take(*token);
    if (!taken) return taken.failure();
    // The entry is used up from here on, whatever happens next.
    std::optional<Prepared> prepared = std::move(*taken);
    if (!prepared) return tavo::fail(kStartAgain);
    auto source = files.source(*id);
    if (!source) return source.failure();
    // A signature prepared for another document is not used for this one.
    if (prepared->document != *id) return tavo::fail(kStartAgain);
    if (body.empty()) {
        auto saved = source->read_all();
        if (!saved) return unreadable(saved.error());
        body = std::move(*saved);
    }
    const std::string producer = tavo_about::producer(kAppName, kVersion);
    auto update = signing::pades::sign_update(body, prepared->request, prepared->signer, unix_now(),
                                              producer);
    // Copied out because the reset below destroys the entry while the dialog still needs the name.
    const std::string name = prepared->name;
    // The key is freed as soon as the signature is made, before the dialog waits on the user.
    prepared.reset();
    if (!update) return update.failure();

    auto place = ask_save(app, name, {"PDF documents", {"*.pdf"}}, "Save the signed copy");
    if (!place) return place.failure();
    if (!*place) return command::null();
    // The token is already used up when this refuses, so another attempt starts with sign_prepare.
    if (same_file(*source, **place)) return tavo::fail(kOwnFile);
    // The copy is the input bytes unchanged, followed by the update: 50,000 bytes and an update of
    // 12,000 give a file of 62,000. The spans point into `body` and `update`, which must live
    // until the write ends.
    const save::Pieces pieces = {std::span<const std::uint8_t>(body),
                                 std::span<const std::uint8_t>(update->update)};
    if (auto written = save::safe_write(**place, pieces); !written) return written.failure();
    auto chosen = files.grant(files::Source(files::Source::Path{**place}));
    if (!chosen) return chosen.failure();
    return command::value(Json{{"chosen", files::to_json(*chosen)}});
}

namespace {

// The strictest certification of the signatures as their revisions define them, or of the
// latest catalog.
std::optional<int> certification(const tavo::Bytes& pdf,
                                 const std::vector<signing::verify::Status>& found) {
    // A lower number is stricter: levels 3 and 2 give 2. A catalog that allows no changes sets 1
    // whatever the signatures said; a document that cannot be loaded leaves their level as it is.
    std::optional<int> level;
    for (const auto& status : found)
        if (status.certification && (!level || *status.certification < *level))
            level = status.certification;
    if (auto doc = append::load(pdf); doc && signing::pades::certified_no_changes(**doc)) level = 1;
    return level;
}

// Tells the page of the signatures judged so far while a check runs: the event
// kSignaturesChecked with {id, token, done, total, signatures}, the signatures judged since the
// last one. Sent for the first signature and then at most every kProgressEvery; what is left
// when the check ends comes with its answer.
class Reporter {
public:
    Reporter(App& app, std::string id, std::string token)
        : app_(app), id_(std::move(id)), token_(std::move(token)) {}

    // With signatures judged at 0, 40 and 120 ms, the first is sent alone at once, the second is
    // held back, and the third goes out together with it.
    void operator()(const signing::verify::Status& judged, std::size_t done, std::size_t total) {
        pending_.push_back(signing::verify::to_json(judged));
        const auto now = std::chrono::steady_clock::now();
        // sent_ is tested first, as last_ holds no real time until an event has gone out.
        if (sent_ && now - last_ < kProgressEvery) return;
        app_.emit(kSignaturesChecked, Json{{"id", id_},
                                           {"token", token_},
                                           {"done", done},
                                           {"total", total},
                                           {"signatures", std::move(pending_)}});
        pending_ = Json::array();
        last_ = now;
        sent_ = true;
    }

private:
    App& app_;
    std::string id_, token_;
    Json pending_ = Json::array();
    std::chrono::steady_clock::time_point last_;
    bool sent_ = false;
};

}  // namespace

command::Outcome signatures_check(App& app, const std::string& id, files::Files& files,
                                  const std::optional<std::string>& token) {
    auto source = files.source(id);
    if (!source) return source.failure();
    auto bytes = source->read_all();
    if (!bytes) return unreadable(bytes.error());
    Certs* certs = app.state<Certs>("certs");
    if (!certs) return tavo::fail("state not managed for field `certs`");
    auto s = store(app, *certs);
    if (!s) return s.failure();
    signing::verify::Progress progress;
    // Without a token, progress stays empty and no Reporter is made, so no events are sent.
    if (token) progress = Reporter(app, id, *token);
    auto found = signing::verify::check(*bytes, (*s)->trusted_fingerprints(), progress);
    if (!found) return found.failure();
    const std::optional<int> level = certification(*bytes, *found);
    Json list = Json::array();
    for (const auto& status : *found) list.push_back(signing::verify::to_json(status));
    // An empty level is not equal to 1, so a document without certification answers locked as
    // false and certification as null.
    return command::value(Json{{"signatures", std::move(list)},
                               {"locked", level == 1},
                               {"certification", level ? Json(*level) : Json(nullptr)}});
}

command::Outcome signer_trust(App& app, Certs& certs, const std::string& certificate) {
    auto der = signing::pades::base64_decode(certificate);
    // This covers text that does not decode; bytes that do are then judged by cert_info inside
    // trust, which gives its own failure.
    if (!der) return tavo::fail(kNotCertificate);
    auto s = store(app, certs);
    if (!s) return s.failure();
    if (auto t = (*s)->trust(*der); !t) return t.failure();
    return command::null();
}

command::Outcome signer_untrust(App& app, Certs& certs, const std::string& fingerprint) {
    auto s = store(app, certs);
    if (!s) return s.failure();
    // A fingerprint that is not in the list is no failure, so the call can be repeated.
    if (auto t = (*s)->untrust(fingerprint); !t) return t.failure();
    return command::null();
}

// `prepare` is declared as plain json and not as a record, because read_prepare also takes the
// list form. sign_pdf, which waits on a dialog, and signatures_check, which reads and judges a
// whole file, run on the pool.
command::Table signing_commands() {
    using namespace command;
    auto certs = [](Args& a) -> Certs& { return a.state<Certs>("certs"); };
    auto files = [](Args& a) -> files::Files& { return a.state<files::Files>("files"); };
    return {
        {"sign_prepare",
         Runs::sync,
         {app(), state("certs"), state("pending"), state("files"), json("prepare"), str("id")},
         [=](Args& a) {
             return sign_prepare(a.app(), certs(a), a.state<Pending>("pending"), files(a),
                                 a.json("prepare"), a.str("id"));
         }},
        {"sign_pdf",
         Runs::pool,
         {app(), request(), state("files"), state("pending")},
         [=](Args& a) {
             return sign_pdf(a.app(), a.request(), files(a), a.state<Pending>("pending"));
         }},
        {"signatures_check",
         Runs::pool,
         {app(), str("id"), state("files"), opt("token")},
         [=](Args& a) { return signatures_check(a.app(), a.str("id"), files(a), a.opt("token")); }},
        {"signer_trust",
         Runs::sync,
         {app(), state("certs"), str("certificate")},
         [=](Args& a) { return signer_trust(a.app(), certs(a), a.str("certificate")); }},
        {"signer_untrust",
         Runs::sync,
         {app(), state("certs"), str("fingerprint")},
         [=](Args& a) { return signer_untrust(a.app(), certs(a), a.str("fingerprint")); }},
    };
}

}  // namespace tavoombra::sign_cmds
