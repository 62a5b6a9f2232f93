// build and logs: the steps, their words, folder and environment, the
// platform seed, IPSW files and the version stamp.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <regex>

#include "build_fixtures.h"
#include "device_toml.h"
#include "harness.h"
#include "inherited.h"
#include "platform/text.h"

using namespace build_e2e;
using e2e::Sandbox;

namespace {

// `body` gives the device's build line with whatever else it needs.
std::string device(const std::string& id, const std::string& body) {
    // Fills every device field the tests do not vary, so each catalog entry differs only in id and
    // body; with os {"1","2"}, any other --os value is refused, as the refusal cases show.
    return test_support::device_toml({.id = id,
                                      .name = "Máy " + id,
                                      .soc = "X",
                                      .boot_image = "boot.img",
                                      .root_image = "root.img",
                                      .os = {"1", "2"},
                                      .build = "",
                                      .more = body});
}

// dev1 writes what it was given into its folder: the words of its steps,
// their environment, and a build manifest for the version stamp.
const std::string kCatalog =
    device("dev1", R"(seed_env = "TEST_SEED"
ipsw_env = "TEST_IPSW"
first_install_args = ["--init={os}", "two words"]
first_install_note = "Giữ file Data."
env = { A_ENGINE = "{engine}/x", A_PATH = "/pre:{PATH}", A_PLAIN = "same" }
ipsw = { "2" = "two.ipsw" }
build = { cwd = "work", cmd = ["sh", "-c", "printf '%s\\n' \"$@\" > args.txt; env > env.txt; mkdir -p ../Tarvik/out/dev1/b; echo {} > ../Tarvik/out/dev1/b/package.manifest.json", "sh", "--os", "{os}"] }
logs = { cwd = "work", cmd = ["sh", "-c", "echo logs $0 > logs.txt; env > logs-env.txt", "{os}"] }
[[device.prepare]]
cwd = "work"
cmd = ["sh", "-c", "echo \"$0 $1\" > prepare.txt", "{os}-{os}", "p"]
[[device.prepare]]
cwd = "."
cmd = ["sh", "-c", "echo second > work/prepare2.txt"]
[[device.versions]]
version = "0.9"
[[device.versions]]
version = "0.8"
)") +
    device("dev2", R"(first_install_note = "Không in ra khi không có tham số."
ipsw = { "1" = "one.ipsw" }
build = { cwd = ".", cmd = ["sh", "-c", "echo \"$@\" > args.txt", "sh"] }
build_root = { cwd = ".", cmd = ["sh", "-c", "echo root {os} > root.txt"] }
)") +
    device("empty", "build = { cwd = \".\", cmd = [] }\n") +
    device("fails", "build = { cwd = \".\", cmd = [\"sh\", \"-c\", \"exit 3\"] }\n") +
    device("killed", "build = { cwd = \".\", cmd = [\"sh\", \"-c\", \"kill -TERM $$\"] }\n") +
    device("nosuch", "build = { cwd = \".\", cmd = [\"no-such-program-velmo\", \"x\"] }\n") +
    device("nomanifest", "build = { cwd = \".\", cmd = [\"true\"] }\n[[device.versions]]\nversion = \"1.0\"\n") +
    // Its env names the seed and IPSW variables too: the later pairs win.
    device("order", R"(seed_env = "TEST_SEED"
ipsw_env = "TEST_IPSW"
env = { TEST_IPSW = "from env", TEST_SEED = "from env", Z_LAST = "z" }
ipsw = { "1" = "one.ipsw" }
build = { cwd = ".", cmd = ["sh", "-c", "env > env.txt"] }
)");

// Splits each line at its first '=', so a value that holds '=' stays whole, a line with no '='
// (the tail of a multi-line value) is skipped, and a name seen twice keeps its last value.
std::map<std::string, std::string> env_file(const std::string& text) {
    std::map<std::string, std::string> env;
    for (auto line : velmo::split_lines(text)) {
        size_t eq = line.find('=');
        if (eq != std::string_view::npos) env[std::string(line.substr(0, eq))] = std::string(line.substr(eq + 1));
    }
    return env;
}

// A sandbox holding the catalog above and an Engine folder for each device in it; dev1 also gets
// "work", because its prepare, build and logs steps run there and a missing step folder is
// refused.
struct BuildBox : Sandbox {
    BuildBox() {
        write("devices.toml", kCatalog);
        for (const char* id : {"dev1", "dev2", "empty", "fails", "killed", "nosuch", "nomanifest", "order"})
            mkdir(std::string("Engine/") + id);
        mkdir("Engine/dev1/work");
        // Not eight hex digits, so a first build does not take it: it makes a random seed and
        // prints the seed line.
        env["TEST_SEED"] = "\x01";
    }
    // Takes the arguments by value, so it can put "build" in front and "--dir Engine" at the end
    // without touching the caller's vector.
    e2e::RunResult build(std::vector<std::string> args) const {
        args.insert(args.begin(), "build");
        args.insert(args.end(), {"--dir", "Engine"});
        return run(args);
    }
};

// Matches the line printed only when a seed is first made, and captures its eight lowercase hex
// digits; the text after the match is where the step lines begin.
const std::regex kSeedLine(
    "Mã máy \\(platform seed\\) ([0-9a-f]{8}) đã lưu ở Engine/dev1/seed.txt\\. Giữ file này: các lần build sau "
    "phải dùng cùng mã\\.\n");

}  // namespace

