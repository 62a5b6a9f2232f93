/*
 * Tests the build-server client. It turns the configured server text into a per-device base URL
 * and a root URL, and picks that setting from --server or Engine's config.toml. It also looks up a
 * build by os or profile, formats sizes and the listing line, and fetches build indexes from many
 * threads at once against a local test server.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "build_server.h"
#include "engine/server/server_client.h"
#include "temp_dir.h"

using namespace velmo;

TEST(ServerAddress, DeviceAndRootAddresses) {
    const std::string device_unset =
        "Chưa đặt máy chủ (http://… hoặc https://…). Đặt trong Engine/config.toml hoặc --server";
    const std::string root_unset = "Chưa đặt máy chủ (Engine/config.toml: server = \"https://…/dl\")";
    struct Case {
        // An empty device means both helpers must refuse this server text.
        std::string server, device, root;  // empty: refused
    } cases[] = {
        {"https://example.org/dl", "https://example.org/dl/sheng", "https://example.org"},
        {"  http://example.org/dl///  ", "http://example.org/dl/sheng", "http://example.org"},
        {"\u3000https://example.org/a/\t", "https://example.org/a/sheng", "https://example.org/a"},
        {"https://example.org//dl", "https://example.org//dl/sheng", "https://example.org/"},
        {"https://example.org/dl/dl", "https://example.org/dl/dl/sheng", "https://example.org/dl"},
        {"https://", "", ""},
        {"HTTPS://example.org", "", ""},
        {"ftp://example.org", "", ""},
        {"", "", ""},
        {"   ", "", ""},
    };
    for (const auto& c : cases) {
        auto d = device_base_url(c.server, "sheng");
        auto r = server_root_url(c.server);
        if (c.device.empty()) {
            ASSERT_FALSE(d.ok()) << c.server;
            EXPECT_EQ(d.error(), device_unset);
            ASSERT_FALSE(r.ok()) << c.server;
            EXPECT_EQ(r.error(), root_unset);
        } else {
            ASSERT_TRUE(d.ok()) << c.server;
            EXPECT_EQ(*d, c.device);
            ASSERT_TRUE(r.ok()) << c.server;
            EXPECT_EQ(*r, c.root);
        }
    }
}

// load_server_setting returns the `server` string from config.toml in the given folder as written,
// untrimmed. A missing file, a TOML syntax error and a non-string value each give "".
// server_setting takes the --server option whenever it is present and otherwise falls back to the
// file.
TEST(ServerAddress, SettingFromOptionOrConfigFile) {
    namespace fs = std::filesystem;
    test_support::TempDir holder;
    const fs::path dir = holder.dir();
    // ofstream opens in truncate mode, so each call replaces the whole file.
    auto write_config = [&](const std::string& text) { std::ofstream(dir / "config.toml") << text; };

    EXPECT_EQ(load_server_setting(dir.string()), "");  // no file
    write_config("server = \"   \"\n");
    EXPECT_EQ(load_server_setting(dir.string()), "");
    write_config("server = \"  https://example.org/dl \"\n");
    EXPECT_EQ(load_server_setting(dir.string()), "  https://example.org/dl ");
    EXPECT_EQ(server_setting({}, dir.string()), "  https://example.org/dl ");
    // --server wins even when empty; the file is then not read.
    EXPECT_EQ(server_setting({{"--server", ""}}, dir.string()), "");
    EXPECT_EQ(server_setting({{"--server", "http://127.0.0.1:9"}}, dir.string()), "http://127.0.0.1:9");
    write_config("server = [\n");
    EXPECT_EQ(load_server_setting(dir.string()), "");
    write_config("server = 5\n");
    EXPECT_EQ(load_server_setting(dir.string()), "");
}

// A query matches a build whose os (first field) or profile (second field) equals it exactly. The
// first build in list order wins: "27" matches the second build's profile and the third's os, and
// the second is returned. "2" matches nothing, since matching is not by prefix.
TEST(ServerBuilds, FindBuildByOsOrProfile) {
    std::vector<Build> builds = {Build{"26", "a", "", {}}, Build{"x", "27", "", {}}, Build{"27", "c", "", {}}};
    EXPECT_EQ(find_build(builds, "27")->profile, "27");
    EXPECT_EQ(find_build(builds, "c")->profile, "c");
    EXPECT_EQ(find_build(builds, "26")->profile, "a");
    EXPECT_FALSE(find_build(builds, "2").has_value());
    EXPECT_FALSE(find_build({}, "27").has_value());
}

// gb_text divides by 10^9 and keeps two decimals, with ties going to the even digit. For example,
// 125,000,000 gives 0.125, which becomes 0.12, and 375,000,000 gives 0.375, which becomes 0.38.
// Just under a half-hundredth rounds down: 4,999,999 gives 0.00.
TEST(ServerBuilds, GigabytesRoundToEvenAndRemoteLinePadsByCharacters) {
    struct Case {
        uint64_t bytes;
        const char* text;
    } cases[] = {{0, "0.00"}, {125'000'000, "0.12"}, {375'000'000, "0.38"}, {1'500'000'000, "1.50"},
                 {4'999'999, "0.00"}, {5'000'001, "0.01"}, {123'456'789'012, "123.46"}};
    for (const auto& c : cases) EXPECT_EQ(gb_text(c.bytes), c.text) << c.bytes;

    Build b{"27", "p", "2025-01-02", {FileEntry{"boot", "p/a", 1'000'000'000, ""}, FileEntry{"root", "p/b", 500'000'000, ""}}};
    // The os is padded to 10 characters, then a space and the profile padded to 24, then the date,
    // total size and file count. Padding counts characters, not bytes: "bản-thử" is 7 characters
    // and gets 17 spaces. The size is the sum over files: 1e9 + 5e8 gives 1.50 GB.
    EXPECT_EQ(remote_line(b), "27" + std::string(8, ' ') + " p" + std::string(23, ' ') + " 2025-01-02  1.50 GB  2 file\n");
    EXPECT_EQ(remote_line(Build{"macos-27", "bản-thử", "", {}}),
              "macos-27   bản-thử" + std::string(17, ' ') + "   0.00 GB  0 file\n");
    // Sizes whose sum passes 64 bits do not wrap around.
    const uint64_t huge = 9'223'372'036'854'775'807u;
    // Three times 2^63-1 is 27670116110564327421 bytes, shown as 27670116110.56 GB, so the sum is
    // kept beyond 64 bits.
    EXPECT_EQ(remote_line(Build{"27", "p", "d", {{"boot", "p/a", huge, ""}, {"root", "p/b", huge, ""},
                                                 {"root", "p/c", huge, ""}}}),
              "27         p" + std::string(23, ' ') + " d  27670116110.56 GB  3 file\n");
    EXPECT_EQ(remote_line(Build{"27", "p", "d", {{"boot", "p/a", UINT64_MAX, ""}, {"root", "p/b", 1, ""}}}),
              "27         p" + std::string(23, ' ') + " d  18446744073.71 GB  2 file\n");
    // A longer text is printed whole.
    EXPECT_EQ(remote_line(Build{"macos-27-long", std::string(30, 'x'), "d", {}}),
              "macos-27-long " + std::string(30, 'x') + " d  0.00 GB  0 file\n");
}

// The window fetches build indexes from worker threads: concurrent requests
// must each get their own answer.
TEST(ServerClientThreads, ConcurrentIndexFetches) {
    // In this process, not a sandboxed child: keep any proxy away from 127.0.0.1.
    ::setenv("no_proxy", "127.0.0.1,localhost", 1);
    ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
    // Serves files from a local HTTP server; server.url() is the base that fetch_build_index is
    // given.
    test_support::BuildServer server;
    // Eight device folders each hold a one-build index whose profile names its device, so a
    // crossed answer is visible.
    for (int i = 0; i < 8; ++i)
        server.write("dl/dev" + std::to_string(i) + "/index.toml",
                     "[[build]]\nos = \"27\"\nprofile = \"p" + std::to_string(i) + "\"\ndate = \"\"\nfiles = []\n");
    // dev3's index answers 404, so one thread must end with the error text instead of a profile.
    server.set_faults({{"/dl/dev3/index.toml", "404"}});
    std::vector<std::string> seen(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        // i is captured by value so each thread keeps its own device. seen is shared, but each
        // thread writes only its own slot, so no lock is needed.
        threads.emplace_back([&, i] {
            for (int round = 0; round < 5; ++round) {
                auto index = velmo::fetch_build_index(server.url(), "dev" + std::to_string(i));
                // Only the last of the five rounds is kept: the first build's profile, or the
                // error text.
                seen[i] = index ? index->build.at(0).profile : index.error();
            }
        });
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < 8; ++i) {
        if (i == 3)
            EXPECT_EQ(seen[i], "Không tải được " + server.url() + "/dev3/index.toml: http status: 404");
        else
            EXPECT_EQ(seen[i], "p" + std::to_string(i));
    }
}
