// A phone (or its tools) that answers nonsense: junk in the device lists,
// garbage getvar answers, odd shell answers in recovery and missing adb or
// fastboot. Whatever comes back, the user gets the right message and nothing
// is written to the phone by accident.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "device_toml.h"
#include "harness.h"

using e2e::RunResult;
using e2e::Sandbox;
using nlohmann::json;

namespace {

// 2^20 bytes. The recovery payload is this size, and partition_untouched reads back this many
// bytes. That is why the menu-os lines show "(1 MiB)" and the checksum command reads bs=1048576
// count=1.
constexpr uint64_t kMiB = 1048576;

// The exact stderr for "no single fastboot phone found", final newline included. Tests compare
// stderr whole, so it must match velmo's message byte for byte. MissingAdb expects it too, because
// a missing adb leaves no way to find a phone.
const std::string kNoPhone =
    "Lỗi: Không thấy máy ở chế độ fastboot. Tắt máy, giữ Nguồn + Giảm âm lượng, rồi cắm cáp USB.\n";
// The hint that follows a tool that would not start. The tests add the closing "." and newline
// themselves, so the constant has neither.
const std::string kHint =
    "Cài Android platform-tools, hoặc đặt fastboot (thư mục platform-tools) cạnh velmo, hoặc đặt biến VELMO_FASTBOOT";
// The launch error velmo is expected to show when the fastboot or adb path points into a folder
// that is never created.
const std::string kMissing = "No such file or directory (os error 2)";

// One device with a second system on the "extra" partition.
const std::string kCatalog = test_support::device_toml({.id = "tiny",
                                                        .name = "Tiny Tab",
                                                        .soc = "T1",
                                                        .fastboot_products = {"tinyp"},
                                                        .root_partition = "userdata",
                                                        .boot_image = "boot.img",
                                                        .root_image = "root.img",
                                                        .default_os = "27",
                                                        .os = {"27"},
                                                        .more = R"(
[device.menu]
[[device.menu.system]]
id = "extra"
title = "Extra"
os = "27"
partition = "extra"
offset = 0
)"});

// Where the menu-os flow is expected to find its payload, relative to the sandbox. The expected
// menu-os lines name this build folder (ipados-27.0.1). BadRecovery and the missing-tool tests
// write a 1 MiB file here.
const std::string kPayload = "Engine/tiny/Tarvik/out/tiny/ipados-27.0.1/efi/out/payload.img";

// A fake phone record that matches the catalog. Product "tinyp" leads to device tiny, unlocked
// "yes" passes the unlock check, and a 1 GiB userdata gives flash-root a size. Callers pass
// "device" for a phone reached through adb, and "absent" where no phone should be found.
json tiny_phone(const std::string& mode = "fastboot") {
    return {{"serial", "FAKE0001"},
            {"mode", mode},
            {"product", "tinyp"},
            {"unlocked", "yes"},
            {"partitions", {{"userdata", 1 << 30}}}};
}

// Each test gets a fresh Sandbox with the fake fastboot and adb. The cases inside one test share
// that sandbox, so every case rewrites phone.json through state() or phones() before its run.
class BadPhone : public ::testing::Test {
protected:
    Sandbox box;

    // Runs before every BadPhone test body. It writes the catalog, a 4096-byte boot.img for
    // --image, and build b1 under Engine/tiny/images for commands that pick their images from the
    // engine tree.
    BadPhone() {
        box.use_fake_phone();
        box.env["VELMO_TEST_NO_WAIT"] = "1";
        // Temporary files that velmo or the tools make through TMPDIR stay inside the sandbox, so
        // they go away with it.
        box.env["TMPDIR"] = box.dir();
        box.write("devices.toml", kCatalog);
        box.write("boot.img", std::string(4096, 'b'));
        box.write("Engine/tiny/images/b1/boot.img", std::string(4096, 'b'));
        box.write("Engine/tiny/images/b1/root.img", std::string(4096, 'r'));
    }

    // Replaces the whole fake phone state. The call log is removed first, so calls() and changes()
    // see only the runs after this call and never an earlier case's calls.
    void state(const json& st) const {
        // std::filesystem::remove returns false for a path that does not exist, so the first case,
        // which has no log yet, needs no special handling.
        std::filesystem::remove(box.path("phone.json.log"));
        box.write("phone.json", st.dump(2));
    }
    // A state with only a phone list, without the list, version or hang overrides that state() can
    // also carry.
    void phones(const std::vector<json>& list) const { state(json{{"phones", list}}); }
    // Reads phone.json back after a run, so a test can check what the fake phone recorded for
    // phone i, such as "flashed" or "booted".
    json phone_state(size_t i = 0) const { return json::parse(box.read("phone.json"))["phones"][i]; }

    // The command lines the fake tools logged since the last state().
    std::vector<std::string> calls() const { return box.phone_calls(); }
    // Calls that change the phone: a write, a boot, a push, a dd or an install.
    std::vector<std::string> changes() const {
        // Keeps a call when it contains " flash ", " push ", " shell dd " or "adb install"
        // anywhere, or when it starts with "fastboot " and contains " boot ". For example,
        // "fastboot -s FAKE0001 boot boot.img" counts, while "fastboot -s FAKE0001 reboot
        // bootloader" does not, since " boot" there is followed by "loader". Reboots are checked
        // separately where a test needs that.
        std::vector<std::string> out;
        for (const auto& c : calls())
            if (c.find(" flash ") != std::string::npos ||
                (c.rfind("fastboot ", 0) == 0 && c.find(" boot ") != std::string::npos) ||
                c.find(" push ") != std::string::npos || c.find(" shell dd ") != std::string::npos ||
                c.find("adb install") != std::string::npos)
                out.push_back(c);
        return out;
    }

    // Runs velmo in the sandbox. The input text is its stdin. Cases that must stop before any
    // prompt still send the confirmation word "XOA", so an empty stdout shows that the prompt
    // never appeared, not that the run was short of input.
    RunResult run(const std::vector<std::string>& args, const std::string& input = "") const {
        return box.run(args, input);
    }
};

// The size check comes first so compare never gets a start past the end. An empty tail always
// matches.
bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Lower-case hex, two digits per byte, high nibble first; for example, bytes 0xff 0x0a give
// "ff0a". The *_hex fields of the fake state carry raw bytes this way, so bytes that are not UTF-8
// can sit in the JSON file.
std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    // Reading each byte as unsigned char keeps bytes above 0x7f from going negative, so c >> 4
    // always stays in 0..15.
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

}  // namespace

// Raw `fastboot devices` text goes in and detect's output comes out. A line counts only when its
// second word is exactly "fastboot", with CR, tabs, blank runs and Unicode spaces all treated as
// separators. The first word is the serial, and its bytes that are not UTF-8 become U+FFFD (EF BF
// BD), as the expected serials show. Two fastboot lines are an error even among junk.
TEST_F(BadPhone, FastbootDeviceListWithJunkLines) {
    struct Case {
        const char* name;
        std::string list;  // raw bytes of `fastboot devices`
        std::string want;  // detect's whole stdout, or the error
        // true: want is the serial and detect must succeed. false: want is the whole stderr.
        bool ok;
    } cases[] = {
        {"CR LF, header, daemon chatter and blank lines",
         "* daemon started\r\nList of devices attached\r\n\r\nFAKE0001\tfastboot\r\n\r\n", "FAKE0001", true},
        {"tabs and runs of blanks, words after the state", "   FAKE0001 \t \t fastboot   extra words\r\n", "FAKE0001",
         true},
        {"one-word lines and other states are dropped",
         "garbage\nFAKE0009 fastbootd\nFAKE0008 recovery\r\nFAKE0001 fastboot\n", "FAKE0001", true},
        {"a serial that is not UTF-8", "FA\xff\xfeKE\tfastboot\n", "FA\xEF\xBF\xBD\xEF\xBF\xBDKE", true},
        {"a state that is not UTF-8 is not fastboot", "FAKE0001\tfast\xffoot\n", kNoPhone, false},
        {"Unicode white space between the words", "FAKE0001\xE3\x80\x80" "fastboot\n", "FAKE0001", true},
        {"a carriage return at the very end", "FAKE0001 fastboot\r", "FAKE0001", true},
        {"nothing but junk", "\xff\xff\n???\n\r\n", kNoPhone, false},
        {"two phones among junk", "x\nA fastboot\r\n\tB\tfastboot\r\n", "Lỗi: Đang cắm 2 máy fastboot; chỉ cắm 1 máy.\n",
         false},
    };
    for (const auto& c : cases) {
        // The phone answers to the serial velmo read (and names in its calls).
        json p = tiny_phone();
        if (c.ok) p["serial"] = c.want;
        // The hex list replaces what the fake fastboot reports for `devices`. The phones entry
        // still answers the later getvar calls. Both go into one state write, so the log starts
        // empty.
        state({{"fastboot_devices_text_hex", hex(c.list)}, {"phones", {p}}});
        auto r = run({"detect"});
        if (c.ok) {
            EXPECT_EQ(r.status, 0) << c.name << "\n" << r.err;
            // Whole stdout is compared, so an extra line, a changed label or a serial shown
            // differently from how it was read fails the case.
            EXPECT_EQ(r.out, "Serial: " + c.want +
                                 "\nProduct: tinyp\nBootloader mở khoá: yes\nMáy được hỗ trợ: Tiny Tab (--device tiny)\n")
                << c.name;
        } else {
            // Failures must exit 1, print the message as the whole stderr, and print nothing on
            // stdout.
            EXPECT_EQ(r.status, 1) << c.name;
            EXPECT_EQ(r.err, c.want) << c.name;
            EXPECT_EQ(r.out, "") << c.name;
        }
    }
}

// With no fastboot phone, boot falls back to `adb devices`. The phone's state is the second word,
// with CR stripped and non-UTF-8 bytes replaced. Any state but "device" is named in the error, and
// a list with no phone line gives kNoPhone. The list must be read before anything restarts the adb
// daemon or reboots the phone.
TEST_F(BadPhone, AdbDeviceListWithJunkLinesIsReadBeforeAnyRestart) {
    struct Case {
        const char* name;
        std::string list;  // raw bytes of `adb devices`
        std::string err;
    } cases[] = {
        {"CR LF and daemon lines: the state has no carriage return",
         "* daemon not running; starting now\r\n* daemon started successfully\r\nList of devices attached\r\n"
         "SER1\tunauthorized\r\n\r\n",
         "Lỗi: Máy đang ở trạng thái adb 'unauthorized': bật Gỡ lỗi USB và bấm Cho phép trên máy.\n"},
        {"one-word junk first, then odd spacing", "junk\n  SER1 \t  recovery  usb:1-1 product:x\n",
         "Lỗi: Máy đang ở trạng thái adb 'recovery': bật Gỡ lỗi USB và bấm Cho phép trên máy.\n"},
        {"a state that is not UTF-8 is not device", "SER1\tdev\xffice\n",
         "Lỗi: Máy đang ở trạng thái adb 'dev\xEF\xBF\xBDice': bật Gỡ lỗi USB và bấm Cho phép trên máy.\n"},
        {"only the header and junk", "List of devices attached\r\n\xff\r\n\r\n", kNoPhone},
    };
    for (const auto& c : cases) {
        // An empty phone array leaves the hex list text as the only sign of a phone.
        state({{"adb_devices_text_hex", hex(c.list)}, {"phones", json::array()}});
        auto r = run({"boot", "--device", "tiny", "--image", "boot.img"});
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        // Each logged call is checked for "reboot", which covers adb and fastboot reboots alike.
        // changes() alone would not catch them.
        for (const auto& call : calls()) EXPECT_EQ(call.find("reboot"), std::string::npos) << c.name << ": " << call;
        EXPECT_TRUE(changes().empty()) << c.name;
    }
}

// Breaks one getvar answer at a time. A key with anything but a colon right after it gives no
// value. A product that matches no catalog entry is refused. Only a lower-case "yes" counts as
// unlocked, and "YES" or an empty value is shown as given. A reply with no unlocked line shows a
// fixed placeholder instead of a value.
TEST_F(BadPhone, GarbageProductOrUnlockAnswersBootNothing) {
    struct Case {
        const char* name;
        const char* var;
        json raw;  // getvar_raw entry
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {"product: noise only", "product", "random noise\nFAILED (remote: 'nope')\n", {}, "Lỗi: Máy có product '' chưa được hỗ trợ. Xem: velmo devices\n"},
        {"product: no output at all", "product", {{"stderr", ""}, {"exit", 1}}, {},
         "Lỗi: Máy có product '' chưa được hỗ trợ. Xem: velmo devices\n"},
        {"product: a character before the colon", "product", "product :tinyp\n", {},
         "Lỗi: Máy có product '' chưa được hỗ trợ. Xem: velmo devices\n"},
        {"product: bytes that are not UTF-8", "product", {{"stderr_hex", hex("product: tiny\xffp\r\n")}}, {},
         "Lỗi: Máy có product 'tiny\xEF\xBF\xBDp' chưa được hỗ trợ. Xem: velmo devices\n"},
        {"unlocked: not UTF-8 after yes", "unlocked", {{"stdout_hex", hex("unlocked: yes\xff\n")}},
         {"--device", "tiny"}, "Lỗi: Bootloader chưa mở khoá (unlocked: yes\xEF\xBF\xBD). Hãy mở khoá trước.\n"},
        {"unlocked: upper case", "unlocked", "(bootloader) unlocked: YES\n", {"--device", "tiny"},
         "Lỗi: Bootloader chưa mở khoá (unlocked: YES). Hãy mở khoá trước.\n"},
        {"unlocked: empty value", "unlocked", "(bootloader) unlocked:\r\n", {"--device", "tiny"},
         "Lỗi: Bootloader chưa mở khoá (unlocked: ). Hãy mở khoá trước.\n"},
        {"unlocked: garbage", "unlocked", "\x01\x02 ??? \n", {"--device", "tiny"},
         "Lỗi: Bootloader chưa mở khoá (unlocked: không rõ). Hãy mở khoá trước.\n"},
    };
    for (const auto& c : cases) {
        json p = tiny_phone();
        // getvar_raw sets the fake fastboot's full reply for this one variable: plain text, or
        // stdout, stderr and exit fields. The other variables still come from the phone record.
        p["getvar_raw"] = {{c.var, c.raw}};
        phones({p});
        // Product cases run without --device, so the device must come from the product. Unlock
        // cases name the device, so the run goes past product detection to the unlock check.
        std::vector<std::string> args = {"boot"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"--image", "boot.img"});
        auto r = run(args);
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_TRUE(changes().empty()) << c.name;
    }
}