TEST(BuildSteps, StepsRunAsWordsWithTheSystemAndTheEnvironmentList) {
    BuildBox box;
    // The data folder is reached through a link: "{engine}" holds the real path.
    std::filesystem::rename(box.path("Engine"), box.path("real"));
    // Engine is now a link to "real", so every file is read back through "real" and "{engine}"
    // must expand to the resolved path.
    std::filesystem::create_directory_symlink("real", box.path("Engine"));

    auto r = box.build({"--device", "dev1", "--os", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, kSeedLine)) << r.out;
    const std::string seed = m[1];
    EXPECT_EQ(box.read("real/dev1/seed.txt"), seed);
    // The prepare steps run in catalog order before the build step, and each step is shown as "»
    // (cwd)" followed by its words joined by spaces, with {os} already replaced (2-2).
    EXPECT_EQ(r.out.substr(m.position(0) + m.length(0)),
              "» (work) sh -c echo \"$0 $1\" > prepare.txt 2-2 p\n"
              "» (.) sh -c echo second > work/prepare2.txt\n"
              "» (work) sh -c printf '%s\\n' \"$@\" > args.txt; env > env.txt; mkdir -p ../Tarvik/out/dev1/b; echo {} > "
              "../Tarvik/out/dev1/b/package.manifest.json sh --os 2\n"
              "Build xong. Cắm máy ở fastboot rồi chạy: velmo install --device dev1\n");
    EXPECT_EQ(box.read("real/dev1/work/prepare.txt"), "2-2 p\n");
    // The first word after the script is sh's $0, so printf writes one line for each remaining
    // word: "--os" and "2".
    EXPECT_EQ(box.read("real/dev1/work/args.txt"), "--os\n2\n");

    auto env = env_file(box.read("real/dev1/work/env.txt"));
    // canonical follows the link, so A_ENGINE must name real/dev1 and never Engine/dev1.
    const std::string real = std::filesystem::canonical(box.path("real/dev1")).string();
    EXPECT_EQ(env["A_ENGINE"], real + "/x");
    // "{PATH}" takes the PATH that velmo itself was started with.
    EXPECT_EQ(env["A_PATH"], "/pre:" + std::string(std::getenv("PATH")));
    EXPECT_EQ(env["A_PLAIN"], "same");
    EXPECT_EQ(env["TEST_SEED"], seed);
    // two.ipsw is not in the device's ipsw folder yet, so TEST_IPSW is left out entirely rather
    // than set empty.
    EXPECT_EQ(env.count("TEST_IPSW"), 0u);  // no IPSW file for this system yet
    // The first [[device.versions]] entry, 0.9 and not 0.8, is written beside the manifest that
    // the build step made.
    EXPECT_EQ(box.read("real/dev1/Tarvik/out/dev1/b/version.txt"), "0.9\n");

    // The kept seed is read back silently, even against the variable.
    box.env["TEST_SEED"] = "0badc0de";
    // No --os is given, so the device's default system, 1, is used, as args.txt shows below.
    auto again = box.build({"--device", "dev1"});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out.find("Mã máy"), std::string::npos);
    EXPECT_EQ(env_file(box.read("real/dev1/work/env.txt"))["TEST_SEED"], seed);
    EXPECT_EQ(box.read("real/dev1/work/args.txt"), "--os\n1\n");  // default_os
}

