// remote and pull against the local build server, with its faults.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "build_server.h"
#include "harness.h"
#include "platform/text.h"
#include "sha256sum.h"

using e2e::Sandbox;
using test_support::BuildServer;
using test_support::sha256sum_of;

namespace {

// Returns n pseudo-random bytes from a Mersenne Twister seeded with seed, keeping the low byte of
// each draw, so the same (n, seed) pair always gives the same content and different seeds keep the
// test files apart.
std::string bytes(size_t n, unsigned seed = 1) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

// One file entry of an index, together with the bytes the server should serve for it; the
// two-to-four argument constructor lets tests write entries as brace lists such as {"p/a.img",
// content} or {"p/a.img", content, sha, 200'001}.
struct Served {
    Served(std::string p, std::string c, std::string s = "", long long n = -1)
        : path(std::move(p)), content(std::move(c)), sha(std::move(s)), size(n) {}
    std::string path;     // as written in the index
    std::string content;
    std::string sha;      // empty: the content's digest
    long long size = -1;  // negative: the content's length
};

// Writes one [[build.files]] table of kind "boot", using the digest and length of content unless
// the entry overrides them, so a test can list a size or sha256 that disagrees with the bytes the
// server will send.
std::string file_block(const Served& f) {
    const std::string sha = f.sha.empty() ? sha256sum_of(f.content) : f.sha;
    const long long size = f.size < 0 ? static_cast<long long>(f.content.size()) : f.size;
    return "\n[[build.files]]\nkind = \"boot\"\npath = \"" + f.path + "\"\nsize = " + std::to_string(size) +
           "\nsha256 = \"" + sha + "\"\n";
}

// Writes one [[build]] table with a fixed date; a build with no entries gets an explicit empty
// files array, because the parser rejects a build without a files field, as the missing-profile
// case in RemoteFailures shows for another field.
std::string build_block(const std::string& os, const std::string& profile, const std::vector<Served>& files) {
    std::string s = "[[build]]\nos = \"" + os + "\"\nprofile = \"" + profile + "\"\ndate = \"2025-01-02\"\n";
    if (files.empty()) s += "files = []\n";
    for (const auto& f : files) s += file_block(f);
    return s + "\n";
}

// Each test gets a fresh build server and a fresh sandbox, so files, faults and the request log
// never carry over between tests.
class PullTest : public ::testing::Test {
protected:
    BuildServer server;
    Sandbox box;

    // Engine is the data folder the client looks for; image paths in messages are relative to the
    // sandbox, such as Engine/sheng/images/p.
    void SetUp() override { box.mkdir("Engine"); }

    // Puts the files under /dl/sheng/ and writes the index listing them.
    void publish(const std::string& index, const std::vector<Served>& files) {
        // The index and the file bytes are written separately, so a test can publish an index
        // entry whose bytes sit at another path (RequestFailuresAndRedirects) or list no bytes at
        // all.
        server.write("dl/sheng/index.toml", index);
        for (const auto& f : files) server.write("dl/sheng/" + f.path, f.content);
    }

    // Every run targets device sheng on this server; tests that need another device, no --server
    // or an empty one call box.run directly.
    e2e::RunResult run(std::vector<std::string> args) {
        args.insert(args.end(), {"--device", "sheng", "--server", server.url()});
        return box.run(args);
    }

    // With no argument this is the images folder itself, which tests remove wholesale to start
    // each case from nothing.
    std::string images(const std::string& rel = "") const {
        return "Engine/sheng/images" + (rel.empty() ? "" : "/" + rel);
    }
    // server.url() ends at the /dl folder, so a path p/a.img is requested as /dl/sheng/p/a.img,
    // the form the request log and the fault keys use.
    std::string file_url(const std::string& path) const { return server.url() + "/sheng/" + path; }
    std::string index_url() const { return server.url() + "/sheng/index.toml"; }
};

}  // namespace

