// A hostile build server and broken local files: every bad input gets its
// message, no file of the wrong length or digest is accepted, nothing good
// already on disk is lost.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "build_server.h"
#include "device_toml.h"
#include "fat_image.h"
#include "harness.h"
#include "sha256sum.h"

using e2e::Sandbox;
using test_support::BuildServer;
using test_support::sha256sum_of;

namespace {

// One build "p" (os 27) with one file entry; size and sha256 as raw TOML text.
std::string index_with(const std::string& path, const std::string& size_toml, const std::string& sha_toml) {
    // Builds an index with one build (os "27", profile "p") holding one boot file; size and sha256
    // are spliced in as raw TOML, so callers can pass bare numbers, quoted strings or broken
    // values. The tests show the file stored under images/<profile>/<last part of path>, as
    // DuplicateProfilesTakeTheFirst confirms when one/a.img ends up at p/a.img.
    return "[[build]]\nos = \"27\"\nprofile = \"p\"\ndate = \"2025-01-02\"\n\n[[build.files]]\nkind = \"boot\"\n"
           "path = \"" + path + "\"\nsize = " + size_toml + "\nsha256 = " + sha_toml + "\n";
}

// Adds quotes with no escaping, which is enough for hex digests, the empty string and a leading
// space, the only values passed here.
std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// Each test gets its own server and sandbox. SetUp creates only Engine, so an Engine/sheng folder
// seen after a failure can only have come from the tool.
class BadServer : public ::testing::Test {
protected:
    BuildServer server;
    Sandbox box;

    void SetUp() override { box.mkdir("Engine"); }

    // Takes args by value and appends the device and server flags after the command, so every call
    // targets device sheng on this test's server.
    e2e::RunResult run(std::vector<std::string> args) {
        args.insert(args.end(), {"--device", "sheng", "--server", server.url()});
        return box.run(args);
    }
    std::string images(const std::string& rel) const { return "Engine/sheng/images/" + rel; }
    // Files are written under dl/ and requested as /dl/..., while expected messages use url() +
    // "/sheng/...". The two match only if url() already carries the dl prefix.
    std::string index_url() const { return server.url() + "/sheng/index.toml"; }
    std::string file_url(const std::string& path) const { return server.url() + "/sheng/" + path; }
};

}  // namespace

// Every case is run through both remote and pull. Each must exit 1, print nothing on stdout, and
// start stderr with the index address followed by the TOML parse-error prefix.
TEST_F(BadServer, IndexThatIsNoValidIndexIsRefusedWithItsAddress) {
    // 64 hex characters form a well-formed digest, so only the field under test is wrong.
    const std::string sha = std::string(64, 'a');
    struct Case {
        const char* what;
        std::string index;
        std::string cause;  // a line of the TOML error display
    } cases[] = {
        {"not TOML", "<html>not found</html>\n", ""},
        {"negative size", index_with("p/a.img", "-1", quoted(sha)), ""},
        {"quoted size", index_with("p/a.img", "\"5\"", quoted(sha)), "invalid type: string \"5\", expected u64"},
        {"size of 2^63", index_with("p/a.img", "9223372036854775808", quoted(sha)), ""},
        {"unquoted os", "[[build]]\nos = 27\nprofile = \"p\"\ndate = \"d\"\nfiles = []\n", "invalid type"},
        {"unquoted date", "[[build]]\nos = \"27\"\nprofile = \"p\"\ndate = 2025-01-02\nfiles = []\n", "invalid type"},
        {"build not a list", "build = 5\n", "invalid type"},
    };
    // The same server path is overwritten for each case, with no faults set.
    for (const auto& c : cases) {
        server.write("dl/sheng/index.toml", c.index);
        for (const char* cmd : {"remote", "pull"}) {
            auto r = run({cmd});
            EXPECT_EQ(r.status, 1) << c.what;
            EXPECT_EQ(r.out, "") << c.what;
            EXPECT_EQ(r.err.rfind("Lỗi: " + index_url() + " lỗi: TOML parse error at line ", 0), 0u)
                << c.what << ": " << r.err;
            // An empty cause means only the shared prefix is checked, since the wording beyond it
            // is not pinned down for that case.
            if (!std::string(c.cause).empty()) {
                EXPECT_NE(r.err.find(c.cause), std::string::npos) << c.what << ": " << r.err;
            }
        }
        // Checked after both commands: a refused index must not create the device folder.
        EXPECT_FALSE(box.exists("Engine/sheng")) << c.what;
    }
}