// The window starts its jobs with SIGPIPE ignored, so that a job whose log
// reader is gone still finishes: the tools such a velmo starts keep the
// ignore, and a velmo started normally gives them the default.
TEST(BuildSteps, SigpipeIgnoredAtTheStartReachesTheSteps) {
    Sandbox box;
    box.write("devices.toml",
              device("pipe", "build = { cwd = \".\", cmd = [\"grep\", \"SigIgn\", \"/proc/self/status\"] }\n"));
    box.mkdir("Engine/pipe");
    // A test process that itself started with SIGPIPE ignored passes that on to every child, so
    // the bit is then 1 in both rounds.
    const bool ours = test_support::sigpipe_ignored_at_start();
    for (bool ignored : {true, false}) {
        box.sigpipe_ignored = ignored;
        auto r = box.run({"build", "--device", "pipe", "--dir", "Engine"});
        ASSERT_EQ(r.status, 0) << r.err;
        std::smatch m;
        // grep runs as the build step, and its output reaches velmo's stdout.
        ASSERT_TRUE(std::regex_search(r.out, m, std::regex("SigIgn:\t([0-9a-f]+)\n"))) << r.out;
        const unsigned long long mask = std::stoull(m[1], nullptr, 16);
        // In SigIgn, signal n is bit n-1; SIGPIPE is 13 on Linux, so the bit tested is bit 12
        // (0x1000).
        EXPECT_EQ((mask >> (SIGPIPE - 1)) & 1, ignored || ours ? 1u : 0u) << "started ignored: " << ignored;
    }
}

// Eight hex digits of either case are taken exactly as given (ABCDEF12 stays upper case); seven,
// nine, non-hex or empty values get a random lowercase seed instead.
TEST(BuildSteps, SeedFromTheVariableOnlyWhenItIsEightHexDigits) {
    struct Case {
        const char* value;
        bool taken;
    } cases[] = {{"ABCDEF12", true}, {"0123abcd", true}, {"abcdef1", false}, {"abcdefgh", false}, {"", false},
                 {"abcdef123", false}};
    for (const auto& c : cases) {
        BuildBox box;
        box.env["TEST_SEED"] = c.value;
        auto r = box.build({"--device", "dev1"});
        ASSERT_EQ(r.status, 0) << c.value << r.err;
        std::smatch m;
        bool printed = std::regex_search(r.out, m, std::regex("Mã máy \\(platform seed\\) (\\S*) đã lưu ở"));
        ASSERT_TRUE(printed) << c.value;
        std::string seed = m[1];
        if (c.taken) {
            EXPECT_EQ(seed, c.value);
        } else {
            // A rejected value still yields a seed of the usual form, and never the value itself.
            EXPECT_TRUE(std::regex_match(seed, std::regex("[0-9a-f]{8}"))) << c.value << " gave " << seed;
            EXPECT_NE(seed, c.value);
        }
        EXPECT_EQ(box.read("Engine/dev1/seed.txt"), seed);
    }
    // Two fresh seeds differ: they come from the random source.
    BuildBox a, b;
    ASSERT_EQ(a.build({"--device", "dev1"}).status, 0);
    ASSERT_EQ(b.build({"--device", "dev1"}).status, 0);
    EXPECT_NE(a.read("Engine/dev1/seed.txt"), b.read("Engine/dev1/seed.txt"));
}

