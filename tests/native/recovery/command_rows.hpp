// Runs rows of the one command table as the dispatcher does (parameters checked in order, then
// the logic), against a real App, Files, Bases, Sidecars and file watcher in a fresh folder.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "../files/temp_dir.hpp"
#include "command_table.hpp"
#include "files/files.hpp"
#include "save/save.hpp"
#include "sidecar.hpp"
#include "signing/cmds.hpp"
#include "watch.hpp"
#include "../fake_dialogs.hpp"

namespace rows {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

class Rows : public TempDir {
protected:
    void SetUp() override {
        TempDir::SetUp();
        // open_document writes the suite journal and reads the settings: keep both in here.
        ::setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
        ::setenv("HOME", (dir_ / "home").c_str(), 1);
        app_ = std::make_unique<tavoombra::App>(tavoombra::Dirs{dir_ / "config", dir_ / "data"},
                                                nullptr, &dialogs_);
        app_->manage("files", files_);
        app_->manage("bases", bases_);
        app_->manage("sidecars", sidecars_);
        app_->manage("pending", std::make_shared<tavoombra::sign_cmds::Pending>());
        auto w = tavoombra::watch::Watch::create(*app_);
        ASSERT_TRUE(w) << w.error();
        watch_ = *w;
        app_->manage("watch", watch_);
    }
    void TearDown() override {
        watch_->watcher().stop();
        TempDir::TearDown();
    }

    tavoombra::command::Outcome call(std::string_view name, Json args = Json::object(),
                                     tavoombra::command::Request request = {}) {
        // As the page's JSON text gives them (non-negative numbers read as unsigned).
        args = Json::parse(args.dump());
        static const auto table = tavoombra::command_table();
        for (const auto& row : table) {
            if (row.name != name) continue;
            for (const auto& p : row.params) {
                if (auto why = tavoombra::command::check_param(p, args, *app_))
                    return tavo::fail(*why);
            }
            tavoombra::command::Args a(*app_, std::move(args), std::move(request), nullptr);
            return row.logic(a);
        }
        ADD_FAILURE() << "no command " << name;
        return tavo::fail("no command");
    }
    // The JSON answer of a call that must succeed.
    Json ok(std::string_view name, Json args = Json::object()) {
        auto r = call(name, std::move(args));
        EXPECT_TRUE(r) << name << ": " << (r ? "" : r.error());
        if (!r) return nullptr;
        if (std::holds_alternative<tavoombra::command::Null>(*r)) return nullptr;
        return std::get<Json>(*r);
    }
    std::string error(std::string_view name, Json args = Json::object(),
                      tavoombra::command::Request request = {}) {
        auto r = call(name, std::move(args), std::move(request));
        EXPECT_FALSE(r) << name << " succeeded";
        return r ? std::string() : r.error();
    }

    std::string grant(const fs::path& p) { return files_->grant(p)->id; }
    // Granted and opened as the page opens a document.
    std::string open(const fs::path& p) {
        const auto id = grant(p);
        ok("open_document", {{"id", id}});
        return id;
    }

    FakeDialogs dialogs_;
    std::unique_ptr<tavoombra::App> app_;
    std::shared_ptr<tavoombra::files::Files> files_ = std::make_shared<tavoombra::files::Files>();
    std::shared_ptr<tavoombra::save::Bases> bases_ = std::make_shared<tavoombra::save::Bases>();
    std::shared_ptr<tavoombra::sidecar::Sidecars> sidecars_ =
        std::make_shared<tavoombra::sidecar::Sidecars>();
    std::shared_ptr<tavoombra::watch::Watch> watch_;
};

inline std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// SHA-256 of a file by the system's own tool, as lowercase hex.
inline std::string sha256sum(const fs::path& p) {
    const std::string command = "sha256sum '" + p.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    char out[65] = {};
    if (!pipe) return {};
    const std::size_t n = std::fread(out, 1, 64, pipe);
    ::pclose(pipe);
    return std::string(out, n);
}

}  // namespace rows