// Any broken answer to getvar partition-size:userdata gives the same refusal as a missing
// partition. Missing, junk, blank or FAILED-laced answers all count, and so does a near-miss key
// such as "userdat". stdin carries the confirmation word, yet stdout must stay empty.
TEST_F(BadPhone, PartitionSizeThatIsMissingOrFailedNeverPrompts) {
    const std::string refused = "Lỗi: Máy không có phân vùng 'userdata'. Hãy tạo phân vùng trước, không ghi gì.\n";
    struct Case {
        const char* name;
        json raw;
    } cases[] = {
        {"no output", {{"stderr", ""}, {"exit", 1}}},
        {"junk lines only", {{"stderr_hex", hex("zzz\n\xff\xfe\npartition-size:userdat: 0x1000\n")}}},
        {"empty value", "(bootloader) partition-size:userdata:   \r\n"},
        {"FAILED inside the value", "partition-size:userdata: 0x10FAILED\n"},
    };
    for (const auto& c : cases) {
        json p = tiny_phone();
        p["getvar_raw"] = {{"partition-size:userdata", c.raw}};
        phones({p});
        auto r = run({"flash-root", "--device", "tiny", "--image", "boot.img"}, "XOA\n");
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.err, refused) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_TRUE(changes().empty()) << c.name;
    }
}

