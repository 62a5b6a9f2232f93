#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>

#include "main/build_names.h"
#include "release/download.h"
#include "release/release.h"
#include "release/server_client.h"
#include "records/build_server.h"
#include "temp_dir.h"

using namespace velmo;

namespace {

std::string last_line(const std::string& s) {
    auto pos = s.rfind('\n');
    return pos == std::string::npos ? s : s.substr(pos + 1);
}

std::string index_error(const std::string& text) {
    auto r = parse_index(text);
    EXPECT_FALSE(r.ok()) << text;
    return r.ok() ? "" : last_line(r.error());
}

const char* kSha = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

Index two_file_index() {
    return Index{{Build{"27", "ipados-27.0-a", "2026-12-04",
                        {FileEntry{"boot", "ipados-27.0-a/boot.img", 1234, kSha},
                         FileEntry{"root", "ipados-27.0-a/userdata-root.sparse.img", 0, kSha}}}}};
}

}  // namespace

TEST(BuildServerRecords, IndexReadsTablesArraysAndExtraKeys) {
    EXPECT_TRUE(parse_index("")->build.empty());
    EXPECT_TRUE(parse_index("note = 1\n")->build.empty());

    auto r = parse_index(R"([[build]]
os = "27"
profile = "p"
date = "2025-01-02"
note = "extra keys are ignored"
[[build.files]]
kind = "boot"
path = "p/boot.img"
size = 0
sha256 = "ab"
comment = { any = ["value"] }

[[build]]
os = "26"
profile = "q"
date = ""
files = []
)");
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r->build.size(), 2u);
    EXPECT_EQ(r->build[0], (Build{"27", "p", "2025-01-02", {FileEntry{"boot", "p/boot.img", 0, "ab"}}}));
    EXPECT_TRUE(r->build[1].files.empty());

    // The array form of a build, with its files list empty.
    auto a = parse_index("build = [[\"27\", \"p\", \"d\", []]]\n");
    ASSERT_TRUE(a.ok()) << a.error();
    EXPECT_EQ(a->build[0], (Build{"27", "p", "d", {}}));
    auto f = parse_index("build = [[\"27\", \"p\", \"d\", [[\"boot\", \"p/b\", 7, \"cd\"]]]]\n");
    ASSERT_TRUE(f.ok()) << f.error();
    EXPECT_EQ(f->build[0].files[0], (FileEntry{"boot", "p/b", 7, "cd"}));
}

TEST(BuildServerRecords, IndexRefusals) {
    const std::string file = "[[build.files]]\nkind = \"boot\"\npath = \"p/b\"\n";
    const std::string head = "[[build]]\nos = \"27\"\nprofile = \"p\"\ndate = \"d\"\n";
    struct Case {
        std::string text;
        std::string last;
    } cases[] = {
        {"[[build]]\nos = \"27\"\nprofile = \"p\"\nfiles = []\n", "missing field `date`"},
        {head + file + "size = 1\n", "missing field `sha256`"},
        {head + "files = []\n" + "os = \"x\"\n", "duplicate key: `os`"},
        {"build = [[\"27\", \"p\"]]\n", "invalid length 2, expected struct Build with 4 elements"},
        {"build = [[\"27\", \"p\", \"d\", [[\"boot\"]]]]\n",
         "invalid length 1, expected struct FileEntry with 4 elements"},
        {head + file + "size = -1\nsha256 = \"a\"\n", "invalid value: integer `-1`, expected u64"},
        {head + file + "size = \"1\"\nsha256 = \"a\"\n", "invalid type: string \"1\", expected u64"},
        {"[[build]]\nos = 27\nprofile = \"p\"\ndate = \"d\"\nfiles = []\n",
         "invalid type: integer `27`, expected a string"},
        {"build = 3\n", "invalid type: integer `3`, expected a sequence"},
        {"build = [3]\n", "invalid type: integer `3`, expected struct Build"},
    };
    for (const auto& c : cases) EXPECT_EQ(index_error(c.text), c.last) << c.text;

    // An unquoted TOML date is not text.
    auto d = parse_index("[[build]]\nos = \"27\"\nprofile = \"p\"\ndate = 2025-01-02\nfiles = []\n");
    ASSERT_FALSE(d.ok());
    EXPECT_NE(last_line(d.error()).find("expected a string"), std::string::npos) << d.error();
}

TEST(BuildServerRecords, ConfigAndDeviceInfoDefaults) {
    EXPECT_EQ(parse_config("other = 1\n[x]\ny = 2\n")->server, "");
    EXPECT_EQ(parse_config("server = \" https://example.org/dl \"\nother = true\n")->server,
              " https://example.org/dl ");
    EXPECT_FALSE(parse_config("server = 3\n").ok());

    auto info = parse_device_info("status = \"Ổn định\"\n");
    ASSERT_TRUE(info.ok()) << info.error();
    EXPECT_EQ(*info, (DeviceInfo{"Ổn định", {}, {}, {}}));
    auto full = parse_device_info(
        "features = [\"a\"]\nissues = [\"b\"]\n[[versions]]\nversion = \"0.3\"\ndate = \"2026-12-04\"\n"
        "changes = [\"c\"]\n");
    ASSERT_TRUE(full.ok()) << full.error();
    EXPECT_EQ(full->versions.at(0).version, "0.3");
    EXPECT_EQ(full->issues, std::vector<std::string>{"b"});
}

