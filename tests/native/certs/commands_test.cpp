// The certificate commands through their table rows, with dialogs that answer as told.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <future>
#include <thread>

#include "../fake_dialogs.hpp"
#include "helpers.hpp"
#include "signing/cmds.hpp"
#include "signing/certs_pkcs12.hpp"

namespace certs_test {
namespace {

namespace fs = std::filesystem;
using tavoombra::App;
using tavoombra::command::Json;
using tavoombra::command::Outcome;
namespace sign_cmds = tavoombra::sign_cmds;
namespace command = tavoombra::command;

// A fresh app for one test, over a temporary folder, scripted dialogs and a keyring in memory.
// Tests set the dialogs' answers, run a command by name through its row, then look at the reply,
// the recorded dialog request and the files on disk. The app holds a pointer to the dialogs and is
// given paths under the folder, so both are declared before it and destroyed after it.
struct Commands {
    TempDir dir;
    FakeDialogs dialogs;
    // Kept here as well as given to the store, so a test can count what remains in it after a
    // deletion.
    std::shared_ptr<keychain::MemoryKeychain> keyring =
        std::make_shared<keychain::MemoryKeychain>();
    App app{{dir.path() / "config", dir.path() / "data"}, nullptr, &dialogs};

    Commands() {
        // These keys must match the state names in the rows, "certs" and "pending", since the
        // commands find their state by them.
        app.manage("certs",
                   std::make_shared<sign_cmds::Certs>(certs::StoreOptions{keyring, nullptr}));
        app.manage("pending", std::make_shared<sign_cmds::Pending>());
    }

    // Serves one call as the dispatcher does: every parameter read in row order, the first
    // that cannot be obtained rejects the call before the logic runs.
    Outcome call(std::string_view name, Json args) {
        for (const auto& c : sign_cmds::commands()) {
            if (c.name != name) continue;
            // Stops at the first parameter that fails, so with several bad arguments the row's
            // order decides which error a test sees.
            for (const auto& p : c.params)
                if (auto why = command::check_param(p, args, app))
                    return tavo::fail("invalid args: " + *why);
            // The arguments are moved only now because the checks above still read them.
            command::Args a(app, std::move(args), {}, nullptr);
            return c.logic(a);
        }
        return tavo::fail("unknown command");
    }

    // For calls that should succeed: a failure throws with the command's name and text, which ends
    // the test there. A success that carries something other than JSON comes back as null, like a
    // JSON null.
    Json value(std::string_view name, Json args = Json::object()) {
        Outcome o = call(name, std::move(args));
        if (!o) throw std::runtime_error(std::string(name) + ": " + o.error());
        if (auto* j = std::get_if<Json>(&*o)) return *j;
        return nullptr;
    }

    // For calls that may fail: an empty string means the command succeeded, so comparing with ""
    // is a test for success.
    std::string error(std::string_view name, Json args = Json::object()) {
        Outcome o = call(name, std::move(args));
        return o ? "" : o.error();
    }

    // The new identity is left unlocked for this run and out of the keyring. Tests that need a
    // locked one call cert_lock afterwards.
    Json create(const std::string& name, const std::string& password = "password1") {
        return value("cert_create", {{"identity",
                                      {{"name", name},
                                       {"validFrom", "2026-03-10"},
                                       {"validUntil", "2030-03-10"},
                                       {"keyType", "p256"}}},
                                     {"password", password},
                                     {"remember", false}});
    }

    // Builds the file without going through the store, so an import meets a certificate the store
    // does not hold yet.
    fs::path p12_file(const std::string& name, const std::string& password) {
        PKey key = p256();
        Bytes file = *certs::pkcs12::build(pkcs8(key.get()), {simple_cert(name, key.get())},
                                           password, "({})");
        fs::path p = dir.path() / (name + ".p12");
        write_bytes(p, file);
        return p;
    }