// A sparse image's 28-byte header: `blocks` blocks of `block` bytes once
// expanded on the phone.
std::string sparse_header(uint32_t block, uint32_t blocks, uint16_t major = 1) {
    // Encodes v little-endian in n bytes, lowest byte first: le(28, 2) gives 0x1c 0x00.
    auto le = [](uint64_t v, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
        return out;
    };
    // The fields follow the magic in the Android sparse layout: major and minor version, header
    // size 28, chunk header size 12, block size, block count, chunk count 1 and checksum 0. The
    // expanded size is block × blocks; for example, 4096 × 4 = 16384.
    return std::string("\x3a\xff\x26\xed", 4) + le(major, 2) + le(0, 2) + le(28, 2) + le(12, 2) + le(block, 4) +
           le(blocks, 4) + le(1, 4) + le(0, 4);
}

// The bootloader's size is read before anything is asked: an answer that is
// no size, a size of 0, a partition smaller than what the image puts on it
// (a sparse image by its expanded size) and an empty image are refused
// without a prompt, and nothing is written.
TEST_F(BadPhone, PartitionSizeIsReadAndCheckedBeforeThePrompt) {
    box.write("empty.img", "");
    box.write("big.img", std::string(8192, 'x'));
    box.write("sparse.img", sparse_header(4096, 4) + std::string(100, 's'));  // 16384 bytes on the phone
    // The same header with major version 2, which must be refused as a broken sparse header.
    box.write("bad-sparse.img", sparse_header(4096, 4, 2));
    // Only the four magic bytes. The file is still taken as sparse and refused for its short
    // header, not flashed as a 4-byte plain image.
    box.write("short-sparse.img", std::string("\x3a\xff\x26\xed", 4));
    // Builds the expected message with the bootloader's answer as velmo shows it.
    auto no_size = [](const std::string& shown) {
        return "Lỗi: Máy báo cỡ phân vùng 'userdata' là '" + shown + "', không phải một cỡ dùng được; không ghi gì.\n";
    };
    struct Case {
        const char* name;
        std::string answer;
        std::string image;
        std::string err;
    } cases[] = {
        {"hex letters that are no digits", "0xZZZZ", "boot.img", no_size("0xZZZZ")},
        {"past 64 bits", "0xFFFFFFFFFFFFFFFFFFFFFFFF", "boot.img", no_size("0xFFFFFFFFFFFFFFFFFFFFFFFF")},
        {"a sign and a word", "-12 bytes", "boot.img", no_size("-12 bytes")},
        {"a word", "banana", "boot.img", no_size("banana")},
        {"0x alone", "0x", "boot.img", no_size("0x")},
        {"zero", "0x0", "boot.img", no_size("0x0")},
        {"decimal zero", "0", "boot.img", no_size("0")},
        // Shown without the controls that would rewrite the terminal's lines.
        {"terminal controls after the size", "0x200000000\r\x1b[2K\x1b[1A\x1b[2K", "boot.img",
         no_size("0x200000000  [2K [1A [2K")},
        {"image larger than the partition", "0x1000", "big.img",
         "Lỗi: Ảnh big.img cần 8192 byte, lớn hơn phân vùng 'userdata' (4096 byte); không ghi gì.\n"},
        {"sparse image expanding past the partition", "8192", "sparse.img",
         "Lỗi: Ảnh sparse.img cần 16384 byte, lớn hơn phân vùng 'userdata' (8192 byte); không ghi gì.\n"},
        {"empty image", "0x1000", "empty.img", "Lỗi: Ảnh empty.img rỗng (0 byte); không ghi gì.\n"},
        {"sparse header of an unknown version", "0x100000", "bad-sparse.img",
         "Lỗi: Ảnh bad-sparse.img có phần đầu sparse hỏng; không ghi gì.\n"},
        {"sparse magic and nothing more", "0x100000", "short-sparse.img",
         "Lỗi: Ảnh short-sparse.img có phần đầu sparse hỏng; không ghi gì.\n"},
    };
    // A size must be the whole answer. "0x200000000" followed by terminal controls is refused,
    // although it would read alone. In that answer, CR and each ESC become spaces, which gives
    // "0x200000000  [2K [1A [2K". Values past 64 bits are refused rather than wrapped.
    for (const auto& c : cases) {
        json p = tiny_phone();
        // The answer is wrapped the way a bootloader line comes, with prefix and CRLF. velmo must
        // strip both and judge only c.answer.
        p["getvar_raw"] = {{"partition-size:userdata", "(bootloader) partition-size:userdata: " + c.answer + "\r\n"}};
        phones({p});
        auto r = run({"flash-root", "--device", "tiny", "--image", c.image}, "XOA\n");
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_TRUE(changes().empty()) << c.name;
        // "flashed" appears in the phone record only after a flash, so its absence is a second
        // check, beside changes(), that nothing was written.
        EXPECT_FALSE(phone_state().contains("flashed")) << c.name;
    }
    // Sizes that read, in either hex case or decimal, with images that just fit.
    struct Fits {
        std::string answer;
        std::string image;
        // The size shown in the prompt and recorded by the flash is the file's size on the host.
        // sparse.img gives 128 (a 28-byte header plus 100 bytes), although 16384 is what it is
        // checked against the partition with.
        size_t bytes;
    } fits[] = {{"0x1000", "boot.img", 4096},
                {"0X1000", "boot.img", 4096},
                {"4096", "boot.img", 4096},
                {"16384", "sparse.img", 128}};
    for (const auto& f : fits) {
        json p = tiny_phone();
        p["getvar_raw"] = {{"partition-size:userdata", "(bootloader) partition-size:userdata: " + f.answer + "\r\n"}};
        phones({p});
        auto r = run({"flash-root", "--device", "tiny", "--image", f.image}, "XOA\n");
        EXPECT_EQ(r.status, 0) << f.answer << r.err;
        // The answer is echoed in the prompt as given: "0X1000" keeps its case and "4096" stays
        // decimal.
        EXPECT_NE(r.out.find("!!! Sắp GHI ĐÈ phân vùng 'userdata' (" + f.answer +
                             ") của Tiny Tab (serial FAKE0001) bằng:\n    " + f.image + " (" + std::to_string(f.bytes) +
                             " byte)\n"),
                  std::string::npos)
            << f.answer << "\n"
            << r.out;
        EXPECT_EQ(phone_state()["flashed"]["userdata"]["size"], f.bytes) << f.answer;
    }
}