TEST(BuildServerRecords, IndexTextFormReadsBack) {
    auto text = write_index(two_file_index());
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_EQ(*text,
              "[[build]]\n"
              "os = \"27\"\n"
              "profile = \"ipados-27.0-a\"\n"
              "date = \"2026-12-04\"\n"
              "\n"
              "[[build.files]]\n"
              "kind = \"boot\"\n"
              "path = \"ipados-27.0-a/boot.img\"\n"
              "size = 1234\n"
              "sha256 = \"" + std::string(kSha) + "\"\n"
              "\n"
              "[[build.files]]\n"
              "kind = \"root\"\n"
              "path = \"ipados-27.0-a/userdata-root.sparse.img\"\n"
              "size = 0\n"
              "sha256 = \"" + std::string(kSha) + "\"\n");
    EXPECT_EQ(std::count(text->begin(), text->end(), '\n'), 16);
    EXPECT_EQ(*parse_index(*text), two_file_index());

    EXPECT_EQ(*write_index(Index{}), "");
}

TEST(BuildServerRecords, IndexWriterEscapesAndLimits) {
    Index odd{{Build{"q\"uote", "back\\slash", "tab\tnew\nline\x7f\x01 Tiếng Việt", {}},
               Build{"27", "b", "", {FileEntry{"boot", "b/x", uint64_t(std::numeric_limits<int64_t>::max()), ""}}}}};
    auto text = write_index(odd);
    ASSERT_TRUE(text.ok()) << text.error();
    auto back = parse_index(*text);
    ASSERT_TRUE(back.ok()) << back.error() << "\n" << *text;
    EXPECT_EQ(*back, odd);
    // A build without files still names its (required) files list.
    EXPECT_NE(text->find("\nfiles = []\n\n[[build]]\n"), std::string::npos) << *text;

    Index big{{Build{"27", "b", "", {FileEntry{"boot", "b/x", uint64_t(std::numeric_limits<int64_t>::max()) + 1, ""}}}}};
    EXPECT_FALSE(write_index(big).ok());
    Index bad{{Build{"27", std::string("\xff", 1), "", {}}}};
    EXPECT_FALSE(write_index(bad).ok());
}

