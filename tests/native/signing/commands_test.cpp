// The signing commands through their table rows, with a store over a test folder and save
// dialogs that answer as told.
#include <gtest/gtest.h>

#include <atomic>

#include "../fake_dialogs.hpp"
#include "command_table.hpp"
#include "files/files.hpp"
#include "save/save.hpp"
#include "sidecar.hpp"
#include "signing/cmds.hpp"
#include "support.hpp"
#include "watch.hpp"

namespace signing_test {
namespace {

namespace command = tavoombra::command;
namespace sign_cmds = tavoombra::sign_cmds;
namespace files = tavoombra::files;
using command::Json;
using command::Outcome;

// SetUp keeps the identity's key under this password; preparing without it answers `locked:`.
constexpr const char* kPassword = "password1";

// Members are built in the order they stand and destroyed in reverse. `app` holds a pointer to
// `dialogs` and paths under `dir`, so both must stay declared before it.
class Commands : public ::testing::Test {
protected:
    certs_test::TempDir dir;
    FakeDialogs dialogs;
    // One keyring serves both the store in SetUp and the commands' store; a test can make it
    // refuse.
    std::shared_ptr<certs_test::keychain::MemoryKeychain> keyring =
        std::make_shared<certs_test::keychain::MemoryKeychain>();
    tavoombra::App app{{dir.path() / "config", dir.path() / "data"}, nullptr, &dialogs};
    std::shared_ptr<files::Files> registry = std::make_shared<files::Files>();
    // Kept here as well as in `app`, so that tests can count the signatures waiting and take them
    // out directly.
    std::shared_ptr<sign_cmds::Pending> pending = std::make_shared<sign_cmds::Pending>();
    std::string identity_id;
    std::string fingerprint;

    void SetUp() override {
        app.manage("files", registry);
        app.manage("certs",
                   std::make_shared<sign_cmds::Certs>(certs::StoreOptions{keyring, nullptr}));
        app.manage("pending", pending);
        // The identity is kept by another store over the same folder, as an earlier run would:
        // the commands' store knows no password for it.
        certs::Store earlier(dir.path() / "data" / "certificates", {keyring, nullptr});
        PKey k = key(KeyKind::p256);
        const Bytes cert = certs_test::simple_cert("Sam Signer", k.get());
        auto kept = earlier.keep(certs_test::pkcs8(k.get()), {cert}, kPassword, false);
        // A fatal failure in SetUp keeps the test body from running, so no test sees an empty
        // `identity_id`.
        ASSERT_TRUE(kept) << kept.error();
        identity_id = kept->id;
        fingerprint = kept->fingerprint;
    }

    // Serves one call as the dispatcher does: parameters checked in row order first.
    Outcome call(std::string_view name, Json args, command::Request request = {}) {
        for (const auto& c : tavoombra::command_table()) {
            if (c.name != name) continue;
            // Checks read `args` before it is moved into `Args` below. A refusal here gets the
            // prefix "invalid args: ", which tells it apart from an error raised by the command's
            // own logic.
            for (const auto& p : c.params)
                if (auto why = command::check_param(p, args, app))
                    return tavo::fail("invalid args: " + *why);
            command::Args a(app, std::move(args), std::move(request), nullptr);
            return c.logic(a);
        }
        return tavo::fail("unknown command");
    }
    // Reads a successful outcome only: `*o` needs a value. An answer of another kind, such as Null
    // or bytes, comes back as JSON null.
    static Json json(const Outcome& o) {
        if (auto* j = std::get_if<Json>(&*o)) return *j;
        return nullptr;
    }