// What a phone says reaches the terminal with its control characters as
// spaces: a serial, a product, an unlock answer, an adb state, fastboot's
// version line.
TEST_F(BadPhone, PhoneTextsReachTheTerminalWithoutControls) {
    json odd = tiny_phone();
    odd["serial"] = "S\x1b[2K1";
    // vars set the plain getvar answers. The ESC in the product and the BEL inside "yes" must
    // reach the screen as spaces.
    odd["vars"] = {{"product", "ti\x1b[1Any"},
                   {"unlocked",
                    "y\x07"
                    "es"}};
    phones({odd});
    auto detect = run({"detect"});
    EXPECT_EQ(detect.status, 0) << detect.err;
    // detect still exits 0. "ti [1Any" matches no catalog product, so the no-profile line is
    // printed. The unlock value shows as "y es".
    EXPECT_EQ(
        detect.out,
        "Serial: S [2K1\nProduct: ti [1Any\nBootloader mở khoá: y es\nMáy này chưa có hồ sơ trong devices.toml.\n");

    // "n\x1bo" is not "yes", so boot stops at the unlock check and shows the value as "n o".
    odd["vars"] = {{"unlocked", "n\x1bo"}};
    phones({odd});
    auto locked = run({"boot", "--device", "tiny", "--image", "boot.img"});
    EXPECT_EQ(locked.err, "Lỗi: Bootloader chưa mở khoá (unlocked: n o). Hãy mở khoá trước.\n");

    // Empty vars restore the normal answers, so flash-root reaches its warning. Answering "no"
    // then stops before any write, and the warning shows the serial with its ESC as a space.
    odd["vars"] = json::object();
    phones({odd});
    auto warned = run({"flash-root", "--device", "tiny", "--image", "boot.img"}, "no\n");
    EXPECT_NE(warned.out.find("của Tiny Tab (serial S [2K1) bằng:"), std::string::npos) << warned.out;

    state({{"adb_devices_text", "SER1\tdev\x1b[2Kice\n"}, {"phones", json::array()}});
    auto adb = run({"boot", "--device", "tiny", "--image", "boot.img"});
    EXPECT_EQ(adb.err, "Lỗi: Máy đang ở trạng thái adb 'dev [2Kice': bật Gỡ lỗi USB và bấm Cho phép trên máy.\n");

    // Only the version line's first line is shown. Its ESC becomes a space and the CR ending the
    // line is dropped, so " (fastboot version 35 [2K)" closes with ")".
    state({{"fastboot_version", "fastboot version 35\x1b[2K\r\nInstalled as x\n"}, {"phones", {tiny_phone()}}});
    auto doctor = run({"doctor", "--device", "tiny"});
    EXPECT_NE(doctor.out.find(" (fastboot version 35 [2K)\n"), std::string::npos) << doctor.out;

    // None of the five outputs may hold ESC, CR or BEL anywhere. This catches text paths that the
    // exact checks above do not pin down.
    for (const auto* r : {&detect, &locked, &warned, &adb, &doctor})
        EXPECT_EQ(r->out.find_first_of("\x1b\r\x07"), std::string::npos) << r->out;
}