    // Plays the user choosing one file and returns the token that cert_import takes in place of a
    // path. If the pick gave null, turning the absent token into a string would throw.
    std::string pick(const fs::path& p) {
        dialogs.open_answer = {p};
        return value("cert_pick")["token"];
    }
};

// Guards the contract between page and commands: names, run modes, and parameters with their types
// and order. Order counts because the first parameter that cannot be obtained decides the error. A
// change to a row has to be made here too.
TEST(CommandTable, RowsNameTheirValuesInOrder) {
    using T = command::Type;
    // The expected form of a row. An app parameter has no key, so its string is empty.
    struct Row {
        const char* name;
        command::Runs runs;
        std::vector<std::pair<T, std::string>> params;
    };
    const std::vector<Row> rows = {
        {"cert_list", command::Runs::sync, {{T::app, ""}, {T::state, "certs"}}},
        {"cert_create",
         command::Runs::pool,
         {{T::app, ""},
          {T::record, "identity"},
          {T::string, "password"},
          {T::boolean, "remember"}}},
        {"cert_delete",
         command::Runs::sync,
         {{T::app, ""}, {T::state, "certs"}, {T::string, "id"}}},
        {"cert_export",
         command::Runs::async,
         {{T::app, ""},
          {T::string, "id"},
          {T::state, "certs"},
          {T::opt, "password"},
          {T::string, "exportPassword"},
          {T::string, "name"}}},
        {"cert_export_public",
         command::Runs::async,
         {{T::app, ""}, {T::string, "id"}, {T::state, "certs"}, {T::string, "name"}}},
        {"cert_import",
         command::Runs::sync,
         {{T::app, ""},
          {T::state, "certs"},
          {T::state, "pending"},
          {T::string, "token"},
          {T::string, "password"},
          {T::boolean, "remember"}}},
        {"cert_lock", command::Runs::sync, {{T::app, ""}, {T::state, "certs"}, {T::string, "id"}}},
        {"cert_pick", command::Runs::async, {{T::app, ""}, {T::state, "pending"}}},
        {"cert_unlock",
         command::Runs::sync,
         {{T::app, ""},
          {T::state, "certs"},
          {T::string, "id"},
          {T::string, "password"},
          {T::boolean, "remember"}}},
        {"signers_trusted", command::Runs::sync, {{T::app, ""}, {T::state, "certs"}}},
    };
    auto table = sign_cmds::commands();
    // Must stop the test on a mismatch, because the loop indexes both tables by the same number.
    ASSERT_EQ(table.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(table[i].name, rows[i].name);
        EXPECT_EQ(table[i].runs, rows[i].runs);
        std::vector<std::pair<T, std::string>> params;
        for (const auto& p : table[i].params) params.emplace_back(p.type, std::string(p.key));
        EXPECT_EQ(params, rows[i].params);
    }
}

TEST(CommandArgs, MissingAndMalformedArgumentsNeverReachTheLogic) {
    Commands c;
    std::string id = c.create("Holder")["id"];
    // A boolean left out is an error and does not count as false, so the page has to send
    // `remember` each time.
    EXPECT_NE(c.error("cert_unlock", {{"id", id}, {"password", "password1"}}).find("remember"),
              std::string::npos);
    EXPECT_EQ(
        c.error("cert_create",
                {{"identity",
                  {{"validFrom", "2026-03-10"}, {"validUntil", "2030-03-10"}, {"keyType", "p256"}}},
                 {"password", "password1"},
                 {"remember", false}}),
        "invalid args: missing field `name`");
    // Only the field's name is looked for, which leaves the wording for a value of the wrong type
    // free to change.
    EXPECT_NE(c.error("cert_create",
                      {{"identity", {{"name", 5}}}, {"password", "x"}, {"remember", false}})
                  .find("`name`"),
              std::string::npos);
    // No password: the logic runs and finds the identity unlocked in this run.
    EXPECT_EQ(c.error("cert_export", {{"id", id}, {"exportPassword", "password2"}, {"name", "H"}}),
              "");
    // Unlike `password`, which may be absent, the export password is required.
    EXPECT_NE(c.error("cert_export", {{"id", id}, {"name", "H"}}).find("exportPassword"),
              std::string::npos);
}

TEST(CertCommands, CreateListLockUnlockDelete) {
    Commands c;
    EXPECT_EQ(c.value("cert_list"), Json::array());
    Json made = c.create("Holder");
    std::string id = made["id"];
    EXPECT_EQ(made["issuer"], "Self-signed");
    EXPECT_FALSE(made.contains("note"));
    EXPECT_EQ(c.value("cert_list").size(), 1u);
    // The file is named after the id, not the holder, so a holder's name has no part in the path.
    EXPECT_TRUE(fs::exists(c.dir.path() / "data" / "certificates" / (id + ".p12")));

    EXPECT_EQ(c.value("cert_lock", {{"id", id}})["unlocked"], false);
    // The wrong password must leave the identity as it was, since the right one has to open it
    // just below.
    EXPECT_EQ(c.error("cert_unlock", {{"id", id}, {"password", "nope nope"}, {"remember", false}}),
              certs::kWrongPassword);
    // Remembering puts an entry in the keyring. That gives the check for an empty keyring after
    // the deletion its meaning: deleting has to remove the secret as well as the files.
    Json unlocked =
        c.value("cert_unlock", {{"id", id}, {"password", "password1"}, {"remember", true}});
    EXPECT_EQ(unlocked["unlocked"], true);
    EXPECT_EQ(unlocked["remembered"], true);
    EXPECT_EQ(c.error("cert_lock", {{"id", "xyz"}}), "There is no such certificate.");

    EXPECT_EQ(c.value("cert_delete", {{"id", id}}), nullptr);
    EXPECT_EQ(c.value("cert_list"), Json::array());
    EXPECT_EQ(c.keyring->size(), 0u);
    EXPECT_EQ(c.value("signers_trusted"), Json::array());
}

// Eight threads ask for the store at once, before anything has built it. Getting one pointer in
// all eight slots shows that a race for the first use does not make two stores over one folder.
TEST(CertCommands, TheStoreIsBuiltOnceForEveryCaller) {
    Commands c;
    // This variable shares its name with the namespace. `certs::Store` below still works because a
    // name before `::` is looked up among namespaces and types only.
    auto& certs = *c.app.state<sign_cmds::Certs>("certs");
    std::vector<std::shared_ptr<certs::Store>> seen(8);
    // Every thread writes its own slot of a vector that is not resized, so no lock is needed. The
    // slots are read only after the joins.
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] { seen[i] = *sign_cmds::store(c.app, certs); });
    for (auto& t : threads) t.join();
    for (const auto& s : seen) EXPECT_EQ(s, seen.front());
    EXPECT_EQ(seen.front()->folder(), c.dir.path() / "data" / "certificates");
    // With no data folder there is nowhere to keep certificates, so asking for the store must
    // fail. The holder is new, so a store built earlier cannot hide that.
    App nowhere{{}, nullptr};
    sign_cmds::Certs empty;
    EXPECT_FALSE(sign_cmds::store(nowhere, empty).ok());
}