    // Commands know a file only by the id that `grant` gives out, so a file merely written to the
    // folder cannot be named in a call.
    std::string open(const std::string& name, const Bytes& pdf) {
        certs_test::write_bytes(dir.path() / name, pdf);
        return registry->grant(dir.path() / name)->id;
    }
    // Has no password by default, so a bare call meets the locked key. `extra` is merged over the
    // top level: a key already there is replaced, a new one such as `password` is added.
    Outcome prepare(const std::string& doc, Json extra = Json::object()) {
        Json p = {{"request", {{"reason", "Approved"}}},
                  {"certificate", identity_id},
                  {"name", "signed.pdf"}};
        for (auto& [k, v] : extra.items()) p[k] = v;
        return call("sign_prepare", {{"prepare", p}, {"id", doc}});
    }
    // Throws because a gtest ASSERT cannot be used in a function returning a value; gtest reports
    // the exception as a failure of the test.
    std::string token(const std::string& doc) {
        auto t = prepare(doc, {{"password", kPassword}});
        if (!t) throw std::runtime_error(t.error());
        return json(t).get<std::string>();
    }
    // The body is taken up by the PDF bytes, so the document id and the token travel as headers.
    // With the default empty body the file as saved is signed.
    Outcome sign(const std::string& doc, const std::string& tok, Bytes body = {},
                 std::string type = "application/octet-stream") {
        command::Request r;
        r.body = std::move(body);
        r.content_type = std::move(type);
        r.headers = {{"ombra-id", doc}, {"ombra-token", tok}};
        return call("sign_pdf", Json::object(), std::move(r));
    }
};

TEST_F(Commands, SignsACopyOnceAndOpensIt) {
    const Bytes original = document();
    const std::string doc = open("report.pdf", original);
    const std::string t = token(doc);
    EXPECT_EQ(t.size(), 32u);
    // Preparing leaves one entry waiting, and signing takes it out, so the count falls back to 0
    // below.
    EXPECT_EQ(pending->prepared.held(), 1u);

    // Differs on purpose from the "signed.pdf" given to `prepare`: that name must reach the dialog
    // as its suggestion, while the copy goes where the dialog answers.
    dialogs.save_answer = dir.path() / "report-signed.pdf";
    auto signed_copy = sign(doc, t);
    ASSERT_TRUE(signed_copy) << signed_copy.error();
    EXPECT_EQ(pending->prepared.held(), 0u);
    EXPECT_EQ(dialogs.saved->name, "signed.pdf");
    ASSERT_EQ(dialogs.saved->filters.size(), 1u);
    EXPECT_EQ(dialogs.saved->filters[0].name, "PDF documents");
    const Json chosen = json(signed_copy)["chosen"];
    EXPECT_EQ(chosen["name"], "report-signed.pdf");
    // The id in the answer resolves in the registry, so the copy is already open to further calls,
    // as the check below relies on.
    EXPECT_EQ(*registry->source(chosen["id"].get<std::string>())->path(),
              dir.path() / "report-signed.pdf");
    // The source file must stay byte for byte as it was; only the copy carries the signature.
    EXPECT_EQ(certs_test::read_bytes(dir.path() / "report.pdf"), original);
    const std::string report = pdfsig(dir.path() / "report-signed.pdf");
    EXPECT_NE(report.find("Signature is Valid."), std::string::npos) << report;

    // The user's own identity counts as trusted; the reason came with the request.
    auto checked = call("signatures_check", {{"id", chosen["id"]}});
    ASSERT_TRUE(checked) << checked.error();
    const Json c = json(checked);
    EXPECT_EQ(c["locked"], false);
    ASSERT_EQ(c["signatures"].size(), 1u);
    EXPECT_EQ(c["signatures"][0]["status"], "valid");
    EXPECT_EQ(c["signatures"][0]["reason"], "Approved");
    EXPECT_EQ(c["signatures"][0]["signer"], "Sam Signer");
    std::vector<std::string> keys;
    for (auto it = c["signatures"][0].begin(); it != c["signatures"][0].end(); ++it)
        keys.push_back(it.key());
    // The names are compared in sequence, so moving a field in the answer fails here just as
    // adding or dropping one does.
    EXPECT_EQ(keys, (std::vector<std::string>{"field", "page", "visible", "signer", "signedAt",
                                              "reason", "location", "kind", "status", "integrity",
                                              "trusted", "problem", "coversWhole", "order",
                                              "certificate", "certificateDer", "certification"}));
    // The key is present even when there is nothing to say, with null as its value.
    EXPECT_TRUE(c["signatures"][0]["certification"].is_null());

    // The token is spent.
    auto again = sign(doc, t);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "Start signing again.");
}

TEST_F(Commands, SignsTheBodyWhenOneComes) {
    // One page on disk against two in the body: the page count of the result shows which of them
    // was signed.
    const std::string doc = open("a.pdf", document(1));
    dialogs.save_answer = dir.path() / "edited-signed.pdf";
    auto out = sign(doc, token(doc), document(2));
    ASSERT_TRUE(out) << out.error();
    auto doc_of = tavoombra::append::load(certs_test::read_bytes(dir.path() / "edited-signed.pdf"));
    EXPECT_EQ((*doc_of)->getAllPages().size(), 2u);
    // A body of no bytes sent as JSON means the file as saved.
    dialogs.save_answer = dir.path() / "saved-signed.pdf";
    out = sign(doc, token(doc), bytes("[]"), "application/json");
    ASSERT_TRUE(out) << out.error();
    doc_of = tavoombra::append::load(certs_test::read_bytes(dir.path() / "saved-signed.pdf"));
    EXPECT_EQ((*doc_of)->getAllPages().size(), 1u);
}

// Each case spends a fresh token in its own way, then tries the same token again with a good
// document and a good save path. The second try must be refused, so a failed or cancelled first
// call cannot be repeated without preparing anew.
TEST_F(Commands, SpendsTheTokenWhateverHappensNext) {
    const std::string doc = open("a.pdf", document());
    const std::string other = open("b.pdf", document());
    struct {
        const char* what;
        std::function<Outcome(const std::string& t)> use;
        std::string error;  // "" for a null answer
    } cases[] = {
        {"cancelled dialog",
         [&](const std::string& t) {
             // An unset answer stands for a cancelled dialog, which is a success with Null and not
             // an error.
             dialogs.save_answer.reset();
             return sign(doc, t);
         },
         ""},
        {"the document's own file",
         [&](const std::string& t) {
             dialogs.save_answer = dir.path() / "a.pdf";
             return sign(doc, t);
         },
         "Choose a new name for the signed copy: signing keeps the original file as it is."},
        {"the own file by another name",
         [&](const std::string& t) {
             fs::remove(dir.path() / "alias.pdf");
             // A hard link is a second name for the same file with no link to resolve, so
             // comparing paths, even canonical ones, would not reveal it.
             fs::create_hard_link(dir.path() / "a.pdf", dir.path() / "alias.pdf");
             dialogs.save_answer = dir.path() / "alias.pdf";
             return sign(doc, t);
         },
         "Choose a new name for the signed copy: signing keeps the original file as it is."},
        {"the own file through a link",
         [&](const std::string& t) {
             fs::remove(dir.path() / "link.pdf");
             fs::create_symlink(dir.path() / "a.pdf", dir.path() / "link.pdf");
             // The extra "." makes the path differ in spelling too, so the match has to come from
             // the file behind the path.
             dialogs.save_answer = dir.path() / "." / "link.pdf";
             return sign(doc, t);
         },
         "Choose a new name for the signed copy: signing keeps the original file as it is."},
        {"a document that is not open",
         [&](const std::string& t) { return sign("0123456789abcdef0123456789abcdef", t); },
         "that file was not chosen in this window"},
        {"another open document", [&](const std::string& t) { return sign(other, t); },
         "Start signing again."},
    };
    const Bytes before = certs_test::read_bytes(dir.path() / "a.pdf");
    for (const auto& c : cases) {
        const std::string t = token(doc);
        // Counts from here, as `dialogs.saves` keeps growing over the cases.
        const int saves = dialogs.saves;
        Outcome first = c.use(t);
        if (c.error.empty()) {
            ASSERT_TRUE(first) << c.what << ": " << first.error();
            EXPECT_TRUE(std::holds_alternative<command::Null>(*first)) << c.what;
        } else {
            ASSERT_FALSE(first) << c.what;
            EXPECT_EQ(first.error(), c.error) << c.what;
        }
        // A usable path, so a second call that wrongly went through would leave this file behind
        // for the check below to find.
        dialogs.save_answer = dir.path() / "never.pdf";
        Outcome second = sign(doc, t);
        ASSERT_FALSE(second) << c.what;
        EXPECT_EQ(second.error(), "Start signing again.") << c.what;
        // One dialog is expected for the cancelled case and for the three errors beginning with
        // "Choose", which depend on the chosen path. The other two begin with "t" and "S" and are
        // refused before a dialog opens. The second call must add none, so a new case whose error
        // starts with "C" has to fit this test.
        EXPECT_EQ(dialogs.saves - saves, c.error.empty() || c.error[0] == 'C' ? 1 : 0) << c.what;
        EXPECT_FALSE(fs::exists(dir.path() / "never.pdf")) << c.what;
    }
    EXPECT_EQ(certs_test::read_bytes(dir.path() / "a.pdf"), before);
    EXPECT_EQ(pending->prepared.held(), 0u);
}

TEST_F(Commands, ReadsItsHeadersStrictly) {
    const std::string doc = open("a.pdf", document());
    command::Request r;
    // The token is there but the id is not, and the error names the missing header.
    r.headers = {{"ombra-token", "x"}};
    EXPECT_EQ(call("sign_pdf", Json::object(), r).error(), "the call did not say its ombra-id");
    // 0x7F is a control character; a value holding it counts as if the header had not been sent.
    r.headers = {{"ombra-id", doc}, {"ombra-token", "bad\x7F"}};
    EXPECT_EQ(call("sign_pdf", Json::object(), r).error(), "the call did not say its ombra-token");
    // An empty value is still a header that was sent, so it gets past the reading and fails as a
    // token that matches nothing.
    r.headers = {{"ombra-id", doc}, {"ombra-token", ""}};
    EXPECT_EQ(call("sign_pdf", Json::object(), r).error(), "Start signing again.");
    // A tab is the control character that header values may contain, and it comes through
    // unchanged.
    r.headers = {{"ombra-id", "a\tb"}};
    EXPECT_EQ(*sign_cmds::header(r, "ombra-id"), "a\tb");
}

TEST_F(Commands, PreparesOnlyWhatCanBeSigned) {
    const std::string doc = open("a.pdf", document());
    // The part before the colon, here `locked` and below `wrong-password`, marks the kind of
    // refusal; the sentence follows it.
    auto locked = prepare(doc);
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error(), "locked:Enter the certificate's password.");
    auto wrong = prepare(doc, {{"password", "not the one"}});
    EXPECT_EQ(wrong.error(), "wrong-password:The password is not right for this certificate.");
    auto no_doc = prepare("ffffffffffffffffffffffffffffffff", {{"password", kPassword}});
    EXPECT_EQ(no_doc.error(), "that file was not chosen in this window");
    // The error lacks the "invalid args: " that `call` puts before a failed parameter check, so it
    // comes from the command's logic reading the inside of `prepare`.
    auto bad = call("sign_prepare", {{"prepare", {{"certificate", identity_id}}}, {"id", doc}});
    EXPECT_EQ(bad.error(),
              "invalid args `prepare` for command `sign_prepare`: missing field `request`");
    // None of the four refusals above may leave an entry behind.
    EXPECT_EQ(pending->prepared.held(), 0u);
    // Remembering the password when the keyring refuses it does not stop signing.
    keyring->refuse("the keyring is closed");
    auto remembered = prepare(doc, {{"password", kPassword}, {"remember", true}});
    ASSERT_TRUE(remembered) << remembered.error();
    // A list of the five values reads too.
    auto listed =
        call("sign_prepare",
             {{"prepare", {Json::object(), identity_id, kPassword, false, "n.pdf"}}, {"id", doc}});
    // The values go by position: request, certificate, password, remember, name. An empty request
    // is enough, as the reason is optional.
    ASSERT_TRUE(listed) << listed.error();
    // The remembered and the listed call each left an entry; a second one for the same document
    // does not replace the first.
    EXPECT_EQ(pending->prepared.held(), 2u);
}