// A phone that stops answering: real fastboot waits for ever for a phone
// that has gone. A query ends at its bound with a message saying so, and
// nothing is written or booted. The cases run side by side, each in its
// sandbox, under a bound that the calls that do answer meet with room to
// spare on a loaded machine.
TEST(StuckPhone, AQueryWithoutAnswerIsReportedNotWaitedFor) {
    // With VELMO_TEST_QUERY_LIMIT_MS at 5000, the message must say 5 seconds. Each case checks
    // only this ending and the command named before it.
    const std::string tail = " sau 5 giây; kiểm tra cáp USB rồi thử lại.\n";
    json refusing = tiny_phone();
    refusing["refuse_boot"] = 1;
    struct Case {
        const char* hang;
        json phone;
        std::vector<std::string> args;
        std::string err_end;
    } cases[] = {
        {"fastboot devices", tiny_phone(), {"install"}, "Lỗi: Máy không trả lời fastboot devices" + tail},
        {"fastboot -s FAKE0001 getvar unlocked",
         tiny_phone(),
         {"boot", "--image", "boot.img"},
         "Lỗi: Máy không trả lời fastboot -s FAKE0001 getvar unlocked" + tail},
        {"fastboot -s FAKE0001 getvar partition-size:userdata",
         tiny_phone(),
         {"flash-root", "--image", "boot.img"},
         "Lỗi: Máy không trả lời fastboot -s FAKE0001 getvar partition-size:userdata" + tail},
        {"fastboot -s FAKE0001 reboot bootloader",
         refusing,
         {"boot", "--image", "boot.img"},
         "Lỗi: Máy không trả lời fastboot -s FAKE0001 reboot bootloader" + tail},
        {"adb devices",
         tiny_phone("device"),
         {"boot", "--device", "tiny", "--image", "boot.img"},
         "Lỗi: Máy không trả lời adb devices" + tail},
        {"adb -s FAKE0001 reboot bootloader",
         tiny_phone("device"),
         {"boot", "--device", "tiny", "--image", "boot.img"},
         "Lỗi: Máy không trả lời adb -s FAKE0001 reboot bootloader" + tail},
    };
    // Every run starts before any is waited for, so the six 5-second bounds overlap instead of
    // adding up. Each sandbox is kept until its run is finished and its phone.json read.
    std::vector<std::unique_ptr<Sandbox>> boxes;
    std::vector<std::unique_ptr<e2e::Running>> runs;
    for (const auto& c : cases) {
        auto box = std::make_unique<Sandbox>();
        box->use_fake_phone();
        box->env["VELMO_TEST_NO_WAIT"] = "1";
        box->env["VELMO_TEST_QUERY_LIMIT_MS"] = "5000";
        box->write("devices.toml", kCatalog);
        box->write("boot.img", std::string(4096, 'b'));
        // The hang entry makes the fake tool stall for 600 on the exactly matching command line.
        // That matches the ten minutes noted below. Every other call answers at once.
        box->write("phone.json", json{{"phones", {c.phone}}, {"hang", {{c.hang, 600}}}}.dump());
        runs.push_back(box->start(c.args));
        // Every run is sent the confirmation word. The prompt check below then shows that a hung
        // query stopped each run before any prompt.
        runs.back()->send("XOA\n");
        boxes.push_back(std::move(box));
    }
    for (size_t i = 0; i < runs.size(); ++i) {
        const auto& c = cases[i];
        auto r = runs[i]->finish();
        EXPECT_EQ(r.status, 1) << c.hang;
        EXPECT_TRUE(ends_with(r.err, c.err_end)) << c.hang << ": " << r.err;
        EXPECT_EQ(r.out.find("Gõ XOA"), std::string::npos) << c.hang;
        json state = json::parse(boxes[i]->read("phone.json"))["phones"][0];
        EXPECT_FALSE(state.contains("booted")) << c.hang;
        EXPECT_FALSE(state.contains("flashed")) << c.hang;
        // What the hung call left behind goes now, not in ten minutes.
        std::istringstream log(boxes[i]->read("phone.json.log"));
        // Each log line is one JSON record. A record with "grandchild" names a process of the hung
        // call that is still sleeping out its 600, and SIGKILL ends it so it does not outlive the
        // test.
        for (std::string rec; std::getline(log, rec);) {
            json j = json::parse(rec);
            if (j.contains("grandchild")) ::kill(j["grandchild"].get<int>(), SIGKILL);
        }
    }
}

