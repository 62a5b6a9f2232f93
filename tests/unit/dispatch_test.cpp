#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "cli/dispatch.h"

// The usage text lists each command the dispatcher runs, and no other: a
// command added to a table without its lines, or lines left behind for a
// command gone, fail here. (The text itself, as the user reads it, is
// checked end to end.)
TEST(UsageText, ListsExactlyTheCommandsTheDispatcherRuns) {
    std::set<std::string> listed;
    std::istringstream lines(velmo::kUsageText);
    bool in_commands = false;
    for (std::string line; std::getline(lines, line);) {
        if (line == "Lệnh:") in_commands = true;
        if (line.empty()) in_commands = false;
        // A command's line begins with its word two spaces in; the lines
        // that go on explaining it begin further in.
        if (in_commands && line.rfind("  ", 0) == 0 && line[2] != ' ') listed.insert(line.substr(2, line.find(' ', 2) - 2));
    }
    std::set<std::string> run = {"devices"};  // answered by the dispatcher itself
    for (auto family : {velmo::phone_commands, velmo::server_commands, velmo::build_commands, velmo::payload_commands})
        for (const velmo::CommandEntry& entry : family()) EXPECT_TRUE(run.insert(entry.word).second) << entry.word;
    EXPECT_EQ(listed, run);
}
