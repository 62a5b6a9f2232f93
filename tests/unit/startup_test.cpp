/*
 * Tests how the command line splits into options and a command word, and how the Engine folder is
 * chosen from --dir, the working folder and the executable's path.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "cli/startup.h"
#include "temp_dir.h"

using namespace velmo;
namespace fs = std::filesystem;

TEST(CommandLineParse, OptionsAndCommandWords) {
    // An option always takes the next word as its value, even one starting with "--", so --os gets
    // "--root". A repeated option keeps the last value, "". The first free word, "pull", is the
    // command.
    auto r = parse_command_line({"--os", "--root", "pull", "--device", "a", "--device", "", "--skip-root"});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->command, "pull");
    EXPECT_EQ(r->options.at("--os"), "--root");
    EXPECT_EQ(r->options.count("--root"), 0u);
    EXPECT_EQ(r->options.at("--device"), "");
    // A trailing option with no word after it is present with an empty value. option_value gives
    // nullopt only for an absent option.
    EXPECT_EQ(option_value(r->options, "--skip-root"), "");
    EXPECT_FALSE(option_value(r->options, "--from"));

    // --help anywhere makes the command "help".
    auto help_last = parse_command_line({"devices", "--help"});
    ASSERT_TRUE(help_last.ok());
    EXPECT_EQ(help_last->command, "help");
    // An empty word is a command "", distinct from no command at all.
    auto empty = parse_command_line({""});
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(empty->command, "");
    auto none = parse_command_line({"--dir", "x"});
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none->command);
}

// --dir wins outright. Next comes a folder "Engine" in the working folder. Then, for an executable
// in X.app/Contents/MacOS, the result is Engine beside the bundle. Neither a folder named ".app"
// nor "x.APP" without Contents/MacOS counts as a bundle, and there Engine sits beside the
// executable. With no executable path, or a bare name, the result is the relative "Engine".
TEST(EngineDir, RulesInOrder) {
    test_support::TempDir holder;
    const fs::path tmp = holder.dir();
    fs::create_directories(tmp / "Tool.app" / "Contents" / "MacOS");
    fs::create_directories(tmp / "plain" / ".app" / "bin");
    fs::create_directories(tmp / "cwd");
    fs::path old = fs::current_path();
    // The working folder starts empty, so the relative "Engine" rule cannot match until that
    // folder is created. The old working folder is restored at the end.
    fs::current_path(tmp / "cwd");
    OptionMap none;
    std::string bundled = (tmp / "Tool.app" / "Contents" / "MacOS" / "velmo").string();
    EXPECT_EQ(resolve_engine_dir({{"--dir", "D"}}, bundled), "D");
    EXPECT_EQ(resolve_engine_dir(none, bundled), (tmp / "Engine").string());
    EXPECT_EQ(resolve_engine_dir(none, (tmp / "plain" / ".app" / "bin" / "velmo").string()),
              (tmp / "plain" / ".app" / "bin" / "Engine").string());
    EXPECT_EQ(resolve_engine_dir(none, (tmp / "x.APP" / "velmo").string()), (tmp / "x.APP" / "Engine").string());
    EXPECT_EQ(resolve_engine_dir(none, std::nullopt), "Engine");
    EXPECT_EQ(resolve_engine_dir(none, std::string("velmo")), "Engine");
    // A folder "Engine" here wins over the bundle.
    fs::create_directories("Engine");
    EXPECT_EQ(resolve_engine_dir(none, bundled), "Engine");
    fs::current_path(old);
}
