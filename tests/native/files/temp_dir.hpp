// A fresh folder per test, removed afterwards, with writers for fixture files.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

class TempDir : public ::testing::Test {
protected:
    void SetUp() override {
        static std::atomic<int> n{0};
        dir_ = std::filesystem::temp_directory_path() /
               ("ombra_files_" + std::to_string(::getpid()) + "_" + std::to_string(n++));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        // Folders made read-only by a test must be writable again to be removed.
        for (auto& e : std::filesystem::recursive_directory_iterator(dir_)) {
            if (e.is_directory()) ::chmod(e.path().c_str(), 0755);
        }
        std::filesystem::remove_all(dir_);
    }
    std::filesystem::path write(const std::string& name, const std::string& bytes) {
        const auto p = dir_ / name;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    std::filesystem::path write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        return write(name, std::string(bytes.begin(), bytes.end()));
    }
    std::filesystem::path dir_;
};