TEST_F(BadServer, LargestSizeIsReadAndItsFileRejected) {
    // 2^63 - 1 is the largest TOML integer: the index reads, the short body
    // is rejected and nothing is left.
    server.write("dl/sheng/index.toml", index_with("p/a.img", "9223372036854775807", quoted(sha256sum_of("x"))));
    server.write("dl/sheng/p/a.img", "x");
    auto list = run({"remote"});
    ASSERT_EQ(list.status, 0) << list.err;
    // The listing shows the size in units of 10^9 bytes to two places: 9223372036854775807 / 10^9
    // = 9223372036.854..., printed as 9223372036.85.
    EXPECT_NE(list.out.find("  9223372036.85 GB  1 file\n"), std::string::npos) << list.out;

    auto r = run({"pull"});
    EXPECT_EQ(r.status, 1);
    // The announcement uses the declared size. The rejection reports the bytes actually received
    // (1) and their digest, not the values from the index.
    EXPECT_EQ(r.out, "» Tải a.img (9223372036.85 GB)\n");
    EXPECT_EQ(r.err, "Lỗi: a.img tải về sai (1 byte, SHA-256 " + sha256sum_of("x") + "); đã xoá, tải lại\n");
    // The final file, the .part download and the hidden digest record must all be gone after a
    // rejected body.
    EXPECT_FALSE(box.exists(images("p/a.img")));
    EXPECT_FALSE(box.exists(images("p/a.img.part")));
    EXPECT_FALSE(box.exists(images("p/.a.img.sha256")));
}

// Five digest spellings: 63 chars, 65 chars, uppercase, empty, and a leading space. None equals
// the lowercase digest the tool computes, so every pull fails.
TEST_F(BadServer, DigestOfAnotherFormNeverVerifies) {
    const std::string content = "payload bytes";
    const std::string sha = sha256sum_of(content);
    std::string upper = sha;
    // The unsigned char cast keeps std::toupper defined for bytes above 127.
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    for (const std::string& written : {sha.substr(0, 63), sha + "0", upper, std::string(""), " " + sha}) {
        // The size is written as 13, which matches the body, so only the digest can cause the
        // rejection.
        server.write("dl/sheng/index.toml", index_with("p/a.img", std::to_string(content.size()), quoted(written)));
        server.write("dl/sheng/p/a.img", content);
        auto r = run({"pull"});
        EXPECT_EQ(r.status, 1) << written;
        // The message carries the computed lowercase digest whatever form the index held.
        EXPECT_EQ(r.err, "Lỗi: a.img tải về sai (" + std::to_string(content.size()) + " byte, SHA-256 " + sha +
                             "); đã xoá, tải lại\n")
            << written;
        EXPECT_FALSE(box.exists(images("p/a.img"))) << written;
        EXPECT_FALSE(box.exists(images("p/a.img.part"))) << written;
        EXPECT_FALSE(box.exists(images("p/.a.img.sha256"))) << written;
    }
}

