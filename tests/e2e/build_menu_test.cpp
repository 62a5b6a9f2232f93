// The numbered text menu, driven through standard input.
#include <gtest/gtest.h>

#include <filesystem>

#include "device_toml.h"
#include "engine/core/device_link.h"
#include "harness.h"

using e2e::Sandbox;

namespace {

const std::string kMenu =
    "\n=== Velmo Tool 0.1.0 ===\n"
    "1. Nhận diện máy\n2. Cài nhanh (ghi root + khởi động)\n3. Chỉ khởi động boot.img\n4. Kiểm tra công cụ\n"
    "5. Danh sách máy hỗ trợ\n6. Chọn ảnh để khởi động (multi boot)\n0. Thoát\n"
    "Chọn: ";
const std::string kPause = "\nNhấn Enter để tiếp tục...";
const std::string kRefused = "Lỗi: Chọn số từ 0 đến 6.\n";

// A phone in fastboot mode that every call to it is logged for.
struct MenuBox : Sandbox {
    MenuBox() {
        write("devices.toml", test_support::device_toml({.id = "menu1",
                                                         .name = "Máy menu",
                                                         .soc = "X",
                                                         .fastboot_products = {"menu1"},
                                                         .boot_image = "boot.img",
                                                         .root_image = "root.img"}));
        write("phone.json", R"({"fastboot_version": "fastboot version 1\n",
          "phones": [{"serial": "M1", "mode": "fastboot", "product": "menu1", "unlocked": "yes"}]})");
        use_fake_phone();
    }
    e2e::RunResult menu(const std::string& input, std::vector<std::string> args = {}) const {
        args.insert(args.begin(), "menu");
        args.insert(args.end(), {"--dir", "Engine"});
        return run(args, input);
    }
};

}  // namespace

TEST(BuildMenu, LeavingTheMenu) {
    MenuBox box;
    for (const char* input : {"", "\n", "0\n", " 0 ", "'0'\n5\n"}) {
        auto r = box.menu(input);
        EXPECT_EQ(r.status, 0) << input;
        EXPECT_EQ(r.out, kMenu) << input;
        EXPECT_EQ(r.err, "");
    }
}

TEST(BuildMenu, AnswersThatAreNoItem) {
    MenuBox box;
    for (const char* answer : {"7", "00", "12", "1.", "01", "x", "-1", "６"}) {
        auto r = box.menu(std::string(answer) + "\n\n");
        EXPECT_EQ(r.status, 0) << answer;
        EXPECT_EQ(r.out, kMenu + kRefused + kPause + kMenu) << answer;
    }
    // Several refusals in a row, the pause answered with text: the menu goes on.
    auto r = box.menu("9\nignored\n8\n");
    EXPECT_EQ(r.out, kMenu + kRefused + kPause + kMenu + kRefused + kPause + kMenu);
    EXPECT_FALSE(box.exists("phone.json.log")) << "no phone was asked";
}