TEST(BuildSteps, KeptSeedIsTrimmedAndMayBeEmpty) {
    BuildBox box;
    // Whitespace around a kept seed is dropped, and the rest is used as it is: a blank file gives
    // an empty but present TEST_SEED, and "1234" is taken although it is not eight digits.
    for (const auto& [kept, seen] : std::vector<std::pair<std::string, std::string>>{{"  \n", ""}, {" 1234 \n", "1234"}}) {
        box.write("Engine/dev1/seed.txt", kept);
        auto r = box.build({"--device", "dev1"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.find("Mã máy"), std::string::npos);
        auto env = env_file(box.read("Engine/dev1/work/env.txt"));
        ASSERT_EQ(env.count("TEST_SEED"), 1u);
        EXPECT_EQ(env["TEST_SEED"], seen);
        // A kept seed is only read back, so its spaces and newline stay in the file.
        EXPECT_EQ(box.read("Engine/dev1/seed.txt"), kept);  // never rewritten
    }
}

TEST(BuildSteps, ASeedThatCannotBeWritten) {
    BuildBox box;
    // The error below is the one from the write attempt, and it stops the run before any step runs
    // or any line is printed.
    box.mkdir("Engine/dev1/seed.txt");  // a folder: neither readable nor writable as a file
    auto r = box.build({"--device", "dev1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Lỗi: Không ghi được Engine/dev1/seed.txt: Is a directory (os error 21)\n");
    EXPECT_EQ(r.out, "");
}

TEST(BuildSteps, FirstInstallArgumentsAndNote) {
    BuildBox box;
    auto r = box.build({"--device", "dev1", "--first-install"});
    ASSERT_EQ(r.status, 0) << r.err;
    // first_install_args come after the build step's own words, with {os} replaced by the default
    // 1; "two words" stays a single word.
    EXPECT_EQ(box.read("Engine/dev1/work/args.txt"), "--os\n1\n--init=1\ntwo words\n");
    EXPECT_NE(r.out.find(" sh --os 1 --init=1 two words\nLƯU Ý: Giữ file Data.\nBuild xong."), std::string::npos)
        << r.out;

    // Without arguments of its own the device prints no note.
    auto two = box.build({"--device", "dev2", "--first-install"});
    ASSERT_EQ(two.status, 0) << two.err;
    EXPECT_EQ(two.out.find("LƯU Ý"), std::string::npos);
    EXPECT_EQ(box.read("Engine/dev2/args.txt"), "\n");
}

// Only dev1 cases can create dev1's args.txt; the --root case refuses after dev1's build has run,
// because dev1 has no build_root step.
TEST(BuildSteps, RefusalsBeforeOrAfterTheSteps) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
        bool built;  // the build step ran before the failure
    } cases[] = {
        {{"--device", "dev1", "--os", "3"}, "Máy dev1 chỉ hỗ trợ --os 1, 2", false},
        {{"--device", "dev1", "--os", ""}, "Máy dev1 chỉ hỗ trợ --os 1, 2", false},
        {{"--device", "dev1", "--root"}, "dev1 không có bước build ảnh root", true},
        {{"--device", "dev1", "--ipsw", "nope.ipsw"}, "Không thấy file nope.ipsw", false},
        {{"--device", "dev1", "--ipsw", "Engine"}, "Không thấy file Engine", false},
        {{"--device", "dev2", "--ipsw", "devices.toml"}, "dev2 không nhận IPSW có sẵn", false},
        {{"--device", "nobody"}, "Chưa hỗ trợ máy 'nobody'. Xem: velmo devices", false},
        {{"--device", "fails"}, "Lệnh thất bại (exit status: 3)", false},
        {{"--device", "killed"}, "Lệnh thất bại (signal: 15 (SIGTERM))", false},
        {{"--device", "nosuch"}, "Không chạy được no-such-program-velmo: No such file or directory (os error 2)", false},
    };
    for (const auto& c : cases) {
        BuildBox box;
        auto r = box.build(c.args);
        EXPECT_EQ(r.status, 1) << c.err;
        EXPECT_EQ(r.err, "Lỗi: " + c.err + "\n");
        EXPECT_EQ(box.exists("Engine/dev1/work/args.txt"), c.built) << c.err;
        EXPECT_EQ(r.out.find("Build xong"), std::string::npos);
        // A refused system stops everything, so not even the seed line is printed.
        if (c.err.find("--os") != std::string::npos) {
            EXPECT_EQ(r.out, "") << "nothing runs for a refused system";
        }
    }
}

