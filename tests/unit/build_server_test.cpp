/*
 * Checks the build-server TOML records. parse_index reads an index of builds, each with its files,
 * given either as tables or as positional arrays. A failure comes back as text whose last line is
 * the specific reason. write_index produces a fixed text layout that parse_index reads back to an
 * equal Index. parse_config and parse_device_info fill absent keys with empty defaults. The
 * refusal checks compare only that last error line, so context lines above it can change without
 * breaking them.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>

#include "records/build_server.h"

using namespace velmo;

namespace {

// Returns the text after the final newline, or the whole string when there is none.
std::string last_line(const std::string& s) {
    auto pos = s.rfind('\n');
    return pos == std::string::npos ? s : s.substr(pos + 1);
}

// Parses text that must be refused. On an unexpected success the failed EXPECT records it and an
// empty string is returned, so the caller's comparison fails too instead of reading an error that
// is not there.
std::string index_error(const std::string& text) {
    auto r = parse_index(text);
    EXPECT_FALSE(r.ok()) << text;
    return r.ok() ? "" : last_line(r.error());
}

const char* kSha = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Two files under one build, the second with size 0, so the written form must keep a zero size
// rather than drop the key.
Index two_file_index() {
    return Index{{Build{"27", "ipados-27.0-a", "2026-12-04",
                        {FileEntry{"boot", "ipados-27.0-a/boot.img", 1234, kSha},
                         FileEntry{"root", "ipados-27.0-a/userdata-root.sparse.img", 0, kSha}}}}};
}

}  // namespace

TEST(BuildServerRecords, IndexReadsTablesArraysAndExtraKeys) {
    // Empty text and text holding only other keys both give an Index with no builds, so the build
    // list is optional at the top level.
    EXPECT_TRUE(parse_index("")->build.empty());
    EXPECT_TRUE(parse_index("note = 1\n")->build.empty());

    // Both tables carry keys outside the record, one holding an inline table, and these must be
    // skipped. The second build gives an empty date and an explicit empty files array.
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
    // In the array form a file is also positional: kind, path, size, sha256.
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
    // A negative size gives an invalid value error while a quoted number gives an invalid type
    // error, so range and type failures are told apart. Short arrays report the count found
    // against the four required.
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
    // The expected layout is a header, the keys in fixed order, and one blank line between tables,
    // with no blank line after the last table.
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
    // Worked count: 5 lines for the build (header, three keys, blank), 6 for the first file
    // (header, four keys, blank) and 5 for the last file, which has no trailing blank line, giving
    // 16.
    EXPECT_EQ(std::count(text->begin(), text->end(), '\n'), 16);
    EXPECT_EQ(*parse_index(*text), two_file_index());

    // An empty index writes nothing at all, not even a header.
    EXPECT_EQ(*write_index(Index{}), "");
}

TEST(BuildServerRecords, IndexWriterEscapesAndLimits) {
    // Quote, backslash, tab, newline, DEL, byte 0x01 and non-ASCII letters must be escaped so they
    // read back unchanged. A size of INT64_MAX, the largest TOML integer, must round-trip.
    Index odd{{Build{"q\"uote", "back\\slash", "tab\tnew\nline\x7f\x01 Tiếng Việt", {}},
               Build{"27", "b", "", {FileEntry{"boot", "b/x", uint64_t(std::numeric_limits<int64_t>::max()), ""}}}}};
    auto text = write_index(odd);
    ASSERT_TRUE(text.ok()) << text.error();
    auto back = parse_index(*text);
    ASSERT_TRUE(back.ok()) << back.error() << "\n" << *text;
    EXPECT_EQ(*back, odd);
    // A build without files still names its (required) files list.
    EXPECT_NE(text->find("\nfiles = []\n\n[[build]]\n"), std::string::npos) << *text;

    // One above INT64_MAX cannot be a TOML integer, which is signed 64-bit, so writing fails.
    Index big{{Build{"27", "b", "", {FileEntry{"boot", "b/x", uint64_t(std::numeric_limits<int64_t>::max()) + 1, ""}}}}};
    EXPECT_FALSE(write_index(big).ok());
    // A lone 0xff byte is not valid UTF-8, which TOML text requires, so the writer refuses it.
    Index bad{{Build{"27", std::string("\xff", 1), "", {}}}};
    EXPECT_FALSE(write_index(bad).ok());
}
