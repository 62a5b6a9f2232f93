// The system's opener as the window starts it for a link.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "env_var.h"
#include "inherited.h"
#include "temp_dir.h"
#include "wait.h"
#include "gui/jobs/link_opener.h"

namespace {

// The address as its one argument, no stream of the window's, SIGPIPE at
// its default although the window ignores it, the window's process group,
// and reaped once it ends.
TEST(LinkOpener, StartsTheOpenerWithDefaultSignalsAndNoStreams) {
    test_support::TempDir tmp;
    const std::string seen = tmp.path("seen");
    tmp.script("bin/xdg-open",
               "streams=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
               "{ echo $$; printf '%s\\n' \"$@\" \"$streams\"\n"
               "  grep SigIgn /proc/$$/status; cut -d' ' -f5 /proc/$$/stat; } > '" + seen + ".tmp'\n"
               "mv '" + seen + ".tmp' '" + seen + "'\n");
    test_support::EnvVar path("PATH", tmp.path("bin") + ":" + std::getenv("PATH"));
    const auto old = ::signal(SIGPIPE, SIG_IGN);
    velmo::gui::open_link("https://example.org/a b");
    ::signal(SIGPIPE, old);
    ASSERT_TRUE(test_support::wait_until([&] { return tmp.exists("seen"); }));

    const std::string text = tmp.read("seen");
    const size_t first = text.find('\n');
    const pid_t pid = static_cast<pid_t>(std::stol(text.substr(0, first)));
    const std::string sig_ignored = test_support::sigpipe_ignored_at_start() ? "1" : "0";
    // SigIgn in hex: SIGPIPE (13) is the lowest bit of the fourth digit from the right.
    const size_t mask_at = text.find("SigIgn:\t");
    ASSERT_NE(mask_at, std::string::npos) << text;
    const unsigned long long mask = std::stoull(text.substr(mask_at + 8), nullptr, 16);
    EXPECT_EQ(std::to_string((mask >> (SIGPIPE - 1)) & 1), sig_ignored) << text;
    EXPECT_EQ(text.substr(first + 1, mask_at - first - 1),
              "https://example.org/a b\n/dev/null\n/dev/null\n/dev/null\n");
    EXPECT_EQ(text.substr(text.find('\n', mask_at) + 1), std::to_string(::getpgrp()) + "\n");
    // Reaped: a child that ended but was not waited for still answers.
    EXPECT_TRUE(test_support::wait_until([&] { return ::kill(pid, 0) != 0 && errno == ESRCH; }));
}

}  // namespace