// Without work, the first prepare step has no folder to run in, so no step line is printed at all.
TEST(BuildSteps, AMissingStepFolderStopsBeforeTheBuildStep) {
    BuildBox box;
    std::filesystem::remove_all(box.path("Engine/dev1/work"));
    auto r = box.build({"--device", "dev1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Lỗi: Chưa có Engine/dev1/work. Chạy trước: velmo setup --device ...\n");
    EXPECT_EQ(r.out.find("» ("), std::string::npos);
}

// A step with an empty cmd is refused before any step starts or any line is printed.
TEST(BuildSteps, AStepWithoutWordsIsRefusedBeforeAnythingStarts) {
    BuildBox box;
    auto r = box.build({"--device", "empty"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Lỗi: Bước chạy trong (.) không có lệnh nào (cmd rỗng trong danh mục máy)\n");
    EXPECT_EQ(r.out, "");
}

TEST(BuildSteps, RootStepAndIpswFiles) {
    BuildBox box;
    box.write("Engine/dev1/ipsw/two.ipsw", "ipsw");
    box.write("given.ipsw", "mine");
    // The printed path and the TEST_IPSW value are both the resolved absolute path of the kept
    // file.
    const std::string kept = std::filesystem::canonical(box.path("Engine/dev1/ipsw/two.ipsw")).string();
    const std::string given = std::filesystem::canonical(box.path("given.ipsw")).string();

    // The system's own file, found in the device's ipsw folder.
    auto r = box.build({"--device", "dev1", "--os", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The IPSW line is printed before the first step line.
    EXPECT_NE(r.out.find("IPSW có sẵn: " + kept + "\n» (work)"), std::string::npos) << r.out;
    EXPECT_EQ(env_file(box.read("Engine/dev1/work/env.txt"))["TEST_IPSW"], kept);
    // --ipsw wins over it, made absolute.
    r = box.build({"--device", "dev1", "--os", "2", "--ipsw", "given.ipsw"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(env_file(box.read("Engine/dev1/work/env.txt"))["TEST_IPSW"], given);
    // Another system has no file: nothing is set.
    r = box.build({"--device", "dev1", "--os", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("IPSW"), std::string::npos);

    // A device that takes no IPSW refuses its own kept file too.
    box.write("Engine/dev2/ipsw/one.ipsw", "x");
    r = box.build({"--device", "dev2"});
    EXPECT_EQ(r.err, "Lỗi: dev2 không nhận IPSW có sẵn\n");
    std::filesystem::remove(box.path("Engine/dev2/ipsw/one.ipsw"));
    // --root runs build_root with {os}=2, and its step line is the last one before "Build xong.".
    r = box.build({"--device", "dev2", "--root", "--os", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(box.read("Engine/dev2/root.txt"), "root 2\n");
    EXPECT_NE(r.out.find("» (.) sh -c echo root 2 > root.txt\nBuild xong."), std::string::npos) << r.out;
}

// This build step makes no manifest, so no stamp is written and no Tarvik folder is created for
// it.
TEST(BuildSteps, NoManifestMeansNoStamp) {
    BuildBox box;
    auto r = box.build({"--device", "nomanifest"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(box.exists("Engine/nomanifest/Tarvik"));
    // The newest manifest gets the stamp, replacing an older one.
    box.write("Engine/dev1/Tarvik/out/dev1/b/version.txt", "old\n");
    ASSERT_EQ(box.build({"--device", "dev1"}).status, 0);
    EXPECT_EQ(box.read("Engine/dev1/Tarvik/out/dev1/b/version.txt"), "0.9\n");
}

// logs is given --os 2 yet runs with 1, gets none of the catalog's env or the seed, and never
// creates a seed file.
TEST(BuildSteps, LogsRunsWithTheDefaultSystemAndNoBuildEnvironment) {
    BuildBox box;
    auto r = box.run({"logs", "--device", "dev1", "--os", "2", "--dir", "Engine"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "» (work) sh -c echo logs $0 > logs.txt; env > logs-env.txt 1\n");
    EXPECT_EQ(box.read("Engine/dev1/work/logs.txt"), "logs 1\n");
    auto env = env_file(box.read("Engine/dev1/work/logs-env.txt"));
    EXPECT_EQ(env.count("A_ENGINE"), 0u);
    EXPECT_EQ(env.count("TEST_SEED"), 0u);
    EXPECT_FALSE(box.exists("Engine/dev1/seed.txt"));

    // dev2 has no logs step in its catalog entry.
    auto none = box.run({"logs", "--device", "dev2", "--dir", "Engine"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, "Lỗi: dev2 chưa có cách đọc nhật ký\n");
}

// The newer manifest would win on time, but it lies five levels below out/nomanifest, so the
// search only reaches the older one at depth four, which gets the device's only version, 1.0.
TEST(BuildSteps, TheStampGoesBesideTheNewestManifestFourLevelsDownAtMost) {
    BuildBox box;
    const std::string out = "Engine/nomanifest/Tarvik/out/nomanifest/";
    const std::string older = out + "a/b/c/d/package.manifest.json";      // four levels below the tree
    const std::string newer = out + "a/b/c/d/e/package.manifest.json";    // five: out of reach
    box.write(older, "{}");
    box.write(newer, "{}");
    const auto now = std::filesystem::file_time_type::clock::now();
    std::filesystem::last_write_time(box.path(older), now - std::chrono::hours(2));
    std::filesystem::last_write_time(box.path(newer), now - std::chrono::hours(1));
    auto r = box.build({"--device", "nomanifest"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(box.read(out + "a/b/c/d/version.txt"), "1.0\n");
    EXPECT_FALSE(box.exists(out + "a/b/c/d/e/version.txt"));
    // Writing the stamp prints nothing.
    EXPECT_EQ(r.out.find("1.0"), std::string::npos) << "the stamp is silent";
}

// The order device's env sets TEST_SEED and TEST_IPSW itself; the values from the kept seed and
// IPSW file are added later and win, while its other variables such as Z_LAST stay.
TEST(BuildSteps, TheSeedAndIpswPairsComeAfterTheDevicesOwnVariables) {
    BuildBox box;
    box.write("Engine/order/seed.txt", "cafe0001");
    box.write("Engine/order/ipsw/one.ipsw", "x");
    auto r = box.build({"--device", "order"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto env = env_file(box.read("Engine/order/env.txt"));
    EXPECT_EQ(env["TEST_SEED"], "cafe0001");
    EXPECT_EQ(env["TEST_IPSW"], std::filesystem::canonical(box.path("Engine/order/ipsw/one.ipsw")).string());
    EXPECT_EQ(env["Z_LAST"], "z");
}
