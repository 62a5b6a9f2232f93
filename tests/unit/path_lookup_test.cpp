// The search-path lookup behind the host tools check.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/build/path_lookup.h"
#include "env_var.h"
#include "temp_dir.h"

using namespace velmo;
using test_support::EnvVar;
using test_support::put_file;
using test_support::TempDir;
namespace fs = std::filesystem;

TEST(SearchPath, WhatCountsAsPresent) {
    TempDir t;
    EnvVar path_var("PATH", std::nullopt);
    put_file(t.path("bin/plain"), "not executable, still counts");
    put_file(t.path("bin/win.exe"), "");
    put_file(t.path("other/late"), "");
    fs::create_directories(t.path("bin/folder"));
    fs::create_symlink(t.path("bin/plain"), t.path("bin/linked"));
    fs::create_symlink(t.path("bin/nothing"), t.path("bin/dangling"));
    path_var.set(t.path("bin") + ":" + t.path("other"));

    struct Case {
        std::string name;
        bool present;
    } cases[] = {{"plain", true},    {"linked", true},   {"win", true},      {"late", true},
                 {"folder", false},  {"dangling", false}, {"missing", false}, {t.path("other/late"), true},
                 {t.path("bin/folder"), false}};
    for (const auto& c : cases) EXPECT_EQ(on_search_path(c.name), c.present) << c.name;

    std::vector<std::string> names = {"plain", "missing", "folder", "late", "dangling"};
    std::vector<size_t> missing;
    for (auto i = next_missing_tool(names); i; i = next_missing_tool(names, *i + 1)) missing.push_back(*i);
    EXPECT_EQ(missing, (std::vector<size_t>{1, 2, 4}));

    // An empty element is the current folder.
    fs::path old = fs::current_path();
    fs::current_path(t.path("other"));
    path_var.set(t.path("bin:"));
    EXPECT_TRUE(on_search_path("late"));
    fs::current_path(old);

    path_var.set(std::nullopt);
    EXPECT_FALSE(on_search_path("plain"));
    EXPECT_FALSE(on_search_path(t.path("other/late")));
    EXPECT_EQ(next_missing_tool(names), 0u);
}