// Two builds share profile "p" but differ in os (27 and 26) and date; each points to its own file
// on the server.
TEST_F(BadServer, DuplicateProfilesTakeTheFirst) {
    const std::string one = "first build", two = "second build";
    server.write("dl/sheng/index.toml",
                 "[[build]]\nos = \"27\"\nprofile = \"p\"\ndate = \"d1\"\n[[build.files]]\nkind = \"boot\"\n"
                 "path = \"one/a.img\"\nsize = " + std::to_string(one.size()) + "\nsha256 = " + quoted(sha256sum_of(one)) +
                 "\n\n[[build]]\nos = \"26\"\nprofile = \"p\"\ndate = \"d2\"\n[[build.files]]\nkind = \"boot\"\n"
                 "path = \"two/a.img\"\nsize = " + std::to_string(two.size()) + "\nsha256 = " + quoted(sha256sum_of(two)) +
                 "\n");
    server.write("dl/sheng/one/a.img", one);
    server.write("dl/sheng/two/a.img", two);
    auto list = run({"remote"});
    ASSERT_EQ(list.status, 0) << list.err;
    // Both dates in the listing show that duplicate profiles are not dropped from remote.
    EXPECT_NE(list.out.find("d1"), std::string::npos);
    EXPECT_NE(list.out.find("d2"), std::string::npos);

    // Selecting by profile with two matches takes the first build listed, so its content lands in
    // images/p.
    auto r = run({"pull", "--os", "p"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(box.read(images("p/a.img")), one);
    // By os the second is reached; it shares the folder and replaces the file.
    r = run({"pull", "--os", "26"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(box.read(images("p/a.img")), two);
    // The digest record is rewritten together with the file, so it always describes the current
    // bytes.
    EXPECT_EQ(box.read(images("p/.a.img.sha256")), sha256sum_of(two));
}

// The index is left empty because no case should get far enough to read it.
TEST_F(BadServer, RedirectLoopAndForeignSchemesFailTheRequest) {
    server.write("dl/sheng/index.toml", "");
    struct Case {
        const char* what;
        std::string fault;
    } cases[] = {
        {"loop onto itself", "redirect:/dl/sheng/index.toml"},
        {"ftp", "redirect:ftp://127.0.0.1/index.toml"},
        {"file", "redirect:file:///etc/hostname"},
        {"server error", "status:500"},
    };
    for (const auto& c : cases) {
        // set_faults replaces the whole fault map each time, keyed by request path, so earlier
        // cases do not carry over.
        server.set_faults({{"/dl/sheng/index.toml", c.fault}});
        auto r = run({"remote"});
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.out, "") << c.what;
        // Every case shares the same download-failure prefix with the index address; the cause
        // after it differs and is not checked.
        EXPECT_EQ(r.err.rfind("Lỗi: Không tải được " + index_url() + ": ", 0), 0u) << c.what << ": " << r.err;
        EXPECT_EQ(r.err.back(), '\n');
    }
}

// A first clean pull leaves the good file and its digest record. Every fault case after that must
// leave both untouched.
TEST_F(BadServer, FailedRePullKeepsTheGoodDownload) {
    const std::string good = "the good old bytes";
    const std::string sha = sha256sum_of(good);
    server.write("dl/sheng/index.toml", index_with("p/a.img", std::to_string(good.size()), quoted(sha)));
    server.write("dl/sheng/p/a.img", good);
    ASSERT_EQ(run({"pull"}).status, 0);

    // The server now publishes a new file of that name, and fails to deliver it.
    const std::string fresh(300'000, 'n');
    server.write("dl/sheng/index.toml", index_with("p/a.img", std::to_string(fresh.size()), quoted(sha256sum_of(fresh))));
    server.write("dl/sheng/p/a.img", fresh);
    struct Case {
        const char* what;
        std::string fault;
        std::string err_start;
    } cases[] = {
        {"404", "404", "Lỗi: Không tải được " + file_url("p/a.img") + ": http status: 404\n"},
        {"short body", "short:1000", "Lỗi: Đứt khi tải a.img: "},
        {"reset", "reset:2000", "Lỗi: Đứt khi tải a.img: "},
        {"extra bytes", "extra:1", "Lỗi: a.img tải về sai (300001 byte, SHA-256 "},
        {"redirect loop", "redirect:/dl/sheng/p/a.img", "Lỗi: Không tải được " + file_url("p/a.img") + ": "},
    };
    // The 404 expectation ends in a line feed, so its prefix match covers the whole message.
    // Extra:1 shows up as 300000 + 1 = 300001 bytes in the mismatch line.
    for (const auto& c : cases) {
        server.set_faults({{"/dl/sheng/p/a.img", c.fault}});
        auto r = run({"pull"});
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.err.rfind(c.err_start, 0), 0u) << c.what << ": " << r.err;
        EXPECT_EQ(box.read(images("p/a.img")), good) << c.what;
        EXPECT_EQ(box.read(images("p/.a.img.sha256")), sha) << c.what;
    }
    // The stream that broke is picked up whole by the next attempt.
    server.set_faults({});
    // With faults cleared, the same pull succeeds and replaces file and record together, and no
    // .part file is left behind.
    auto r = run({"pull"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(box.read(images("p/a.img")), fresh);
    EXPECT_EQ(box.read(images("p/.a.img.sha256")), sha256sum_of(fresh));
    EXPECT_FALSE(box.exists(images("p/a.img.part")));
}

// The same entry appears twice in one build.
TEST_F(BadServer, SameFileNamedTwiceIsFetchedOnce) {
    const std::string content = "twice";
    const std::string entry = "\n[[build.files]]\nkind = \"boot\"\npath = \"p/a.img\"\nsize = 5\nsha256 = " +
                              quoted(sha256sum_of(content)) + "\n";
    server.write("dl/sheng/index.toml",
                 "[[build]]\nos = \"27\"\nprofile = \"p\"\ndate = \"d\"\n" + entry + entry);
    server.write("dl/sheng/p/a.img", content);
    auto r = run({"pull"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Five bytes print as 0.00 GB. The second entry is reported as already present instead of
    // being downloaded again.
    EXPECT_EQ(r.out, "» Tải a.img (0.00 GB)\n  a.img: 100% (0.00 GB / 0.00 GB)\n✓ a.img đúng SHA-256\n✓ a.img đã có\nXong: Engine/sheng/images/p\n");
    // Exactly one request for the file proves the duplicate was not fetched twice.
    EXPECT_EQ(server.requested_paths(), (std::vector<std::string>{"/dl/sheng/index.toml", "/dl/sheng/p/a.img"}));
}

// box.run is called directly without --server, so config.toml is the only possible source of the
// address.
TEST_F(BadServer, BrokenConfigLeavesTheServerUnset) {
    server.write("dl/sheng/index.toml", "");
    const std::string unset =
        "Lỗi: Chưa đặt máy chủ (http://… hoặc https://…). Đặt trong Engine/config.toml hoặc --server\n";
    struct Case {
        const char* what;
        std::string text;  // "" makes config.toml a folder
    } cases[] = {
        {"broken TOML", "server = \"" + server.url()},
        {"not UTF-8", "server = \"" + server.url() + "\"\n# \xff\xfe\n"},
        {"a folder", ""},
        {"server not a string", "server = 5\n"},
        {"server a table", "[server]\nurl = \"" + server.url() + "\"\n"},
        {"server only spaces", "server = \"  \\t \"\n"},
        {"another scheme", "server = \"ftp://127.0.0.1/dl\"\n"},
    };
    for (const auto& c : cases) {
        // remove_all is needed because the folder case leaves a directory where the next case
        // writes a file.
        std::filesystem::remove_all(box.path("Engine/config.toml"));
        if (c.text.empty())
            box.mkdir("Engine/config.toml");
        else
            box.write("Engine/config.toml", c.text);
        auto r = box.run({"remote", "--device", "sheng"});
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.out, "") << c.what;
        EXPECT_EQ(r.err, unset) << c.what;
    }
    // The server must see no request at all while the address is unset.
    EXPECT_TRUE(server.requested_paths().empty());

    // Extra keys are ignored: the server is still read.
    std::filesystem::remove_all(box.path("Engine/config.toml"));
    // Unknown top-level keys and an unknown table are accepted alongside a valid server.
    box.write("Engine/config.toml", "note = 1\nserver = \"" + server.url() + "\"\n[extra]\nx = 2\n");
    auto ok = box.run({"remote", "--device", "sheng"});
    EXPECT_EQ(ok.status, 0) << ok.err;
}

namespace {

// Device tdev's packing step is the command true, so reaching it could not fail. The cases below
// must fail before that point.
const std::string kMenuDevice = test_support::device_toml({.id = "tdev",
                                                           .name = "Test device",
                                                           .fastboot_products = {"tdev"},
                                                           .boot_image = "boot.img",
                                                           .default_os = "macos-27",
                                                           .os = {"27", "macos-27"},
                                                           .more = "bootimg = { cwd = \".\", cmd = [\"true\"] }\n"});

// This is the menu inside the image, which every failing case must leave byte-for-byte intact.
const char* kOwnMenu = "[boot]\ntimeout = 5\n\n[[entry]]\nid = \"xnu\"\ntitle = \"macOS\"\n";

}  // namespace

TEST(BadMenuFile, RefusedBeforeTheImageIsTouched) {
    Sandbox box;
    box.write("devices.toml", kMenuDevice);
    const std::string folder = "Engine/tdev/Tarvik/out/tdev/macos-27.3/efi/out/";
    const std::string image = folder + "payload.img";
    test_support::make_payload(box.path(image), kOwnMenu);
    box.mkdir("menu-folder.toml");
    box.write("latin1.toml", "timeout = 3\n# caf\xe9\n");
    box.write("broken.toml", "timeout = [\n");
    box.write("wrong-type.toml", "timeout = \"9\"\n");
    // 12 + 1048576 + 1 = 1048589 bytes, which is over the 1048576-byte limit in the expected
    // message.
    box.write("huge.toml", "timeout = 3\n" + std::string(1048576, '#') + "\n");
    // Opening a FIFO with no writer for reading blocks, so the expected error has to come from a
    // check on the file type done without reading.
    ASSERT_EQ(::mkfifo(box.path("fifo.toml").c_str(), 0600), 0);

    struct Case {
        const char* file;
        std::string err;  // whole message, or its start when it ends without a line feed
    } cases[] = {
        {"menu-folder.toml", "Lỗi: Không đọc được menu-folder.toml: Is a directory (os error 21)\n"},
        {"latin1.toml", "Lỗi: Không đọc được latin1.toml: stream did not contain valid UTF-8\n"},
        {"broken.toml", "Lỗi: broken.toml lỗi: TOML parse error at line "},
        {"wrong-type.toml", "Lỗi: wrong-type.toml lỗi: TOML parse error at line 1, column 11\n  |"},
        {"absent.toml", "Lỗi: Không đọc được absent.toml: No such file or directory (os error 2)\n"},
        // Devices and FIFOs never end (or never begin); a settings file is small.
        {"/dev/zero", "Lỗi: Không đọc được /dev/zero: không phải một file thường\n"},
        {"fifo.toml", "Lỗi: Không đọc được fifo.toml: không phải một file thường\n"},
        {"huge.toml", "Lỗi: Không đọc được huge.toml: lớn hơn 1048576 byte\n"},
    };
    for (const auto& c : cases) {
        auto r = box.run({"boot-menu", "--device", "tdev", "--image", image, "--menu", c.file});
        EXPECT_EQ(r.status, 1) << c.file;
        EXPECT_EQ(r.out, "") << c.file;
        // Whole-message match only for complete non-TOML messages; TOML errors and messages cut
        // short are matched by prefix, so the parser's trailing detail may vary.
        if (c.err.back() == '\n' && c.err.find("TOML") == std::string::npos)
            EXPECT_EQ(r.err, c.err) << c.file;
        else
            EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << c.file << ": " << r.err;
        EXPECT_EQ(test_support::image_file(box.path(image), "::/EFI/Tarvik/tarvik.toml"), kOwnMenu) << c.file;
        // No side copy of the original or of a new menu may appear, showing the command stopped
        // before saving anything.
        EXPECT_FALSE(box.exists(folder + "tarvik.orig.toml")) << c.file;
        EXPECT_FALSE(box.exists(folder + "tarvik.menu.toml")) << c.file;
    }
}