// A token stands for one picked file. It outlives a wrong password, so the user can retype without
// choosing again, and it ends with a success or a failure that retyping would not mend.
TEST(CertImport, AWrongPasswordKeepsThePickOtherFailuresEndIt) {
    Commands c;
    fs::path file = c.p12_file("Imported", "file password");
    std::string token = c.pick(file);
    EXPECT_EQ(token.size(), 32u);
    EXPECT_EQ(c.dialogs.opened->filters.size(), 1u);
    EXPECT_EQ(c.dialogs.opened->filters[0].name, "Certificates with their keys");
    // Both letter cases are listed, so files named in capitals are offered too.
    EXPECT_EQ(c.dialogs.opened->filters[0].patterns,
              (std::vector<std::string>{"*.p12", "*.pfx", "*.P12", "*.PFX"}));
    EXPECT_FALSE(c.dialogs.opened->multiple);
    EXPECT_EQ(c.dialogs.opened->title, "Import .p12");
    Json args = {{"token", token}, {"password", "guess guess"}, {"remember", false}};
    EXPECT_EQ(c.error("cert_import", args),
              "wrong-password:The password is not right for this file.");
    // Same token, new password: this succeeds only if the failed try left the pick in place.
    args["password"] = "file password";
    Json imported = c.value("cert_import", args);
    EXPECT_EQ(imported["name"], "Imported");
    EXPECT_EQ(c.error("cert_import", args), "Choose the file again.");

    // Another failure (already on this device) also uses the pick up.
    std::string again = c.pick(file);
    // The file and password are right this time, so the only thing left to refuse is the
    // duplicate.
    Json second = {{"token", again}, {"password", "file password"}, {"remember", false}};
    EXPECT_EQ(c.error("cert_import", second),
              "This certificate is already on this device, as \u201cImported\u201d.");
    EXPECT_EQ(c.error("cert_import", second), "Choose the file again.");

    // A token that was not issued gets the same answer as one used up.
    EXPECT_EQ(c.error("cert_import", {{"token", "never"}, {"password", "x"}, {"remember", false}}),
              "Choose the file again.");
    // An empty answer is the user closing the dialog, which gives null and not an error.
    c.dialogs.open_answer = {};
    EXPECT_EQ(c.value("cert_pick"), nullptr);
}