TEST_F(Commands, ClosingTheDocumentDropsItsPreparedSignature) {
    // A parameter whose state is not managed is refused before the command runs, and SetUp manages
    // neither the watch, the sidecars nor the bases.
    auto watch = tavoombra::watch::Watch::create(app);
    ASSERT_TRUE(watch) << watch.error();
    app.manage("watch", *watch);
    app.manage("sidecars", std::make_shared<tavoombra::sidecar::Sidecars>());
    app.manage("bases", std::make_shared<tavoombra::save::Bases>());
    const std::string doc = open("a.pdf", document());
    const std::string other = open("b.pdf", document());
    const std::string t = token(doc);
    const std::string kept = token(other);
    ASSERT_TRUE(call("close_pdf", {{"id", doc}}));
    // Only the closed document's entry goes; the other document stays ready to sign.
    EXPECT_EQ(pending->prepared.held(), 1u);
    auto used = pending->prepared.take(t);
    // Two levels: the outer value says that taking worked, the inner one whether an entry was held
    // under the token. A dropped token is an empty result, not an error.
    ASSERT_TRUE(used);
    EXPECT_FALSE(*used);
    EXPECT_TRUE(*pending->prepared.take(kept));
    (*watch)->watcher().stop();
}

// A signature dictionary whose /Contents was taken out or made null: opening counts it as the
// checker lists it, and the checker lists it as invalid with its reason. Bytes that only say
// "/ByteRange" count no signature.
TEST_F(Commands, CountsAStrippedSignatureAsTheCheckerListsIt) {
    // Points the state folder into the test folder before anything is opened, so the test does not
    // touch the user's own.
    certs_test::EnvGuard state("XDG_STATE_HOME", (dir.path() / "state").c_str());
    auto watch = tavoombra::watch::Watch::create(app);
    ASSERT_TRUE(watch) << watch.error();
    app.manage("watch", *watch);
    app.manage("sidecars", std::make_shared<tavoombra::sidecar::Sidecars>());
    app.manage("bases", std::make_shared<tavoombra::save::Bases>());
    const Identity id = identity(KeyKind::p256, dir.path());
    const std::string whole = text(*pades::sign(document(), {}, id.signer(), 1, "p"));
    // `at` is the start of the entry and `end` is one past its closing ">", so the span covers
    // both the name and the hex string.
    const std::size_t at = whole.find("/Contents <"), end = whole.find('>', at) + 1;
    // Pads the replacement with spaces to the length of the entry it overwrites. The bytes behind
    // it then keep their offsets, and the cross-reference table and the byte range still fit. A
    // replacement longer than the span would be cut by `resize`.
    auto with_contents = [&](std::string entry) {
        std::string s = whole;
        entry.resize(end - at, ' ');
        return bytes(s.replace(at, end - at, entry));
    };
    // `listed` is the number of signatures that both opening and checking must report. In the last
    // row the words stand inside a stream of 22 bytes, so a plain search of the file would find
    // them, but no dictionary has such a key.
    const struct {
        const char* name;
        Bytes pdf;
        std::size_t listed;
    } rows[] = {
        {"no-contents.pdf", with_contents(""), 1},
        {"null-contents.pdf", with_contents("/Contents null"), 1},
        {"says-byte-range.pdf",
         document(1, "", {"<</Length 22>>\nstream\n% /ByteRange [0 1 2 3]\nendstream"}), 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string doc = open(row.name, row.pdf);
        ASSERT_TRUE(call("open_document", {{"id", doc}}));
        auto facts = call("document_facts", {{"id", doc}});
        ASSERT_TRUE(facts) << facts.error();
        // Compared with the same number as the checker's list below: the two counts must agree.
        EXPECT_EQ(json(facts)["signatures"], row.listed);
        auto checked = call("signatures_check", {{"id", doc}});
        ASSERT_TRUE(checked) << checked.error();
        const Json list = json(checked)["signatures"];
        // Fatal, since the lines below index `list[0]`.
        ASSERT_EQ(list.size(), row.listed);
        if (row.listed == 0) continue;
        EXPECT_EQ(list[0]["status"], "invalid");
        EXPECT_EQ(list[0]["integrity"], "altered");
        EXPECT_EQ(list[0]["problem"], "its dictionary holds no signature data");
        EXPECT_EQ(list[0]["field"], "Signature1");
        ASSERT_TRUE(call("close_pdf", {{"id", doc}}));
    }
    (*watch)->watcher().stop();
}

TEST(Prepared, LastTenMinutes) {
    // The reaper thread reads the clock too.
    std::atomic<long> seconds{0};
    // The clock is passed in, so ten minutes go by without waiting: time moves only when the test
    // adds to `seconds`.
    sign_cmds::PreparedSignatures prepared([&seconds] {
        return std::chrono::steady_clock::time_point{} + std::chrono::seconds(seconds.load());
    });
    certs_test::TempDir dir;
    const Identity id = identity(KeyKind::p256, dir.path());
    // Builds a new entry for each `put`; the signer inside carries the key.
    auto entry = [&] { return sign_cmds::Prepared{"doc", {}, id.signer(), "n.pdf", {}}; };
    ASSERT_TRUE(prepared.put("early", entry()));
    // "early" is made at 0 s and "later" at 360 s. At 600 s the first has reached exactly ten
    // minutes and must be gone, while the second is 240 s old.
    seconds += 6 * 60;
    ASSERT_TRUE(prepared.put("later", entry()));
    seconds += 4 * 60;
    // Ten minutes after it was made the first is gone, key and all; the second is still there.
    EXPECT_FALSE(*prepared.take("early"));
    EXPECT_EQ(prepared.held(), 1u);
    // Now 959 s, so "later" is 599 s old, one second short of the limit. Together with the first
    // entry this pins the edge: 599 s is still good, 600 s is not.
    seconds += 359;
    EXPECT_TRUE(*prepared.take("later"));
}

TEST_F(Commands, TrustsAndUntrustsSigners) {
    const Identity other = identity(KeyKind::p384, dir.path(), "Olga Other");
    const std::string der = pades::base64_encode(other.cert);
    ASSERT_TRUE(call("signer_trust", {{"certificate", der}}));
    // Trusting the same certificate again succeeds and adds no second entry, as the size below
    // shows.
    ASSERT_TRUE(call("signer_trust", {{"certificate", der}}));
    auto listed = call("signers_trusted", Json::object());
    ASSERT_EQ(json(listed).size(), 1u);
    EXPECT_EQ(json(listed)[0]["fingerprint"], other.fingerprint());
    ASSERT_TRUE(call("signer_untrust", {{"fingerprint", other.fingerprint()}}));
    EXPECT_EQ(json(call("signers_trusted", Json::object())).size(), 0u);
    // Removing a fingerprint that is not on the list is a success too.
    ASSERT_TRUE(call("signer_untrust", {{"fingerprint", "00"}}));
    // Three ways to break base64: characters outside the alphabet, a length that is no multiple of
    // four, and leftover bits that are not zero ("B" is 1, and its low four bits belong to no
    // byte).
    for (const char* bad : {"not base64!", "AAA", "AB=="})
        EXPECT_EQ(call("signer_trust", {{"certificate", bad}}).error(),
                  "That is not a certificate.")
            << bad;
    // Correct base64 for three zero bytes, so it passes the decoding and fails only when read as a
    // certificate, with the other message.
    EXPECT_EQ(call("signer_trust", {{"certificate", "AAAA"}})
                  .error()
                  .rfind("the certificate cannot be read", 0),
              0u);
}

TEST_F(Commands, ChecksWhenTheTrustedListIsDamaged) {
    const Identity other = identity(KeyKind::p384, dir.path(), "Olga Other");
    // Signed by someone other than the user's kept identity, so "valid" can come only from the
    // trusted list, and damage to that list shows in the status.
    const std::string doc = open("o.pdf", *pades::sign(document(), {}, other.signer(), 1, "p"));
    ASSERT_TRUE(call("signer_trust", {{"certificate", pades::base64_encode(other.cert)}}));
    // Runs the check anew on each use, so the same call sees the list before and after it is
    // damaged.
    auto status = [&] { return json(call("signatures_check", {{"id", doc}}))["signatures"][0]; };
    EXPECT_EQ(status()["status"], "valid");

    const fs::path list = dir.path() / "data" / "certificates" / "trusted.json";
    // JSON cut off in the middle: the file exists and can be read, but it does not parse.
    certs_test::write_bytes(list, bytes("[{\"fingerprint\":"));
    // The check answers, with the signer no longer known.
    auto checked = call("signatures_check", {{"id", doc}});
    ASSERT_TRUE(checked) << checked.error();
    EXPECT_EQ(status()["status"], "unknown");
    EXPECT_EQ(status()["trusted"], false);
    EXPECT_EQ(status()["signer"], "Olga Other");
    // Listing says why; writing over the list stays refused.
    const std::string sentence = "The list of trusted signers cannot be read (";
    EXPECT_EQ(call("signers_trusted", Json::object()).error().rfind(sentence, 0), 0u);
    EXPECT_EQ(call("signer_trust", {{"certificate", pades::base64_encode(other.cert)}})
                  .error()
                  .rfind(sentence, 0),
              0u);
    EXPECT_EQ(
        call("signer_untrust", {{"fingerprint", other.fingerprint()}}).error().rfind(sentence, 0),
        0u);
    // The refused calls must leave the damaged file as it is; writing a fresh list over it would
    // lose the signers it still names.
    EXPECT_EQ(text(certs_test::read_bytes(list)), "[{\"fingerprint\":");
}

TEST(SignaturesCheckRow, ReadsTheIdBeforeTheDocuments) {
    certs_test::TempDir dir;
    // Built without dialogs and with no state managed, so that the missing `files` can be met as a
    // refusal of its own.
    tavoombra::App bare{{dir.path() / "config", dir.path() / "data"}, nullptr};
    // Stops at the first parameter that refuses, in row order, and does not run the command.
    auto first_refusal = [&](const Json& args) -> std::string {
        for (const auto& c : tavoombra::command_table()) {
            if (c.name != "signatures_check") continue;
            for (const auto& p : c.params)
                if (auto why = command::check_param(p, args, bare)) return *why;
            return "";
        }
        return "no such command";
    };
    // Both the id and `files` are missing here; that the id is named shows that it is checked
    // first.
    EXPECT_EQ(first_refusal(Json::object()), "missing required key id");
    EXPECT_EQ(first_refusal({{"id", "x"}}), "state not managed for field `files`");
    bare.manage("files", std::make_shared<files::Files>());
    // An id that was never granted passes, as these checks do not look it up; the command's logic
    // refuses it later, as the next test shows for "nope".
    EXPECT_EQ(first_refusal({{"id", "x"}}), "");
}

TEST_F(Commands, ChecksTheFileAsSaved) {
    auto signed_pdf =
        pades::sign(document(), {}, identity(KeyKind::p256, dir.path()).signer(), 1, "p");
    const std::string doc = open("s.pdf", *signed_pdf);
    auto c = call("signatures_check", {{"id", doc}});
    ASSERT_TRUE(c) << c.error();
    // The signer is neither the kept identity nor on the trusted list, so an intact signature
    // still comes out as "unknown".
    EXPECT_EQ(json(c)["signatures"][0]["status"], "unknown");
    // Overwritten after it was granted: the next check must read the disk again and not answer
    // from the earlier bytes.
    certs_test::write_bytes(dir.path() / "s.pdf", bytes("gone"));
    EXPECT_EQ(call("signatures_check", {{"id", doc}})
                  .error()
                  .rfind("Ombra cannot read this file's structure to check its signatures (", 0),
              0u);
    // A file that is gone gets a different sentence from one that is there but is no PDF.
    fs::remove(dir.path() / "s.pdf");
    EXPECT_EQ(call("signatures_check", {{"id", doc}}).error().rfind("The file cannot be read (", 0),
              0u);
    EXPECT_EQ(call("signatures_check", {{"id", "nope"}}).error(),
              "that file was not chosen in this window");
}

}  // namespace
}  // namespace signing_test
