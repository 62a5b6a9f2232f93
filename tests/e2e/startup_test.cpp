/*
 * Runs the built velmo program end to end and checks what a user sees at startup: the help and
 * version forms, rejected command lines, the device listing, a devices.toml that is merged in or
 * rejected, and output that cannot be written. Each test makes its own Sandbox, may write files,
 * environment or a command prefix into it, then calls run with an argument vector. It compares
 * exit status, standard output and standard error byte for byte. kUsage and kMinimalSheng are
 * shared between tests, and device_block builds the extra catalogue entries.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/dispatch.h"
#include "device_toml.h"
#include "harness.h"

using e2e::Sandbox;

namespace {

// Its id matches the carried device "sheng", so a devices.toml holding it replaces that entry; the
// listing then shows "Thử nghiệm (X1)" with os 27 only and no link.
const std::string kMinimalSheng = test_support::device_toml({.id = "sheng",
                                                             .name = "Thử nghiệm",
                                                             .soc = "X1",
                                                             .fastboot_products = {"sheng"},
                                                             .root_partition = "userdata",
                                                             .boot_image = "boot.img",
                                                             .root_image = "root.img",
                                                             .default_os = "27",
                                                             .os = {"27"}});

// The usage text as the user reads it, written out here, not taken from
// the program (a test that restates the program catches nothing).
const std::string kUsage = R"(Cách dùng: velmo <lệnh> [tuỳ chọn]

Lệnh:
  devices                    Liệt kê các máy được hỗ trợ
  detect                     Nhận diện máy đang ở chế độ fastboot
  doctor   [--device ID]     Kiểm tra công cụ cần có trên máy tính
  setup    --device ID       Tải mã nguồn về thư mục làm việc (macOS/Linux)
  build    --device ID [--os 27] [--root] [--first-install]
                             Build boot.img; --root build thêm ảnh root; --first-install
                             tạo Data mới cho lần cài đầu (macOS/Linux)
  boot     --image FILE      Khởi động một lần bằng fastboot boot (không ghi gì vào máy)
  choose   [--from THƯ_MỤC]  Liệt kê mọi boot.img đã build, chọn một ảnh để khởi động
  pull     [--os 27] [--server URL]  Tải bản dựng sẵn từ máy chủ về Engine/<máy>/images
  remote   [--server URL]   Liệt kê bản dựng trên máy chủ
  release                   Gom bản build trên máy này vào Engine/<máy>/release để chép lên máy chủ
  boot-menu [--image payload.img] [--menu FILE]
                             Sửa menu boot trên máy rồi đóng gói lại boot.img (macOS/Linux)
  logs                      Đọc nhật ký khởi động trên máy (cần máy ở TWRP, cắm cáp)
  menu-os  [--os 27]         Ghi hệ điều hành phụ của menu (vd iPadOS) vào cuối phân vùng của nó (cần máy ở TWRP)
  android-app               Cài app Dravenhall lên Android (chọn hệ điều hành từ Android)
  flash-root --image FILE    GHI ĐÈ phân vùng root, XOÁ dữ liệu Android
  install  [--from THƯ_MỤC] [--skip-root]
                             Cài nhanh: nhận máy, ghi ảnh root, rồi khởi động boot.img

Tuỳ chọn chung:
  --dir THƯ_MỤC   Thư mục Engine (mặc định ./Engine); mỗi máy một thư mục con Engine/<mã máy>
  --device ID     Chọn máy (mặc định: tự nhận qua fastboot)
  --ipsw FILE     Dùng file IPSW có sẵn khi build (khỏi tải lại)

Chạy không kèm lệnh để mở giao diện đồ hoạ; 'velmo menu' mở menu chữ.)";

// `name` as TOML writes it inside quotes: an escape stays an escape.
std::string device_block(const std::string& id, const std::string& name) {
    return test_support::device_toml({.id = id, .name = name, .os = {"1", "2"}});
}

}  // namespace

// "--device x -h" shows that x is taken as the option's value, so -h still asks for help; help
// after a command word wins over the command.
TEST(Startup, HelpFormsPrintTheUsageText) {
    Sandbox box;
    const std::string usage = kUsage + "\n";
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"help"}, {"-h"}, {"--help"}, {"devices", "--help"}, {"--device", "x", "-h"}}) {
        auto r = box.run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, usage);
        EXPECT_EQ(r.err, "");
    }
}

// "devices -V" prints the version instead of listing devices.
TEST(Startup, VersionForms) {
    Sandbox box;
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"version"}, {"-V"}, {"--version"}, {"devices", "-V"}}) {
        auto r = box.run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "velmo 0.1.0\n");
    }
}

// "--" and "-" are not read as an end of options or as standard input, and the "--device=sheng"
// form is rejected. Command words match case-sensitively, and an empty word is an unknown command
// too; both add a blank line and the usage text after the error.
TEST(Startup, CommandLineFailures) {
    Sandbox box;
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"--dir"}, "Lỗi: --dir cần một giá trị\n"},
        {{"devices", "--os"}, "Lỗi: --os cần một giá trị\n"},
        {{"-x"}, "Lỗi: Không hiểu tuỳ chọn -x\n"},
        {{"--"}, "Lỗi: Không hiểu tuỳ chọn --\n"},
        {{"-"}, "Lỗi: Không hiểu tuỳ chọn -\n"},
        {{"--device=sheng"}, "Lỗi: Không hiểu tuỳ chọn --device=sheng\n"},
        {{"devices", "extra"}, "Lỗi: Thừa tham số extra\n"},
        {{"--help", "word"}, "Lỗi: Thừa tham số word\n"},
        {{"menu", "more"}, "Lỗi: Thừa tham số more\n"},
        {{"DEVICES"}, "Lỗi: Không có lệnh 'DEVICES'.\n\n" + kUsage + "\n"},
        {{""}, "Lỗi: Không có lệnh ''.\n\n" + kUsage + "\n"},
    };
    for (const auto& c : cases) {
        auto r = box.run(c.args);
        EXPECT_EQ(r.status, 1) << c.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
}

// A value may start with dashes, a second --device is accepted, and the command word may sit
// between options.
TEST(Startup, ValuesAreTakenWhateverTheyLookLike) {
    Sandbox box;
    // "--os --root" stores "--root" as a value, so no flag and no error.
    auto r = box.run({"--os", "--root", "version", "--device", "a", "--device", "-b"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "velmo 0.1.0\n");
}

// 0xFF 0xFE is not valid UTF-8; only the "Lỗi: " prefix of the message is checked.
TEST(Startup, NonUtf8ArgumentStopsTheRun) {
    Sandbox box;
    auto r = box.run({"devices", std::string("\xff\xfe")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.rfind("Lỗi: ", 0) == 0) << r.err;
}

// With no devices.toml only the carried device is listed, and --device does not filter the list.
// The id column is ten characters wide plus one space: "sheng" is followed by six spaces.
TEST(Startup, DevicesListsTheCarriedCatalogue) {
    Sandbox box;
    auto r = box.run({"devices", "--device", "ignored"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "sheng      Xiaomi Pad 6S Pro 12.4 (SM8550) — hệ điều hành: 27, 26, 17, macos-27  "
              "https://example.org/velmo/devices/sheng\n");
}

// Traced: [sheng] gets alpha appended as [sheng, alpha]; the file's sheng replaces and moves,
// giving [alpha, sheng']; "Alpha 2" replaces and moves, giving [sheng', alpha2].
TEST(Startup, DevicesTomlBesideTheExecutableIsMergedById) {
    Sandbox box;
    box.write("devices.toml", device_block("alpha", "Alpha") + kMinimalSheng + device_block("alpha", "Alpha 2"));
    auto r = box.run({"devices"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The replaced device moves to the end; the later of two equal ids wins.
    EXPECT_EQ(r.out,
              "sheng      Thử nghiệm (X1) — hệ điều hành: 27  \n"
              "alpha      Alpha 2 (S) — hệ điều hành: 1, 2  \n");
}

// Padding counts characters, not bytes: "đà" is two characters in four bytes and gets nine spaces.
// A twelve-character id overflows the column and keeps one space. The NUL byte reaches stdout
// unchanged.
TEST(Startup, DevicesLinePadsByCharactersAndKeepsEveryByte) {
    Sandbox box;
    box.write("devices.toml", device_block("đà", "A\\u0000B") + device_block("abcdefghijkl", "L"));
    auto r = box.run({"devices"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string("sheng      Xiaomi Pad 6S Pro 12.4 (SM8550) — hệ điều hành: 27, 26, 17, macos-27  "
                                 "https://example.org/velmo/devices/sheng\n"
                                 "đà         A") +
                         '\0' + "B (S) — hệ điều hành: 1, 2  \nabcdefghijkl L (S) — hệ điều hành: 1, 2  \n");
}

TEST(Startup, DevicesTomlProblems) {
    {
        // 20,000 levels of tables: a parse error with its position, not a crash.
        Sandbox box;
        // Builds "a.a.…" with 20,000 components, used once as a dotted key and once as a table
        // header.
        std::string parts = "a";
        for (int i = 1; i < 20000; ++i) parts += ".a";
        for (const std::string& text : {parts + " = 1\n", "[" + parts + "]\n"}) {
            box.write("devices.toml", text);
            auto r = box.run({"devices"});
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            // The column number is not checked; only the head and the final line are.
            const std::string head = "Lỗi: " + box.path("devices.toml") + " lỗi: TOML parse error at line 1, column ";
            EXPECT_EQ(r.err.substr(0, head.size()), head);
            const std::string tail = "\nnested more than 256 levels deep\n";
            ASSERT_GE(r.err.size(), tail.size());
            EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail);
        }
    }
    {
        Sandbox box;
        // Listing still succeeds with the carried catalogue.
        box.mkdir("devices.toml");  // a folder is ignored
        EXPECT_EQ(box.run({"devices"}).status, 0);
    }
    {
        Sandbox box;
        box.write("devices.toml", "[[device]]\nname = \"x\"\n");
        // The window face reads the catalogue beside the window system's
        // start, and says the same before any word of the display.
        box.env["DISPLAY"] = "";
        // The devices command, no command word and "gui" all print the same parse error.
        for (std::vector<std::string> args : {std::vector<std::string>{"devices"}, {}, {"gui"}}) {
            auto r = box.run(args);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "Lỗi: " + box.path("devices.toml") +
                                 " lỗi: TOML parse error at line 1, column 1\n  |\n1 | [[device]]\n  | ^^^^^^^^^^\n"
                                 "missing field `id`\n");
        }
    }
    {
        Sandbox box;
        // A 0xFF byte is reported as a read failure, not as a TOML parse error.
        box.write("devices.toml", "x = \"\xff\"\n");
        auto r = box.run({"devices"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind("Lỗi: Không đọc được " + box.path("devices.toml") + ": ", 0), 0u) << r.err;
    }
    // Root reads a file despite mode 0, so this case runs only for other users.
    if (::geteuid() != 0) {
        Sandbox box;
        box.write("devices.toml", kMinimalSheng);
        ::chmod(box.path("devices.toml").c_str(), 0);
        auto r = box.run({"devices"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Lỗi: Không đọc được " + box.path("devices.toml") +
                             ": Permission denied (os error 13)\n");
    }
}

// Without the argument check coming first, the broken file would produce a TOML error instead.
TEST(Startup, ArgumentErrorComesBeforeAnyFileIsRead) {
    Sandbox box;
    box.write("devices.toml", "not toml at all [");
    auto r = box.run({"devices", "two"});
    EXPECT_EQ(r.err, "Lỗi: Thừa tham số two\n");
}

TEST(Startup, NoCommandWordOpensTheWindowFace) {
    Sandbox box;
    // "\x01" names no usable display, so status 0 and 1 are both accepted, and a failure's message
    // is checked only by its prefix.
    box.env["DISPLAY"] = "\x01";
    auto r = box.run({});
    // Without a display the window cannot open; it must fail cleanly.
    EXPECT_TRUE(r.status == 0 || r.status == 1);
    if (r.status == 1) {
        EXPECT_EQ(r.err.rfind("Lỗi: ", 0), 0u);
    }
}

// Output that cannot be written is a failure with its cause, never a
// success, and a size limit is a write error rather than a silent death.
TEST(Startup, OutputThatCannotBeWrittenFails) {
    // The prefix makes a shell exec velmo with stdout redirected. /dev/full fails every write with
    // ENOSPC, and prlimit makes writes past 40 bytes fail with EFBIG. The listing line is longer
    // than 40 bytes, so the limit is reached.
    Sandbox box;
    struct Case {
        const char* what;
        std::vector<std::string> prefix;
        std::string err;
    } cases[] = {
        {"a full disk", {"sh", "-c", "exec \"$0\" \"$@\" >/dev/full"},
         "Lỗi: Không ghi được đầu ra chuẩn: No space left on device (os error 28)\n"},
        {"a file-size limit", {"prlimit", "--fsize=40", "sh", "-c", "exec \"$0\" \"$@\" >listed.txt"},
         "Lỗi: Không ghi được đầu ra chuẩn: File too large (os error 27)\n"},
    };
    for (const auto& c : cases) {
        // The same box is reused, so listed.txt comes only from the file-size case.
        box.prefix = c.prefix;
        auto r = box.run({"devices"});
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
    }
    // What fitted under the limit was written; the rest was refused.
    EXPECT_EQ(box.read("listed.txt").size(), 40u);
}