// Debian's fastboot itself, asked for a phone that has gone after the list
// named it: it would wait for ever.
TEST_F(BadPhone, RealFastbootWaitingForAGonePhoneIsEnded) {
    if (!std::filesystem::exists("/usr/bin/fastboot")) GTEST_SKIP() << "Debian fastboot not installed";
    // A 3000 ms bound, which the message must report as 3 seconds.
    box.env["VELMO_TEST_QUERY_LIMIT_MS"] = "3000";
    // This path is never written, so no adb runs and the run depends on fastboot alone.
    box.env["VELMO_ADB"] = box.path("no-adb");
    // The wrapper answers `devices` itself with serial GONE0001 and passes every other call to the
    // real fastboot, which then waits for a phone that is not attached.
    box.write("fastboot",
              "#!/bin/sh\n[ \"$1\" = devices ] && { printf 'GONE0001\\tfastboot\\n'; exit 0; }\n"
              "exec /usr/bin/fastboot \"$@\"\n");
    // Sets the wrapper's mode to read, write and execute for its owner, so it can be run as
    // VELMO_FASTBOOT.
    std::filesystem::permissions(box.path("fastboot"), std::filesystem::perms::owner_all);
    box.env["VELMO_FASTBOOT"] = box.path("fastboot");
    auto r = run({"detect"});
    EXPECT_EQ(r.status, 1);
    // The first query after the list, getvar product, is the one that hits the bound.
    EXPECT_EQ(r.err,
              "Lỗi: Máy không trả lời fastboot -s GONE0001 getvar product sau 3 giây; kiểm tra cáp USB rồi thử lại.\n");
    EXPECT_EQ(r.out, "");
}