// Checks both sides of the limit. A file of exactly the limit is read and refused for its content,
// while one byte more is refused for its size. The size and reading failures keep the token, the
// content failure ends it.
TEST(CertImport, SizeIsCheckedBeforeMoreThanOneMebibyteIsRead) {
    Commands c;
    fs::path exact = c.dir.path() / "exact.p12";
    write_bytes(exact, Bytes(sign_cmds::kMaxCertificateFile, 0x30));
    fs::path over = c.dir.path() / "over.p12";
    write_bytes(over, Bytes(sign_cmds::kMaxCertificateFile + 1, 0x30));
    struct Case {
        fs::path file;
        std::string error;
        bool kept;  // the token stays for another try
    };
    const std::vector<Case> cases = {
        {exact, "This file is not a certificate with its key that Ombra can read (", false},
        {over, "This file is too large to be a certificate.", true},
        // Endless: only a reader that stops after the limit answers at all.
        {"/dev/zero", "This file is too large to be a certificate.", true},
        {c.dir.path() / "gone.p12",
         "The file cannot be read (the file cannot be read (entity not found)).", true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.file.string());
        std::string token = c.pick(k.file);
        Json args = {{"token", token}, {"password", "password1"}, {"remember", false}};
        // rfind from position 0 is a test for a prefix, so the detail after the opening words may
        // vary. The call in the message runs only if the check fails.
        EXPECT_EQ(c.error("cert_import", args).rfind(k.error, 0), 0u)
            << c.error("cert_import", args);
        // A second try tells whether the token survived. For exact.p12 it answers "Choose the file
        // again.", matching kept = false. For over.p12 the size error comes again, matching kept =
        // true.
        EXPECT_EQ(c.error("cert_import", args) == "Choose the file again.", !k.kept);
    }
}

// Opening a FIFO for reading normally waits until someone opens it for writing, so a plain open
// would hang the command on such a file.
TEST(CertImport, AFifoUnderACertificateNameAnswersAtOnce) {
    Commands c;
    fs::path fifo = c.dir.path() / "pipe.p12";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string token = c.pick(fifo);
    Json args = {{"token", token}, {"password", "password1"}, {"remember", false}};
    // Runs on another thread so the test can give up waiting. The future's destructor waits for
    // that thread as well, so a stuck reader has to be released before the test can end.
    auto answer = std::async(std::launch::async, [&] { return c.error("cert_import", args); });
    if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        // Let the blocked reader go before failing.
        int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        ADD_FAILURE() << "cert_import waits for a writer of the FIFO";
        if (writer >= 0) ::close(writer);
    }
    EXPECT_EQ(answer.get().rfind("This file is not a certificate with its key", 0), 0u);
}