TEST(BuildMenu, DeviceListAndToolsCheck) {
    MenuBox box;
    const std::string list = box.run({"devices"}).out;
    ASSERT_NE(list.find("menu1"), std::string::npos);
    for (const char* answer : {"5", " 5 ", "'5'", "\"5\""}) {
        auto r = box.menu(std::string(answer) + "\n\n");
        EXPECT_EQ(r.out, kMenu + list + kPause + kMenu) << answer;
    }
    // Item 4 takes --device from the command line; end of input at the pause.
    auto doctor = box.run({"doctor", "--device", "menu1", "--dir", "Engine"}).out;
    auto r = box.menu("4", {"--device", "menu1"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kMenu + doctor + kPause + kMenu);
}

TEST(BuildMenu, FailedItemsArePrintedOnStandardOutput) {
    MenuBox box;
    // An empty path fails in the file check, before any phone is asked.
    auto r = box.menu("3\n\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kMenu + "Đường dẫn boot.img (kéo thả file vào đây): Lỗi: Không thấy file \n" + kPause + kMenu);
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(box.exists("phone.json.log"));

    // An unknown --device: the tools check prints its fastboot line, then fails.
    auto bad = box.menu("4\n\n", {"--device", "nobody"});
    EXPECT_EQ(bad.out, kMenu + "✓ fastboot: " + box.env.at("VELMO_FASTBOOT") +
                           " (fastboot version 1)\nLỗi: Chưa hỗ trợ máy 'nobody'. Xem: velmo devices\n" + kPause +
                           kMenu);
}

TEST(BuildMenu, ItemsRunThePhoneOperationsAndTheFolderAnswerCarriesOver) {
    MenuBox box;
    box.write("phone.json", R"({"phones": [{"serial": "M1", "mode": "fastboot", "product": "menu1",
                                 "unlocked": "yes", "after_boot": "fastboot"}]})");
    box.write("A/b1/boot.img", "boot image");
    const std::string a = box.path("A");
    const std::string input = "1\n\n"                      // detect
                              "2\n" + a + "\n\n"           // install from A: boot only, no root image there
                              "6\n\n\n"                    // choose: the empty answer dropped --from
                              "6\n'" + a + "'\n\n\n"       // choose in A (quotes removed), cancelled
                              "3\n" + a + "/b1\n\n"        // a folder is no boot image
                              "3\n\"" + a + "/b1/boot.img\"\n\n";
    auto r = box.menu(input, {"--from", box.path("elsewhere")});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> in_order = {
        kMenu + "Serial: M1\nProduct: menu1\nBootloader mở khoá: yes\nMáy được hỗ trợ: Máy menu (--device menu1)\n" +
            kPause,
        kMenu + "Thư mục chứa boot.img (Enter = mặc định): Máy: Máy menu | boot: " + a + "/b1/boot.img\n",
        "Khởi động " + a + "/b1/boot.img (chỉ nạp vào RAM, không ghi vào máy)...\n",
        kMenu + "Thư mục chứa các ảnh (Enter = mặc định): Lỗi: Không thấy boot.img nào trong Engine/menu1/Tarvik/out/menu1\n" +
            kPause,
        kMenu + "Thư mục chứa các ảnh (Enter = mặc định): Ảnh khởi động của Máy menu (trong " + a + "):\n  1. b1/boot.img  (0 MiB, ",
        "Chọn số (Enter = huỷ): " + kPause,
        kMenu + "Đường dẫn boot.img (kéo thả file vào đây): Lỗi: Không thấy file " + a + "/b1\n" + kPause,
        kMenu + "Đường dẫn boot.img (kéo thả file vào đây): Khởi động " + a + "/b1/boot.img (chỉ nạp",
    };
    size_t at = 0;
    for (const auto& piece : in_order) {
        size_t found = r.out.find(piece, at);
        ASSERT_NE(found, std::string::npos) << "missing, in order: " << piece << "\n--- output:\n" << r.out;
        at = found + piece.size();
    }
    EXPECT_EQ(r.out.substr(r.out.size() - (kPause + kMenu).size()), kPause + kMenu);
    // Two boots reached the phone: the install and item 3.
    std::string state = box.read("phone.json");
    size_t boots = 0;
    for (size_t p = 0; (p = state.find("\"sha256\"", p)) != std::string::npos; ++p) ++boots;
    EXPECT_EQ(boots, 2u) << state;
}

const std::string kNotText = "Lỗi: Câu trả lời không phải văn bản UTF-8 hợp lệ; không làm gì.\n";

// A folder typed in a terminal that is not UTF-8 is no empty answer: the
// default folder is not what was typed, so nothing runs and the user is told.
TEST(BuildMenu, AnAnswerThatIsNotTextIsRefusedNotTakenForTheDefault) {
    MenuBox box;
    box.write("Engine/menu1/Tarvik/out/menu1/b1/boot.img", "boot image");
    const std::string& refused = kNotText;
    struct Case {
        const char* item;
        const char* prompt;
    } cases[] = {
        {"2", "Thư mục chứa boot.img (Enter = mặc định): "},
        {"6", "Thư mục chứa các ảnh (Enter = mặc định): "},
        {"3", "Đường dẫn boot.img (kéo thả file vào đây): "},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(box.path("phone.json.log"));
        auto r = box.menu(std::string(c.item) + "\nb\351ta\n\n", {"--from", box.path("elsewhere")});
        EXPECT_EQ(r.status, 0) << c.item;
        EXPECT_EQ(r.out, kMenu + c.prompt + refused + kPause + kMenu) << c.item;
        EXPECT_FALSE(box.exists("phone.json.log")) << c.item << ": no phone was asked";
    }
}

// Nor is such an answer to "Chọn:" an empty one, which would close the menu
// without a word: the user is told and the menu stays.
TEST(BuildMenu, AChoiceThatIsNotTextIsRefusedAndTheMenuStays) {
    MenuBox box;
    for (const char* answer : {"\351", "5\377", "\3015"}) {
        auto r = box.menu(std::string(answer) + "\n\n5\n\n");
        EXPECT_EQ(r.status, 0) << answer;
        EXPECT_EQ(r.out.rfind(kMenu + kNotText + kPause + kMenu, 0), 0u) << answer << "\n" << r.out;
        // The menu goes on: the next answer is taken.
        EXPECT_NE(r.out.find("menu1", (kMenu + kNotText + kPause + kMenu).size()), std::string::npos) << r.out;
    }
    EXPECT_FALSE(box.exists("phone.json.log")) << "no phone was asked";
}
