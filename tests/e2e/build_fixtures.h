#pragma once
// Local git repositories and a device catalogue for the build commands'
// end-to-end tests.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "harness.h"
#include "platform/process.h"
#include "platform/text.h"
#include "temp_dir.h"

namespace build_e2e {

using test_support::file_text;
using test_support::put_file;

// Submodules over file:// are refused by default; the tests' repositories
// are all local.
inline const std::vector<std::pair<std::string, std::string>> kGitEnv = {
    {"GIT_AUTHOR_NAME", "Test"},         {"GIT_AUTHOR_EMAIL", "test@example.org"},
    {"GIT_COMMITTER_NAME", "Test"},      {"GIT_COMMITTER_EMAIL", "test@example.org"},
    {"GIT_CONFIG_COUNT", "2"},           {"GIT_CONFIG_KEY_0", "protocol.file.allow"},
    {"GIT_CONFIG_VALUE_0", "always"},    {"GIT_CONFIG_KEY_1", "init.defaultBranch"},
    {"GIT_CONFIG_VALUE_1", "main"},
};

inline void use_git_env(e2e::Sandbox& box) {
    for (const auto& [k, v] : kGitEnv) box.env[k] = v;
}

// Runs git in `dir`; the test fails on a failing run. Answers stdout trimmed.
inline std::string git(const std::string& dir, const std::vector<std::string>& args) {
    std::vector<std::string> full = {"-C", dir};
    full.insert(full.end(), args.begin(), args.end());
    auto r = velmo::run_captured(velmo::Command{"git", full, kGitEnv, std::nullopt, false});
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    if (!r.ok()) return "";
    EXPECT_TRUE(r->status.success()) << "git " << velmo::join(args, " ") << ": " << r->err;
    return std::string(velmo::trim(r->out));
}

// A repository with the given files in one commit; answers the commit id.
inline std::string make_repo(const std::string& dir, const std::map<std::string, std::string>& files) {
    std::filesystem::create_directories(dir);
    git(dir, {"init", "-q"});
    for (const auto& [rel, text] : files) test_support::put_file(dir + "/" + rel, text);
    git(dir, {"add", "-A"});
    git(dir, {"commit", "-q", "-m", "start"});
    return git(dir, {"rev-parse", "HEAD"});
}

inline std::string commit_all(const std::string& dir, const std::string& message) {
    git(dir, {"add", "-A"});
    git(dir, {"commit", "-q", "-m", message});
    return git(dir, {"rev-parse", "HEAD"});
}

// Lines of the output that begin with one of the prefixes: ours among
// git's chatter.
inline std::vector<std::string> lines_starting(const std::string& out, const std::vector<std::string>& prefixes) {
    std::vector<std::string> kept;
    for (auto line : velmo::split_lines(out))
        for (const auto& p : prefixes)
            if (velmo::starts_with(line, p)) {
                kept.emplace_back(line);
                break;
            }
    return kept;
}

}  // namespace build_e2e
