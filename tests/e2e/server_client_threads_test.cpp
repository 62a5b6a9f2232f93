// The window fetches build indexes from worker threads: concurrent requests
// must each get their own answer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "build_server.h"
#include "release/server_client.h"

TEST(ServerClientThreads, ConcurrentIndexFetches) {
    // In this process, not a sandboxed child: keep any proxy away from 127.0.0.1.
    ::setenv("no_proxy", "127.0.0.1,localhost", 1);
    ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
    test_support::BuildServer server;
    for (int i = 0; i < 8; ++i)
        server.write("dl/dev" + std::to_string(i) + "/index.toml",
                     "[[build]]\nos = \"27\"\nprofile = \"p" + std::to_string(i) + "\"\ndate = \"\"\nfiles = []\n");
    server.set_faults({{"/dl/dev3/index.toml", "404"}});
    std::vector<std::string> seen(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            for (int round = 0; round < 5; ++round) {
                auto index = velmo::fetch_build_index(server.url(), "dev" + std::to_string(i));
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