// Follows one export in the order a user meets it: refusals that need no dialog, a cancelled
// dialog, a written file, and a target folder that is gone.
TEST(CertExport, RefusesBeforeTheDialogAndWritesWhatWasChosen) {
    Commands c;
    std::string id = c.create("Ana/Rossi")["id"];
    // Creation leaves the identity unlocked, and then the export would need no password. Locking
    // it makes the null password below matter.
    c.value("cert_lock", {{"id", id}});
    Json args = {
        {"id", id}, {"password", nullptr}, {"exportPassword", "export pw"}, {"name", "Ana/Rossi"}};
    EXPECT_EQ(c.error("cert_export", args), certs::kLocked);
    // The identity is still locked and its password still null, yet the answer is about length:
    // the export password is checked before the lock.
    args["exportPassword"] = "short";
    EXPECT_EQ(c.error("cert_export", args), "The export password needs at least 8 characters.");
    // Neither refusal may have opened the save dialog, so the user is not asked for a place before
    // the export can work.
    EXPECT_EQ(c.dialogs.saves, 0);

    args["password"] = "password1";
    args["exportPassword"] = "export pw";
    c.dialogs.save_answer = std::nullopt;
    EXPECT_EQ(c.value("cert_export", args), nullptr);
    // The slash in the holder's name becomes an underscore, since in a file name it would separate
    // folders.
    EXPECT_EQ(c.dialogs.saved->name, "Ana_Rossi.p12");
    EXPECT_EQ(c.dialogs.saved->title, "Export .p12");
    ASSERT_EQ(c.dialogs.saved->filters.size(), 1u);
    EXPECT_EQ(c.dialogs.saved->filters[0].name, "Certificate with its key");
    EXPECT_EQ(c.dialogs.saved->filters[0].patterns, std::vector<std::string>{"*.p12"});

    fs::path out = c.dir.path() / "out" / "mine.p12";
    fs::create_directories(out.parent_path());
    c.dialogs.save_answer = out;
    // The reply gives the file's name alone, without the folder it went to.
    EXPECT_EQ(c.value("cert_export", args), (Json{{"name", "mine.p12"}}));
    // Reading it back with the export password shows that the file is protected by that one and
    // not by the identity's own.
    auto reading = certs::pkcs12::read(read_bytes(out), "export pw");
    EXPECT_NE(std::get_if<certs::pkcs12::Contents>(&reading), nullptr);
    // Nothing else may be left in the folder, such as a temporary file from the writing.
    EXPECT_EQ(names_in(out.parent_path()), std::vector<std::string>{"mine.p12"});

    c.dialogs.save_answer = c.dir.path() / "no-such-folder" / "x.p12";
    EXPECT_EQ(c.error("cert_export", args), "The folder is no longer there.");
}

TEST(CertExport, PublicCertificateIsTheStoredDer) {
    Commands c;
    std::string id = c.create("Public")["id"];
    fs::path out = c.dir.path() / "public.cer";
    c.dialogs.save_answer = out;
    EXPECT_EQ(c.value("cert_export_public", {{"id", id}, {"name", "Public"}}),
              (Json{{"name", "public.cer"}}));
    EXPECT_EQ(c.dialogs.saved->name, "Public.cer");
    EXPECT_EQ(c.dialogs.saved->title, "Export public certificate");
    EXPECT_EQ(c.dialogs.saved->filters[0].name, "Certificate");
    EXPECT_EQ(c.dialogs.saved->filters[0].patterns,
              (std::vector<std::string>{"*.cer", "*.crt"}));
    // Compares bytes with the store's own copy, so the export must not encode the certificate
    // again. The command has no password parameter, as the private key plays no part.
    EXPECT_EQ(read_bytes(out), read_bytes(c.dir.path() / "data" / "certificates" / (id + ".cer")));
    EXPECT_EQ(c.error("cert_export_public", {{"id", "xyz"}, {"name", "P"}}),
              "There is no such certificate.");
    c.dialogs.save_answer = std::nullopt;
    EXPECT_EQ(c.value("cert_export_public", {{"id", id}, {"name", "Public"}}), nullptr);
}

// This app is given no dialogs at all. The command is called directly, without the table, and must
// answer with a sentence instead of using the absent dialogs.
TEST(CertCommands, NoWindowNoDialog) {
    TempDir dir;
    App app{{dir.path() / "c", dir.path() / "d"}, nullptr};
    sign_cmds::Pending pending;
    auto picked = sign_cmds::cert_pick(app, pending);
    ASSERT_FALSE(picked.ok());
    EXPECT_EQ(picked.error(), "No file dialog can be shown in this window.");
}

}  // namespace
}  // namespace certs_test