TEST(ServerAddress, DeviceAndRootAddresses) {
    const std::string device_unset =
        "Chưa đặt máy chủ (http://… hoặc https://…). Đặt trong Engine/config.toml hoặc --server";
    const std::string root_unset = "Chưa đặt máy chủ (Engine/config.toml: server = \"https://…/dl\")";
    struct Case {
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

TEST(ServerAddress, SettingFromOptionOrConfigFile) {
    namespace fs = std::filesystem;
    test_support::TempDir holder;
    const fs::path dir = holder.dir();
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

TEST(ServerBuilds, FindBuildAndSystemMatch) {
    std::vector<Build> builds = {Build{"26", "a", "", {}}, Build{"x", "27", "", {}}, Build{"27", "c", "", {}}};
    EXPECT_EQ(find_build(builds, "27")->profile, "27");
    EXPECT_EQ(find_build(builds, "c")->profile, "c");
    EXPECT_EQ(find_build(builds, "26")->profile, "a");
    EXPECT_FALSE(find_build(builds, "2").has_value());
    EXPECT_FALSE(find_build({}, "27").has_value());

    const std::vector<std::string> os = {"27", "26", "17", "macos-27"};
    struct Case {
        std::string name;
        std::optional<std::string> os;
    } cases[] = {
        {"ipados-27.0-x", "27"}, {"macos-27.1", "macos-27"}, {"ipados-17.7", "17"},
        {"ipados-270.1", std::nullopt}, {"macos-26.0", std::nullopt}, {"ipados-27", std::nullopt},
        {"27.0", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(os_matches_build(os, c.name), c.os) << c.name;
}

TEST(ServerBuilds, GigabytesRoundToEvenAndRemoteLinePadsByCharacters) {
    struct Case {
        uint64_t bytes;
        const char* text;
    } cases[] = {{0, "0.00"}, {125'000'000, "0.12"}, {375'000'000, "0.38"}, {1'500'000'000, "1.50"},
                 {4'999'999, "0.00"}, {5'000'001, "0.01"}, {123'456'789'012, "123.46"}};
    for (const auto& c : cases) EXPECT_EQ(gb_text(c.bytes), c.text) << c.bytes;

    Build b{"27", "p", "2025-01-02", {FileEntry{"boot", "p/a", 1'000'000'000, ""}, FileEntry{"root", "p/b", 500'000'000, ""}}};
    EXPECT_EQ(remote_line(b), "27" + std::string(8, ' ') + " p" + std::string(23, ' ') + " 2025-01-02  1.50 GB  2 file\n");
    EXPECT_EQ(remote_line(Build{"macos-27", "bản-thử", "", {}}),
              "macos-27   bản-thử" + std::string(17, ' ') + "   0.00 GB  0 file\n");
    // A longer text is printed whole.
    EXPECT_EQ(remote_line(Build{"macos-27-long", std::string(30, 'x'), "d", {}}),
              "macos-27-long " + std::string(30, 'x') + " d  0.00 GB  0 file\n");
}

TEST(DownloadNames, LocalFileNameAndProfile) {
    struct Case {
        std::string path;
        std::optional<std::string> name;
    } cases[] = {
        {"boot/boot.img", "boot.img"}, {"boot.img", "boot.img"}, {"a//b//", "b"}, {"a/b/.", "b"},
        {"./x", "x"}, {"a/../b", "b"}, {"/abs/tên file.img", "tên file.img"},
        {"", std::nullopt}, {"/", std::nullopt}, {"//", std::nullopt}, {".", std::nullopt},
        {"a/.", "a"}, {"..", std::nullopt}, {"a/..", std::nullopt}, {"a/../", std::nullopt},
        {"a/.hidden", std::nullopt}, {"a/.x.sha256", std::nullopt}, {std::string("a\0b", 3), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(local_file_name(c.path), c.name) << "path: " << c.path;

    for (const char* good : {"ipados-27.0-a", "bản dựng", "a.b", "x..y"}) EXPECT_TRUE(is_plain_folder_name(good)) << good;
    for (const std::string& bad : std::vector<std::string>{"", ".", "..", ".hidden", "a/b", "../x", "a\\b", "..\\x", "/abs",
                                  std::string("a\0b", 3), std::string("\xff", 1)})
        EXPECT_FALSE(is_plain_folder_name(bad)) << bad;
}

TEST(ReleaseNames, BuildNameAndDate) {
    struct Case {
        std::string path;
        std::optional<std::string> name;
    } cases[] = {
        {"/e/sheng/Tarvik/out/sheng/ipados-27.0-a/x/y/boot.img", "ipados-27.0-a"},
        {"out/B/x/y/boot.img", "B"},
        {"B/x/y/boot.img", "B"},
        {"x/y/boot.img", std::nullopt},
        {"y/boot.img", std::nullopt},
        {"/x/y/boot.img", std::nullopt},
        {"/B/x/y/boot.img", "B"},
        {"../x/y/boot.img", std::nullopt},
        {std::string("o/\xff/x/y/boot.img"), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(build_name_of_image(c.path), c.name) << c.path;

    struct DateCase {
        int64_t seconds;
        const char* text;
    } dates[] = {
        {0, "1970-01-01"},          {-1, "1970-01-01"},        {-86'400 * 400, "1970-01-01"},
        {86'399, "1970-01-01"},     {86'400, "1970-01-02"},    {951'782'400, "2000-02-29"},
        {1'735'687'800, "2024-12-31"},  // 23:30 UTC on the last day of the year
        {1'735'689'600, "2025-01-01"},  {253'402'300'799, "9999-12-31"},
    };
    for (const auto& d : dates) EXPECT_EQ(utc_date_text(d.seconds), d.text) << d.seconds;
}

TEST(ReleaseNames, BootImageWithoutThirdAncestorStopsTheWholeRelease) {
    namespace fs = std::filesystem;
    const fs::path start = fs::current_path();
    test_support::TempDir holder;
    const fs::path dir = holder.dir();
    fs::create_directories(dir / "o" / "ipados-27.0-a" / "x" / "y");
    std::ofstream(dir / "o" / "ipados-27.0-a" / "x" / "y" / "boot.img") << "good";
    std::ofstream(dir / "o" / "boot.img") << "too shallow";
    fs::current_path(dir);
    Device device;
    device.id = "sheng";
    device.os = {"27"};
    device.boot_image = "boot.img";
    device.root_image = "root.img";
    // The shallow one met first (newest) or last (oldest): either way no
    // build is written, not even the good one.
    for (int hours : {1, -1}) {
        fs::remove_all(dir / "dev");
        fs::last_write_time(dir / "o" / "boot.img", fs::file_time_type::clock::now() + std::chrono::hours(hours));
        auto r = package_release("dev", device, "o");
        EXPECT_FALSE(r.ok()) << hours;
        if (!r.ok()) EXPECT_EQ(r.error(), "đường dẫn boot.img lạ");
        EXPECT_FALSE(fs::exists(dir / "dev" / "release" / "sheng")) << hours;
    }
    fs::current_path(start);
}