// Recovery cases. The fake adb treats a 1 GiB file under root/dev/block as the partition, reached
// through the by-name link. menu-os writes the payload there and reads it back.
class BadRecovery : public BadPhone {
protected:
    // A recovery phone with an "extra" partition of 1 GiB and a 1 MiB payload.
    void recovery(const json& extra = json::object()) {
        // Each call starts from an empty root, so every case gets a zeroed partition file even if
        // an earlier case wrote to it.
        std::filesystem::remove_all(box.path("root"));
        std::filesystem::create_directories(box.path("root/dev/block/by-name"));
        std::filesystem::create_directories(box.path("root/tmp"));
        std::string dev = box.path("root/dev/block/sda7");
        // Creates the empty file. resize_file then extends it to 1 GiB of zero bytes.
        std::ofstream{dev};
        std::filesystem::resize_file(dev, 1 << 30);
        // The relative target resolves from by-name to root/dev/block/sda7, so readlink -f yields
        // the sda7 path that blockdev_answers and the dd command use.
        std::filesystem::create_symlink("../sda7", box.path("root/dev/block/by-name/extra"));
        json p = {{"serial", "R1"}, {"mode", "recovery"}, {"recovery_root", box.path("root")}};
        // Keys in extra override or add to the base record, for example blockdev_answers or
        // shell_fail.
        p.update(extra);
        phones({p});
        box.write(kPayload, std::string(kMiB, 'p'));
    }
    // Reads the first MiB, where a payload at offset 0 would go. The buffer is filled with 1
    // first, so a short read leaves non-zero bytes and fails the check.
    bool partition_untouched() const {
        std::ifstream f(box.path("root/dev/block/sda7"), std::ios::binary);
        std::string head(kMiB, '\1');
        f.read(head.data(), static_cast<std::streamsize>(head.size()));
        return head == std::string(kMiB, '\0');
    }
};