TEST_F(PullTest, RemoteListsBuildsWithPaddingAndSizes) {
    const std::string index =
        build_block("27", "p", {{"p/a", "", "", 1'000'000'000}, {"p/b", "", "", 500'000'000}}) +
        build_block("macos-27", "bản-thử", {{"x/y", "", "", 125'000'000}}) + build_block("26", "q", {}) +
        // Three of the largest sizes an index can write: their sum needs more than 64 bits.
        build_block("17", "big", {{"b/1", "", "", INT64_MAX}, {"b/2", "", "", INT64_MAX}, {"b/3", "", "", INT64_MAX}});
    // The build with no entries still gets a row, with 0.00 GB and 0 files; a row for a build with
    // the largest sizes shows the listing does not overflow.
    server.write("dl/sheng/index.toml", index);
    auto r = run({"remote"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Columns are padded by characters, not bytes: the os is 10 wide and the profile 24, so
    // "bản-thử" (7 characters, more bytes) gets 17 spaces. Sizes are in units of 10^9 bytes with
    // two decimals: 1.5e9 shows 1.50 and 125,000,000 shows 0.12. The big build sums to 3 ×
    // 9,223,372,036,854,775,807 = 27,670,116,110,564,327,421 bytes, beyond even an unsigned 64-bit
    // integer, shown as 27670116110.56.
    EXPECT_EQ(r.out, "27" + std::string(8, ' ') + " p" + std::string(23, ' ') + " 2025-01-02  1.50 GB  2 file\n" +
                         "macos-27   bản-thử" + std::string(17, ' ') + " 2025-01-02  0.12 GB  1 file\n" +
                         "26         q" + std::string(23, ' ') + " 2025-01-02  0.00 GB  0 file\n" +
                         "17         big" + std::string(21, ' ') + " 2025-01-02  27670116110.56 GB  3 file\n");

    // An empty index is valid TOML with no builds: status 0 and nothing printed.
    server.write("dl/sheng/index.toml", "");
    r = run({"remote"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
}

TEST_F(PullTest, RemoteFailures) {
    struct Case {
        // The empty-string case is the only one that leaves no index file, which the loop below
        // turns into a 404.
        std::string index;  // "" leaves the index absent (404)
        std::string fault;
        std::string err;
    } cases[] = {
        {"", "", "Lỗi: Không tải được " + index_url() + ": http status: 404\n"},
        {"x", "status:503", "Lỗi: Không tải được " + index_url() + ": http status: 503\n"},
        {"[[build]]\nos = \"27\"\n", "", ""},  // checked below: labelled TOML error
        {std::string("\xff\xfe", 2), "", "Lỗi: phản hồi không phải văn bản UTF-8\n"},
    };
    // Each case removes the index first and resets the faults, so the previous case's file or
    // fault cannot decide this one.
    for (const auto& c : cases) {
        std::filesystem::remove(server.root() + "/dl/sheng/index.toml");
        if (!c.index.empty()) server.write("dl/sheng/index.toml", c.index);
        server.set_faults(c.fault.empty() ? std::map<std::string, std::string>{}
                                          : std::map<std::string, std::string>{{"/dl/sheng/index.toml", c.fault}});
        auto r = run({"remote"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        // The parser's error text is multi-line and long, so only its labelled first line and the
        // missing-field line are checked.
        if (c.err.empty()) {
            EXPECT_EQ(r.err.rfind("Lỗi: " + index_url() + " lỗi: TOML parse error at line 1, column 1\n", 0), 0u)
                << r.err;
            EXPECT_NE(r.err.find("\nmissing field `profile`\n"), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.err, c.err);
        }
    }
}

TEST_F(PullTest, ServerAddressFromConfigAndItsAbsence) {
    // The build exists on the server; only the address decides whether remote gets to it.
    server.write("dl/sheng/index.toml", build_block("27", "p", {}));
    auto none = box.run({"remote", "--device", "sheng"});
    // With neither a config file nor --server, remote fails before any request.
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err,
              "Lỗi: Chưa đặt máy chủ (http://… hoặc https://…). Đặt trong Engine/config.toml hoặc --server\n");

    // The configured value has spaces around it and a trailing slash; remote still finds the
    // index, so both are dropped before the device path is added.
    box.write("Engine/config.toml", "server = \"  " + server.url() + "/  \"\n");
    auto from_file = box.run({"remote", "--device", "sheng"});
    EXPECT_EQ(from_file.status, 0) << from_file.err;
    EXPECT_EQ(from_file.out.substr(0, 3), "27 ");

    // An empty --server wins over the file.
    auto empty = box.run({"remote", "--device", "sheng", "--server", ""});
    // An empty --server is not treated as absent: it overrides the config file and fails with the
    // same message as having no address at all.
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.err, none.err);

    // An unknown device is refused by name, before its index is requested.
    auto unknown = box.run({"pull", "--device", "nope", "--server", server.url()});
    EXPECT_EQ(unknown.err, "Lỗi: Chưa hỗ trợ máy 'nope'. Xem: velmo devices\n");
}

TEST_F(PullTest, PullDownloadsVerifiesAndReportsProgress) {
    const std::string big = bytes(10'000'000);
    const std::string small = "boot image bytes\n";
    const std::string empty;
    publish(build_block("27", "ipados-27.0-a", {{"boot/boot.img", small}, {"ipados-27.0-a/root.img", big},
                                                 {"ipados-27.0-a/empty.img", empty}}),
            {{"boot/boot.img", small}, {"ipados-27.0-a/root.img", big}, {"ipados-27.0-a/empty.img", empty}});

    // The build is found by its os field, 27, which is the device's default when --os is not
    // given.
    auto r = run({"pull"});  // no --os: the device's default_os, 27
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Each file gets a start line with its size, progress lines while it downloads, then a check
    // line after its digest matches.
    std::string expected = "» Tải boot.img (0.00 GB)\n✓ boot.img đúng SHA-256\n» Tải root.img (0.01 GB)\n";
    // 1 MiB pieces of a 10,000,000-byte file.
    const int percents[] = {10, 20, 31, 41, 52, 62, 73, 83, 94, 100};
    // Percent is floored and GB is rounded to two decimals of 10^9 bytes: after four reads
    // 4,194,304 bytes is 41% and 0.0042 GB shows 0.00, after five 5,242,880 bytes is 52% and
    // 0.0052 shows 0.01.
    const char* received[] = {"0.00", "0.00", "0.00", "0.00", "0.01", "0.01", "0.01", "0.01", "0.01", "0.01"};
    for (int i = 0; i < 10; ++i)
        expected += "  root.img: " + std::to_string(percents[i]) + "% (" + received[i] + " GB / 0.01 GB)\n";
    // The 17-byte boot.img fits in one read, so it gets a single 100% line, placed just before its
    // check line.
    expected.insert(expected.find("✓ boot.img"), "  boot.img: 100% (0.00 GB / 0.00 GB)\n");
    // The empty file prints no progress line at all, yet is still checked and still gets a side
    // file.
    expected += "✓ root.img đúng SHA-256\n» Tải empty.img (0.00 GB)\n✓ empty.img đúng SHA-256\n";
    expected += "Xong: " + images("ipados-27.0-a") + "\n";  // the data folder as found: relative
    EXPECT_EQ(r.out, expected);

    // Each verified file sits beside a hidden side file named after it that holds its digest; no
    // .part file remains once a file is in place.
    EXPECT_EQ(box.read(images("ipados-27.0-a/boot.img")), small);
    EXPECT_TRUE(box.read(images("ipados-27.0-a/root.img")) == big);
    EXPECT_EQ(box.read(images("ipados-27.0-a/.root.img.sha256")), sha256sum_of(big));
    EXPECT_EQ(box.read(images("ipados-27.0-a/.empty.img.sha256")), sha256sum_of(""));
    EXPECT_FALSE(box.exists(images("ipados-27.0-a/root.img.part")));
    EXPECT_EQ(server.requested_paths(),
              (std::vector<std::string>{"/dl/sheng/index.toml", "/dl/sheng/boot/boot.img",
                                        "/dl/sheng/ipados-27.0-a/root.img", "/dl/sheng/ipados-27.0-a/empty.img"}));

    // Everything present: only the index is fetched.
    server.clear_log();
    // A second pull with every file and side file present downloads nothing and reports each file
    // as already there.
    auto again = run({"pull"});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, "✓ boot.img đã có\n✓ root.img đã có\n✓ empty.img đã có\nXong: " +
                             images("ipados-27.0-a") + "\n");
    EXPECT_EQ(server.requested_paths(), std::vector<std::string>{"/dl/sheng/index.toml"});
}

TEST_F(PullTest, SkipTestNeedsLengthAndSideFile) {
    const std::string content = bytes(5000, 7);
    const std::string sha = sha256sum_of(content);
    // The index digest is lowercase; the cases below vary the local file and its side file against
    // it.
    publish(build_block("27", "p", {{"p/a.img", content}}), {{"p/a.img", content}});
    struct Case {
        const char* what;
        std::string file;        // local file content
        std::string side;        // "\x01": no side file
        bool skipped;
    } cases[] = {
        {"side file with a line feed", content, sha + "\n", true},
        {"side file with spaces around", content, "  " + sha + " \t", true},
        {"no side file", content, "\x01", false},
        {"another digest", content, std::string(64, '0'), false},
        {"upper-case side file", content, [&] { std::string u = sha; for (auto& c : u) c = std::toupper(c); return u; }(), false},
        {"another length", content + "x", sha, false},
        {"same length, other bytes: not hashed", std::string(5000, 'z'), sha, true},
    };
    // Removing the whole images folder lets each case start with only the file and side file it
    // writes.
    for (const auto& c : cases) {
        std::filesystem::remove_all(box.path(images()));
        box.write(images("p/a.img"), c.file);
        // "\x01" is a marker for no side file, since the empty string is itself a side-file
        // content a case could want.
        if (std::string(c.side) != "\x01") box.write(images("p/.a.img.sha256"), c.side);
        auto r = run({"pull", "--os", "p"});
        ASSERT_EQ(r.status, 0) << c.what << ": " << r.err;
        // A skip needs the local length to equal the index size and the side file, with whitespace
        // trimmed, to equal the index digest exactly; case counts, so an upper-case side file
        // forces a download. The same-length case with other bytes is still skipped: the file
        // itself is not hashed.
        EXPECT_EQ(r.out.rfind(c.skipped ? "✓ a.img đã có\n" : "» Tải a.img (0.00 GB)\n", 0), 0u) << c.what << r.out;
        // A file that is downloaded again replaces the local one and rewrites the side file with
        // the lowercase digest.
        if (!c.skipped) {
            EXPECT_EQ(box.read(images("p/a.img")), content) << c.what;
            EXPECT_EQ(box.read(images("p/.a.img.sha256")), sha) << c.what;
        }
    }
}

TEST_F(PullTest, StalePartFileIsOverwrittenFromTheStart) {
    const std::string content = bytes(3 * 1024 * 1024 + 5, 3);
    publish(build_block("27", "p", {{"p/a.img", content}}), {{"p/a.img", content}});
    // The stale .part file is larger than the real 3 MiB + 5 byte file; appending to it or
    // resuming from its end would leave a file that differs from content.
    box.write(images("p/a.img.part"), bytes(5 * 1024 * 1024, 9));
    auto r = run({"pull"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(box.read(images("p/a.img")) == content);
    EXPECT_FALSE(box.exists(images("p/a.img.part")));
}

TEST_F(PullTest, BuildChoiceByOsOrProfile) {
    const std::string one = "one", two = "two", three = "three";
    // The second build has os "x" but profile "27", and the third has os "27".
    publish(build_block("26", "first", {{"first/f", one}}) + build_block("x", "27", {{"27/f", two}}) +
                build_block("27", "third", {{"third/f", three}}),
            {{"first/f", one}, {"27/f", two}, {"third/f", three}});
    // --os 27 takes the second build, whose profile is 27, ahead of the later one whose os is 27,
    // and fetches only that build.
    auto r = run({"pull", "--os", "27"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(box.read(images("27/f")), two);
    EXPECT_FALSE(box.exists(images("third")));

    auto missing = run({"pull", "--os", "99"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "Lỗi: Máy chủ chưa có bản dựng '99' cho sheng\n");

    // With no build for the default os 27, a bare pull fails, naming the os it looked for.
    server.write("dl/sheng/index.toml", build_block("26", "first", {}));
    auto no_default = run({"pull"});
    EXPECT_EQ(no_default.err, "Lỗi: Máy chủ chưa có bản dựng '27' cho sheng\n");
}

TEST_F(PullTest, RejectedDownloadsDeleteThePartFileAndKeepTheOldFile) {
    const std::string content = bytes(200'000, 5);
    const std::string sha = sha256sum_of(content);
    // An index digest that differs from the real one only in letter case.
    std::string upper = sha;
    for (auto& c : upper) c = static_cast<char>(std::toupper(c));
    struct Case {
        const char* what;
        Served entry;     // as the index lists it
        std::string fault;
        std::string received;  // bytes count in the message
        std::string digest;    // computed digest in the message
    } cases[] = {
        {"upper-case digest", {"p/a.img", content, upper}, "", "200000", sha},
        {"extra bytes", {"p/a.img", content}, "extra:7", "200007", sha256sum_of(content + std::string(7, '\xa5'))},
        {"fewer bytes than the index says", {"p/a.img", content, sha, 200'001}, "", "200000", sha},
        {"more bytes than the index says", {"p/a.img", content, sha, 199'999}, "", "200000", sha},
        {"other bytes", {"p/a.img", content, sha256sum_of("other")}, "", "200000", sha},
        {"a digest that differs only in its second half",
         {"p/a.img", content, sha.substr(0, 32) + sha256sum_of("other").substr(32)}, "", "200000", sha},
        {"a digest that differs only in its last digit",
         {"p/a.img", content, sha.substr(0, 63) + (sha[63] == '0' ? "1" : "0")}, "", "200000", sha},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(box.path(images()));
        // Each case starts with an older file and side file that a rejected download must leave
        // untouched.
        box.write(images("p/a.img"), "older file");
        box.write(images("p/.a.img.sha256"), "older digest");
        // Publishing also rewrites the served bytes, so cases whose faults append to the stream
        // still start from the same content.
        publish(build_block("27", "p", {c.entry}), {c.entry});
        // "extra:7" makes the server send 7 more bytes after the content; the expected digest is
        // that of content plus seven 0xa5 bytes.
        server.set_faults(c.fault.empty() ? std::map<std::string, std::string>{}
                                          : std::map<std::string, std::string>{{"/dl/sheng/p/a.img", c.fault}});
        auto r = run({"pull"});
        EXPECT_EQ(r.status, 1) << c.what;
        // The message gives what was received, byte count and digest, so in the size cases the
        // digest is the right one and only the count disagrees with the index; an upper-case index
        // digest is rejected even though the bytes match.
        EXPECT_EQ(r.err, "Lỗi: a.img tải về sai (" + c.received + " byte, SHA-256 " + c.digest +
                             "); đã xoá, tải lại\n")
            << c.what;
        // A rejected download removes its .part file, so the next attempt starts over.
        EXPECT_FALSE(box.exists(images("p/a.img.part"))) << c.what;
        EXPECT_EQ(box.read(images("p/a.img")), "older file") << c.what;
        EXPECT_EQ(box.read(images("p/.a.img.sha256")), "older digest") << c.what;
        EXPECT_EQ(r.out.find("Xong"), std::string::npos);
    }
}

TEST_F(PullTest, BrokenStreamsKeepThePartFile) {
    const std::string content = bytes(300'000, 6);
    publish(build_block("27", "p", {{"p/a.img", content}, {"p/b.img", "later"}}),
            {{"p/a.img", content}, {"p/b.img", "later"}});
    // Lowers the client's stall timeout to one second, so the stall case fails quickly; the
    // messages below name one second.
    box.env["VELMO_TEST_HTTP_STALL_SECONDS"] = "1";
    struct Case {
        std::string fault;
        std::string cause;  // start of the client's text
        size_t kept;        // bytes left in the part file
    } cases[] = {
        {"short:100000", "transfer closed with 200000 bytes remaining to read", 100'000},
        {"reset:50000", "Recv failure: Connection reset by peer", 50'000},
        // The server's pause far past the client's one second.
        {"stall:70000:60", "máy chủ không gửi dữ liệu trong 1 giây", 70'000},
    };
    // Unlike a rejected download, a broken stream keeps what arrived in the .part file, and keeps
    // exactly the first bytes of content.
    for (const auto& c : cases) {
        std::filesystem::remove_all(box.path(images()));
        server.set_faults({{"/dl/sheng/p/a.img", c.fault}});
        // Clearing the log per case lets the check below show that b.img is never requested after
        // a.img fails.
        server.clear_log();
        auto r = run({"pull"});
        EXPECT_EQ(r.status, 1) << c.fault;
        EXPECT_EQ(r.err, "Lỗi: Đứt khi tải a.img: " + c.cause + "\n") << c.fault;
        const std::string part = box.read(images("p/a.img.part"));
        EXPECT_EQ(part.size(), c.kept) << c.fault;
        EXPECT_TRUE(part == content.substr(0, c.kept)) << c.fault;
        EXPECT_FALSE(box.exists(images("p/a.img"))) << c.fault;
        // The first failing entry ends the download: b.img is not tried.
        EXPECT_EQ(server.requested_paths(), (std::vector<std::string>{"/dl/sheng/index.toml", "/dl/sheng/p/a.img"}));
    }

    // The next attempt starts over and succeeds.
    server.set_faults({});
    // With the faults cleared, a fresh pull replaces the kept partial bytes and ends with the full
    // file and no .part file.
    auto r = run({"pull"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(box.read(images("p/a.img")) == content);
    EXPECT_FALSE(box.exists(images("p/a.img.part")));
}

// The progress lines of a stream that breaks are those of 1 MiB reads:
// whole MiB, then the count at the break, here 3.5 MiB of 10,000,000 bytes.
TEST_F(PullTest, ProgressUpToABreak) {
    const std::string content = bytes(10'000'000, 12);
    publish(build_block("27", "p", {{"p/a.img", content}}), {{"p/a.img", content}});
    // 3,670,016 is exactly 3.5 MiB; 3,500,000 is a little less.
    for (const char* fault : {"short:3670016", "short:3500000"}) {
        SCOPED_TRACE(fault);
        server.set_faults({{"/dl/sheng/p/a.img", fault}});
        auto r = run({"pull"});
        EXPECT_EQ(r.status, 1);
        // The last line shows the count at the break: 3,670,016 of 10,000,000 is 36.7%, floored to
        // 36, and 3,500,000 gives 35; both are 0.00 GB.
        const std::string at_break = std::string(fault) == "short:3670016" ? "36" : "35";
        // Three whole 1 MiB reads give 10%, 20% and 31% before the break line; there is no 41%
        // line.
        EXPECT_EQ(r.out, "» Tải a.img (0.01 GB)\n  a.img: 10% (0.00 GB / 0.01 GB)\n  a.img: 20% (0.00 GB / 0.01 GB)\n"
                         "  a.img: 31% (0.00 GB / 0.01 GB)\n  a.img: " + at_break + "% (0.00 GB / 0.01 GB)\n");
    }
}

// A disk that fills up mid-download, made by a file-size limit: the write
// error is reported (no death by SIGXFSZ), the part file keeps what fitted,
// and neither the file nor its side file appears.
TEST_F(PullTest, AFullDiskKeepsThePartFileAndSaysSo) {
    const std::string content = bytes(300'000, 9);
    publish(build_block("27", "p", {{"p/a.img", content}, {"p/b.img", "later"}}),
            {{"p/a.img", content}, {"p/b.img", "later"}});
    // prlimit runs the client with a 100,000-byte file-size limit, so the write past that point
    // fails with the limit's error instead of a real disk filling.
    box.prefix = {"prlimit", "--fsize=100000"};
    auto r = run({"pull"});
    EXPECT_EQ(r.status, 1);
    // The message names the .part file and the system's error text, and asks whether the disk is
    // full.
    EXPECT_EQ(r.err, "Lỗi: Không ghi được " + images("p/a.img.part") +
                         " (File too large (os error 27)); ổ đầy?\n");
    const std::string part = box.read(images("p/a.img.part"));
    EXPECT_EQ(part.size(), 100'000u);
    EXPECT_TRUE(part == content.substr(0, 100'000));
    EXPECT_FALSE(box.exists(images("p/a.img")));
    EXPECT_FALSE(box.exists(images("p/.a.img.sha256")));
    // The failed write ends the pull: b.img is not started and no .part file is made for it.
    EXPECT_FALSE(box.exists(images("p/b.img.part")));
    EXPECT_EQ(r.out.find("Xong"), std::string::npos);
}

// Written data is only trusted once its descriptor closes cleanly: a close
// that fails is a failed write, with the same message and the same remains.
TEST_F(PullTest, AFailedCloseOfThePartFileIsAFailedWrite) {
    const std::string content = bytes(50'000, 10);
    publish(build_block("27", "p", {{"p/a.img", content}}), {{"p/a.img", content}});
    // The preloaded library named by VELMO_CLOSE_FAULT makes the close of the part file fail with
    // an input/output error.
    box.env["LD_PRELOAD"] = VELMO_CLOSE_FAULT;
    // The sanitizer build's runtime would refuse to come second.
    const char* asan = std::getenv("ASAN_OPTIONS");
    // A preloaded library comes before the sanitizer runtime in load order, which that runtime
    // checks by default; appending keeps any options already set.
    box.env["ASAN_OPTIONS"] = std::string(asan ? asan : "") + ":verify_asan_link_order=0";
    auto r = run({"pull"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Lỗi: Không ghi được " + images("p/a.img.part") +
                         " (Input/output error (os error 5)); ổ đầy?\n");
    // Every byte was written before the close failed, yet the file is not moved into place and no
    // side file is written.
    EXPECT_TRUE(box.read(images("p/a.img.part")) == content);
    EXPECT_FALSE(box.exists(images("p/a.img")));
    EXPECT_FALSE(box.exists(images("p/.a.img.sha256")));
}

TEST_F(PullTest, RequestFailuresAndRedirects) {
    const std::string content = "moved content";
    // The index lists p/a.img but the bytes are served only at elsewhere/a.img, so a plain request
    // for p/a.img gets 404.
    publish(build_block("27", "p", {{"p/a.img", content}}), {{"elsewhere/a.img", content}});

    auto r = run({"pull"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Lỗi: Không tải được " + file_url("p/a.img") + ": http status: 404\n");
    // The build folder exists before the request, but the .part file is only created after the
    // server answers successfully.
    EXPECT_FALSE(box.exists(images("p/a.img.part")));  // no part file before the request succeeds
    EXPECT_TRUE(box.exists(images("p")));

    // Both the index and the file are redirected, the index to a path outside /dl, and both
    // redirects are followed.
    server.set_faults({{"/dl/sheng/p/a.img", "redirect:/dl/sheng/elsewhere/a.img"},
                       {"/dl/sheng/index.toml", "redirect:/moved/index.toml"}});
    // The redirected index must list the same entry, since its own content is what the client
    // reads.
    server.write("moved/index.toml", build_block("27", "p", {{"p/a.img", content}}));
    r = run({"pull"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(box.read(images("p/a.img")), content);

    // Nothing listens any more.
    server.stop();
    // After stop the port refuses connections; the system's text after the URL is not fixed, so
    // only the prefix is checked.
    r = run({"remote"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("Lỗi: Không tải được " + index_url() + ": ", 0), 0u) << r.err;
}

TEST_F(PullTest, RedirectToAnotherSchemeIsRefused) {
    publish(build_block("27", "p", {{"p/a.img", "x"}}), {});
    // A redirect whose target uses the file scheme is refused.
    server.set_faults({{"/dl/sheng/p/a.img", "redirect:file:///etc/passwd"}});
    auto r = run({"pull"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("Lỗi: Không tải được " + file_url("p/a.img") + ": ", 0), 0u) << r.err;
    // The client's refusal names the scheme; only that word is checked because the rest of its
    // text is not fixed.
    EXPECT_NE(r.err.find("file"), std::string::npos) << r.err;
    EXPECT_FALSE(box.exists(images("p/a.img")));
}

TEST_F(PullTest, StrangeFileNamesAreRefusedBeforeAnyRequest) {
    // Each name is refused because the part of the path that names the local file is empty,
    // hidden, a parent, or a side-file name.
    for (const std::string path : {"p/.hidden", "p/..", "..", "/", "", "p/.", "p/.a.img.sha256"}) {
        // "p/." names "p" (a "." component does not count): that one is fetched.
        if (path == "p/.") continue;
        // Each refused name is the only entry of the build.
        server.write("dl/sheng/index.toml", build_block("27", "p", {{path, "x"}}));
        server.clear_log();
        auto r = run({"pull"});
        EXPECT_EQ(r.status, 1) << path;
        EXPECT_EQ(r.err, "Lỗi: Tên file lạ: " + path + "\n");
        // The refusal comes after reading the index and before any file request.
        EXPECT_EQ(server.requested_paths(), std::vector<std::string>{"/dl/sheng/index.toml"}) << path;
    }
}

TEST_F(PullTest, HostileProfileIsRefusedAndNothingIsWritten) {
    // Each profile is empty, starts with a dot, holds a slash or backslash, or is absolute; each
    // would leave the images folder or hide the build folder.
    for (const std::string profile : {"", ".", "..", "../../escape", "a/b", "..\\\\x", ".hidden", "/tmp/abs"}) {
        // Recreating Engine empty lets the emptiness check below apply to this case alone.
        std::filesystem::remove_all(box.path("Engine"));
        box.mkdir("Engine");
        server.write("dl/sheng/index.toml", build_block("27", profile, {{"p/a.img", "x"}}));
        server.write("dl/sheng/p/a.img", "x");
        server.clear_log();
        auto r = run({"pull"});
        EXPECT_EQ(r.status, 1) << profile;
        // The index writes a TOML string: "\\\\" there is one backslash.
        std::string shown = profile == "..\\\\x" ? "..\\x" : profile;
        // The message shows the profile as read from TOML and states the rule a build folder name
        // must follow.
        EXPECT_EQ(r.err, "Lỗi: Tên bản dựng lạ: '" + shown +
                             "'. Máy chủ phải ghi một tên thư mục thường (không rỗng, không có / hay \\, không có "
                             "ký tự điều khiển, không bắt đầu bằng dấu chấm); không tải gì.\n")
            << profile;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(server.requested_paths(), std::vector<std::string>{"/dl/sheng/index.toml"});
        // Nothing at all was created in the data folder, nor beside it.
        EXPECT_TRUE(std::filesystem::is_empty(box.path("Engine"))) << profile;
        // "escape" beside Engine would exist if ../../escape had been used as a folder.
        EXPECT_FALSE(box.exists("escape"));
    }
}

// A hostile server's texts must not reach the terminal as they are: a
// profile holding ESC [2K and CR would wipe the line and print "✓ fake".
TEST_F(PullTest, RemoteShowsControlCharactersAsSpaces) {
    // The index's TOML escapes put ESC, CR and the C1 control U+0085 into the os and profile.
    std::string index = build_block("27\\u0085", "\\u001b[2K\\r✓ fake", {{"p/a.img", "x"}});
    // The date becomes a TOML string holding a tab and DEL.
    index.replace(index.find("2025-01-02"), 10, "2025\\t01\\u007f");
    server.write("dl/sheng/index.toml", index);
    auto r = run({"remote"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Each control character is shown as one space and the padding counts it: "27" plus U+0085 is
    // three characters padded to ten, and " [2K ✓ fake" is eleven padded to 24.
    EXPECT_EQ(r.out, "27 " + std::string(7, ' ') + "  [2K ✓ fake" + std::string(13, ' ') +
                         " 2025 01   0.00 GB  1 file\n");

    // Raw controls are no TOML; the reader's display quotes the line, as spaces.
    server.write("dl/sheng/index.toml", "[[build]]\nos = \"27\"\nprofile = \"a\x1b[2K\rX\"\n");
    // Raw control bytes in a TOML string are a parse error, and the parser's message quotes the
    // offending line.
    r = run({"remote"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("profile = \"a [2K X\"\n"), std::string::npos) << r.err;
    // Line feeds are removed first because the error legitimately spans lines; every other control
    // character in it must already be a space.
    EXPECT_FALSE(velmo::has_control_character(velmo::replace_all(r.err, "\n", ""))) << r.err;
}

// A profile or a file name with control characters is no folder or file
// name of ours: refused with the characters shown as spaces, nothing made.
TEST_F(PullTest, ControlCharactersInNamesAreRefused) {
    // The shared tail of the refused-profile message.
    const std::string rule =
        "'. Máy chủ phải ghi một tên thư mục thường (không rỗng, không có / hay \\, không có ký tự điều khiển, "
        "không bắt đầu bằng dấu chấm); không tải gì.\n";
    struct Case {
        std::string profile, path;  // as the index writes them
        std::string err;
    } cases[] = {
        {"\\u001b[2K\\r✓ fake", "p/a.img", "Lỗi: Tên bản dựng lạ: ' [2K ✓ fake" + rule},
        {"p\\u0085", "p/a.img", "Lỗi: Tên bản dựng lạ: 'p " + rule},
        {"p\\u007f", "p/a.img", "Lỗi: Tên bản dựng lạ: 'p " + rule},
        {"p", "p/a\\u001b]0;x\\u0007.img", "Lỗi: Tên file lạ: p/a ]0;x .img\n"},
        {"p", "p/a.img\\n", "Lỗi: Tên file lạ: p/a.img \n"},
        {"p", "p/\\u009b2K.img", "Lỗi: Tên file lạ: p/ 2K.img\n"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(box.path("Engine"));
        box.mkdir("Engine");
        // A good file first: the bad name is refused before any download.
        server.write("dl/sheng/index.toml", build_block("27", c.profile, {{"p/good.img", "g"}, {c.path, "x"}}));
        // The good file is served, so a request for it would show up in the log if downloads began
        // before every name was checked.
        server.write("dl/sheng/p/good.img", "g");
        server.clear_log();
        auto r = run({"pull"});
        EXPECT_EQ(r.status, 1) << c.path;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(server.requested_paths(), std::vector<std::string>{"/dl/sheng/index.toml"}) << c.path;
        // A refused profile or file name leaves the data folder empty: not even the images folder
        // is created.
        EXPECT_TRUE(std::filesystem::is_empty(box.path("Engine"))) << c.path;
    }
}

TEST_F(PullTest, BuildWithoutFilesOnlyCreatesItsFolder) {
    // A build with an empty files array is still a valid build to pull.
    server.write("dl/sheng/index.toml", build_block("27", "p", {}));
    auto r = run({"pull"});
    ASSERT_EQ(r.status, 0) << r.err;
    // With nothing to download, the only line is the finish line naming the new build folder.
    EXPECT_EQ(r.out, "Xong: " + images("p") + "\n");
    EXPECT_TRUE(std::filesystem::is_directory(box.path(images("p"))));
}

TEST_F(PullTest, EntriesSharingOneNameShareOneFile) {
    const std::string first = "first", second = "second!";
    // Both entries end in x.img and so map to one local file in the build folder.
    publish(build_block("27", "p", {{"a/x.img", first}, {"b/x.img", second}}),
            {{"a/x.img", first}, {"b/x.img", second}});
    auto r = run({"pull"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Entries are handled in index order, so the second overwrites the first and the side file
    // holds the second's digest.
    EXPECT_EQ(box.read(images("p/x.img")), second);
    EXPECT_EQ(box.read(images("p/.x.img.sha256")), sha256sum_of(second));
}

TEST_F(PullTest, SilentServerTimesOut) {
    // A listener that never answers: the connection stands, no byte comes.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // listen with no accept: connections complete into the backlog, so the client connects but
    // never gets a byte.
    ASSERT_EQ(::listen(fd, 4), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    // Port 0 at bind lets the system pick a free port, which getsockname then reads back.
    const std::string silent = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/dl";

    // Lowers the client's stall timeout to one second, so the silent listener fails quickly.
    box.env["VELMO_TEST_HTTP_STALL_SECONDS"] = "1";
    auto r = box.run({"remote", "--device", "sheng", "--server", silent});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Lỗi: Không tải được " + silent +
                         "/sheng/index.toml: máy chủ không gửi dữ liệu trong 1 giây\n");
    ::close(fd);

    // The index body stalls after its headers: the client's text alone.
    server.write("dl/sheng/index.toml", build_block("27", "p", {}));
    // stall:5:60 sends the headers and 5 body bytes, then pauses far longer than the client waits.
    server.set_faults({{"/dl/sheng/index.toml", "stall:5:60"}});
    r = run({"remote"});
    EXPECT_EQ(r.status, 1);
    // A stall inside the index body is reported with the client's text alone, without the "Không
    // tải được URL:" prefix a failed request gets.
    EXPECT_EQ(r.err, "Lỗi: máy chủ không gửi dữ liệu trong 1 giây\n");
}

TEST_F(PullTest, IndexTextLimit) {
    // Exactly the limit reads (an index of comments only); one byte more does not.
    const size_t limit = 10'485'760;
    // One '#', limit − 2 'x' and a line feed make exactly 10,485,760 bytes (10 MiB), a
    // comment-only index with no builds.
    std::string text = "#" + std::string(limit - 2, 'x') + "\n";
    server.write("dl/sheng/index.toml", text);
    auto r = run({"remote"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    // One more line feed puts the text one byte over the limit, which fails before parsing.
    server.write("dl/sheng/index.toml", text + "\n");
    r = run({"remote"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Lỗi: phản hồi dài quá 10485760 byte\n");
}

TEST_F(PullTest, ProxyFromTheEnvironment) {
    // The test server answers absolute-form requests too, so it can stand in
    // for a proxy: the request for example.org never leaves 127.0.0.1.
    server.write("dl/sheng/index.toml", build_block("27", "via-proxy", {}));
    box.env["http_proxy"] = "http://127.0.0.1:" + std::to_string(server.port());
    // Replaces any inherited no_proxy with a value that matches no host, so the proxy is used for
    // example.org.
    box.env["no_proxy"] = "\x01";
    box.env["NO_PROXY"] = "\x01";
    auto r = box.run({"remote", "--device", "sheng", "--server", "http://example.org/dl"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("via-proxy"), std::string::npos);
    // The log keeps only the path of the absolute-form request, showing that the request went
    // through the test server.
    EXPECT_EQ(server.requested_paths(), std::vector<std::string>{"/dl/sheng/index.toml"});
}

namespace {

// Size of a file, 0 while it does not exist.
uint64_t size_of(const std::string& path) {
    struct stat st {};
    // Any stat failure, not only a missing file, reads as size 0, which the wait loops below treat
    // as not yet written.
    return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

}  // namespace

// A second pull of a build that another pull is writing waits for it and
// then finds the verified file; it never writes into the other's part file.
TEST_F(PullTest, SecondPullOfTheSameBuildWaitsForTheFirst) {
    // The file is just over 3 MiB, so holding back after 3 MiB leaves the first pull mid-download.
    const std::string content = bytes(3 * 1024 * 1024 + 12345, 11);
    const std::string sha = sha256sum_of(content);
    publish(build_block("27", "p", {{"p/a.img", content}}), {{"p/a.img", content}});
    // The first request gets most of the file, then nothing until "go" exists.
    const uint64_t held = 3 * 1024 * 1024;
    // The first request sends held bytes, then waits until a file named go exists on the server.
    server.set_faults({{"/dl/sheng/p/a.img", "hold:" + std::to_string(held) + ":go@1"}});
    const std::vector<std::string> args = {"pull", "--device", "sheng", "--server", server.url()};

    auto first = box.start(args);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // pump keeps reading the first process's output, so it does not stop on a full pipe, until the
    // .part file holds every held byte or two minutes pass.
    while (size_of(box.path(images("p/a.img.part"))) < held && std::chrono::steady_clock::now() < deadline)
        first->pump(20);
    ASSERT_GE(size_of(box.path(images("p/a.img.part"))), held) << first->out() << first->err();

    // The second pull of the same build waits on the first, announcing so, instead of writing its
    // own .part file.
    auto second = box.start(args);
    const std::string busy = "» Một velmo khác đang ghi " + images("p") + "; đợi nó xong...\n";
    ASSERT_TRUE(second->wait_for_output(busy, 120)) << second->out() << second->err();
    // Still held by the first: the part file has not been touched.
    EXPECT_EQ(size_of(box.path(images("p/a.img.part"))), held);
    EXPECT_FALSE(box.exists(images("p/a.img")));

    // Creating go releases the first download; the waiting second pull then finds the verified
    // file.
    server.write("go", "");
    auto one = first->finish();
    auto two = second->finish();
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_NE(one.out.find("✓ a.img đúng SHA-256\n"), std::string::npos) << one.out;
    ASSERT_EQ(two.status, 0) << two.err;
    // The second pull reports only the wait, then finds the file already present.
    EXPECT_EQ(two.out, busy + "✓ a.img đã có\nXong: " + images("p") + "\n");

    EXPECT_TRUE(box.read(images("p/a.img")) == content);
    EXPECT_EQ(box.read(images("p/.a.img.sha256")), sha);
    EXPECT_FALSE(box.exists(images("p/a.img.part")));
    // The file was fetched once; the second pull only read the index.
    EXPECT_EQ(server.requested_paths(),
              (std::vector<std::string>{"/dl/sheng/index.toml", "/dl/sheng/p/a.img", "/dl/sheng/index.toml"}));

    // A third pull skips the file, and rightly: its bytes are the index's.
    auto third = run({"pull"});
    // The third pull skips on length and side file; the digest check after it shows those bytes
    // are the right ones.
    ASSERT_EQ(third.status, 0) << third.err;
    EXPECT_EQ(third.out, "✓ a.img đã có\nXong: " + images("p") + "\n");
    EXPECT_EQ(sha256sum_of(box.read(images("p/a.img"))), sha);
}

// An index nested 20,000 levels deep (a dotted key, or a table header) is a
// parse error of the index for remote and pull, not a crash; nothing is fetched.
TEST_F(PullTest, DeeplyNestedIndexIsRefused) {
    std::string parts = "a";
    // 20,000 dotted segments, far deeper than the parser's limit of 256 levels.
    for (int i = 1; i < 20000; ++i) parts += ".a";
    const std::string good = build_block("27", "p", {{"p/a.img", "bytes"}});
    struct Case {
        const char* what;
        std::string index;
        std::string position;
    } cases[] = {
        {"dotted key", good + parts + " = 1\n", "line 12, column 507"},  // below [[build.files]]: 3 levels already
        {"table header", good + "[" + parts + "]\n", "line 12, column 514"},
    };
    // Each index is both listed and pulled; neither command may crash or request a file.
    for (const auto& c : cases) {
        publish(c.index, {{"p/a.img", "bytes"}});
        for (const char* command : {"remote", "pull"}) {
            SCOPED_TRACE(std::string(c.what) + ", " + command);
            server.clear_log();
            auto r = run({command});
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            // The head names the index URL and the parse position; the tail names the depth limit
            // that stopped the parser.
            const std::string head = "Lỗi: " + index_url() + " lỗi: TOML parse error at " + c.position + "\n";
            EXPECT_EQ(r.err.substr(0, head.size()), head);
            const std::string tail = "\nnested more than 256 levels deep\n";
            ASSERT_GE(r.err.size(), tail.size());
            EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail);
            EXPECT_EQ(server.requested_paths(), std::vector<std::string>{"/dl/sheng/index.toml"});
            // Not even the images folder is created when the index fails to parse.
            EXPECT_FALSE(box.exists(images()));
        }
    }
}