// Only a plain decimal number counts as a size. Signs, hex, words, a second line, digit grouping,
// full-width digits and 2^64 (one past the largest 64-bit value) are all refused with one message.
// Nothing is written to the partition.
TEST_F(BadRecovery, PartitionSizeThatIsNotAPlainNumberWritesNothing) {
    for (std::string answer : {"", "\n", "junk\n", "-1073741824\n", "1073741824 bytes\n", "1073741824\nextra\n",
                               "++1073741824", "0x40000000\n", "18446744073709551616\n", "1 073 741 824\n",
                               "１０７３７４１８２４\n"}) {
        // Answers are keyed by the block device path that readlink resolved, so this answer
        // reaches the size query for sda7.
        recovery({{"blockdev_answers", {{"/dev/block/sda7", answer}}}});
        auto r = run({"menu-os", "--device", "tiny"});
        EXPECT_EQ(r.status, 1) << answer;
        EXPECT_EQ(r.err, "Lỗi: Không đọc được cỡ phân vùng\n") << answer;
        EXPECT_EQ(r.out, "") << answer;
        EXPECT_TRUE(changes().empty()) << answer;
        EXPECT_TRUE(partition_untouched()) << answer;
    }
    // The largest value that fits still reads (and the image fits in it).
    recovery({{"blockdev_answers", {{"/dev/block/sda7", " 18446744073709551615 \r\n"}}}});
    auto r = run({"menu-os", "--device", "tiny"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "» Extra: ipados-27.0.1 (1 MiB) vào extra tại 0 MiB\n✓ Extra: đã ghi và đọc lại khớp\n");
}

// An empty readlink answer means the partition was not found. A failing status is reported with
// the whole shell command and its stderr, and nothing is written in either case.
TEST_F(BadRecovery, ReadlinkAnsweringNothingOrFailingWritesNothing) {
    struct Case {
        const char* name;
        json fail;
        std::string err;
    } cases[] = {
        {"empty answer", {{"status", 0}}, "Lỗi: Không thấy phân vùng 'extra' trên máy\n"},
        {"failure status", {{"status", 1}, {"stderr", "readlink: boom\n"}},
         "Lỗi: adb -s R1 shell readlink -f '/dev/block/by-name/extra' thất bại: readlink: boom\n"},
    };
    for (const auto& c : cases) {
        recovery({{"shell_fail", {{"readlink", c.fail}}}});
        auto r = run({"menu-os", "--device", "tiny"});
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_TRUE(changes().empty()) << c.name;
    }
}

// The read-back hash comes from dd of 1 MiB at offset 0 piped through sha256sum. An empty answer
// is a mismatch against an empty hash, never a match. A failing status shows the command and
// stderr.
TEST_F(BadRecovery, ChecksumAnsweringNothingOrFailingIsNeverSuccess) {
    struct Case {
        const char* name;
        json fail;
        std::string err;
    } cases[] = {
        {"empty answer",
         {{"status", 0}, {"stderr", "sha256sum: ???\n"}},
         "Lỗi: Đọc lại không khớp SHA-256 (); chưa dùng menu này\n"},
        {"failure status",
         {{"status", 1}, {"stderr", "sha256sum: read error\n"}},
         "Lỗi: adb -s R1 shell dd if='/dev/block/sda7' bs=1048576 skip=0 count=1 2>/dev/null | head -c 1048576 | "
         "sha256sum thất bại: "
         "sha256sum: read error\n"},
    };
    for (const auto& c : cases) {
        recovery({{"shell_fail", {{"sha256sum", c.fail}}}});
        auto r = run({"menu-os", "--device", "tiny"});
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        // The write line is printed, but the verified line must not follow.
        EXPECT_EQ(r.out, "» Extra: ipados-27.0.1 (1 MiB) vào extra tại 0 MiB\n") << c.name;
    }
}

// With fastboot missing, every command that needs it ends its stderr with the same launch error.
// menu-os with a known device needs only adb and instead asks for recovery.
TEST_F(BadPhone, MissingFastboot) {
    const std::string err = "Lỗi: Không chạy được fastboot (" + kMissing + "). " + kHint + ".\n";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"detect"}, err},
        {{"boot", "--image", "boot.img"}, err},
        {{"boot", "--device", "tiny", "--image", "boot.img"}, err},
        {{"flash-root", "--image", "boot.img"}, err},
        {{"flash-root", "--device", "tiny", "--image", "boot.img"}, err},
        {{"install"}, err},
        {{"install", "--device", "tiny"}, err},
        {{"choose"}, err},
        {{"choose", "--device", "tiny"}, err},
        {{"menu-os"}, err},
        // menu-os with a known device talks only to adb.
        {{"menu-os", "--device", "tiny"}, "Lỗi: Cần máy ở TWRP (recovery) có adb: fastboot boot twrp recovery.img trước\n"},
    };
    // A path inside a folder that is never created, so the launch fails for every call.
    box.env["VELMO_FASTBOOT"] = box.path("no-such-dir/fastboot");
    box.write("Engine/tiny/images/b1/boot.img", std::string(4096, 'b'));
    box.write(kPayload, std::string(kMiB, 'p'));
    for (const auto& c : cases) {
        phones({tiny_phone("device")});
        std::string name = c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
        // "1" answers a possible choice menu and "XOA" the confirmation, so a run that wrongly
        // went on would reach a write.
        auto r = run(c.args, "1\nXOA\n");
        EXPECT_EQ(r.status, 1) << name;
        // Compares the last c.err.size() bytes of stderr, or the whole of it when stderr is
        // shorter.
        EXPECT_EQ(r.err.substr(r.err.size() >= c.err.size() ? r.err.size() - c.err.size() : 0), c.err) << name;
        // The first and last error prefix coincide, so at most one error line is printed.
        EXPECT_EQ(r.err.find("Lỗi: "), r.err.rfind("Lỗi: ")) << name;
        EXPECT_TRUE(changes().empty()) << name;
        for (const auto& call : calls()) EXPECT_EQ(call.find("reboot"), std::string::npos) << name << ": " << call;
    }
    // android-app needs adb alone.
    phones({tiny_phone("device")});
    // android-app runs with fastboot missing, since it uses adb alone.
    auto r = run({"android-app"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(ends_with(r.out, "Đã cài Dravenhall. Mở Magisk → Superuser → + → chọn Dravenhall để cấp quyền root.\n"))
        << r.out;
}

// With adb missing, fastboot commands find no phone, because this phone is absent from the
// fastboot list. menu-os reports the adb launch error, and android-app gets the bare launch error.
TEST_F(BadPhone, MissingAdb) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"detect"}, kNoPhone},
        {{"boot", "--device", "tiny", "--image", "boot.img"}, kNoPhone},
        {{"flash-root", "--device", "tiny", "--image", "boot.img"}, kNoPhone},
        {{"install"}, kNoPhone},
        {{"install", "--device", "tiny"}, kNoPhone},
        {{"choose"}, kNoPhone},
        {{"menu-os", "--device", "tiny"}, "Lỗi: Không chạy được adb (" + kMissing + "). " + kHint + ".\n"},
        {{"android-app"}, "Lỗi: " + kMissing + "\n"},
    };
    box.env["VELMO_ADB"] = box.path("no-such-dir/adb");
    box.write(kPayload, std::string(kMiB, 'p'));
    for (const auto& c : cases) {
        phones({tiny_phone("absent")});
        std::string name = c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
        auto r = run(c.args, "1\nXOA\n");
        EXPECT_EQ(r.status, 1) << name;
        // Here stderr must equal the message exactly, with no lines before it.
        EXPECT_EQ(r.err, c.err) << name;
        EXPECT_EQ(r.out, "") << name;
        EXPECT_TRUE(changes().empty()) << name;
    }
    // The package is still written before adb is looked for.
    EXPECT_TRUE(box.exists("dravenhall.apk"));

    // With the phone in fastboot mode, a missing adb does not stop a boot.
    phones({tiny_phone()});
    auto r = run({"boot", "--device", "tiny", "--image", "boot.img"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(phone_state()["booted"].size(), 1u);
}
