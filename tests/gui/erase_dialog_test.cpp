// The typed erase confirmation: what it says, which words enable the
// install, what Escape and "Huỷ" do, and what confirming runs.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frame_harness.h"
#include "gui/pages/erase_dialog.h"
#include "gui_fixtures.h"

using namespace velmo;
using namespace velmo::gui;
using namespace gui_fixtures;

namespace {

const std::string kErase = "Ghi ảnh root sẽ XOÁ toàn bộ dữ liệu Android (ảnh, app, tài khoản).";

// A connected phone of a device with one local build, in MultiBoot mode.
struct Dialog {
    TempDir dir;
    harness::FrameHarness h;
    std::unique_ptr<ToolApp> app;
    std::string folder;

    explicit Dialog(Device device = tablet(), const std::string& build = "ipados-27.1") {
        fs::path f = dir.path / device.id / "images" / build;
        touch(f / "boot.img", 1000);
        folder = f.string();
        app = h.make_app({device}, dir.str());
        app->services.executable = [exe = recording_child(dir)] { return std::optional<std::string>(exe); };
        connect(*app, adb_phone(device.fastboot_products.front()));
        h.frames(*app, 2);
    }
    // "Cài", then the frames the new window needs to show.
    void open() {
        ASSERT_TRUE(h.click_text(*app, "Cài"));
        ASSERT_TRUE(app->pending_install);
        h.frames(*app, 2);
    }
    bool confirm_enabled() const {
        auto b = h.find("Xoá và cài");
        return b && b->enabled;
    }
    std::string log() const { return copy_of(app->log); }
};

}  // namespace

TEST(EraseDialog, PartitionSentence) {
    Device userdata = tablet();
    Device split = tablet();
    split.root_partition = "tarvik";
    split.root_partitions = {{"27", "ipados"}};
    struct Case {
        const Device* device;
        std::string folder;
        std::string sentence;
    } cases[] = {
        {&userdata, "/d/tab/images/ipados-27.1", kErase},
        {&split, "/d/tab/images/ipados-27.1", "Ghi đè phân vùng 'ipados'. Android không bị đụng tới."},
        {&split, "/d/tab/images/macos-27.2", "Ghi đè phân vùng 'tarvik'. Android không bị đụng tới."},
        {&split, "/d/tab/images/custom",
         "Ghi đè phân vùng 'Không biết /d/tab/images/custom là ảnh của hệ điều hành nào, không ghi gì.'. Android "
         "không bị đụng tới."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(erase_sentence(erase_partition_text(*c.device, c.folder)), c.sentence) << c.folder;
    EXPECT_TRUE(confirm_allowed("XOA"));
    for (const char* word : {"xoa", "XOA ", " XOA", "XOAX", "XO", "", "XOÁ"}) EXPECT_FALSE(confirm_allowed(word)) << word;
}

TEST(EraseDialog, OpensWithItsTextsAndOnlyXoaEnablesTheInstall) {
    Dialog d;
    EXPECT_TRUE(d.log().empty());  // "Cài" starts nothing
    d.open();
    for (const char* text : {"Xác nhận xoá dữ liệu", "Xoá dữ liệu Android?", "Gõ XOA để tiếp tục:", "Huỷ"})
        EXPECT_TRUE(d.h.shows(text)) << text;
    EXPECT_TRUE(d.h.shows(kErase));
    EXPECT_FALSE(d.confirm_enabled());

    // The field has the keyboard as the dialog opens.
    d.h.type_text(*d.app, "XO");
    EXPECT_EQ(d.app->pending_install->typed, "XO");
    for (const char* word : {"xoa", "XOA ", "XOAX"}) {
        d.app->pending_install->typed = word;
        d.h.frames(*d.app, 2);
        EXPECT_FALSE(d.confirm_enabled()) << word;
        d.h.click_text(*d.app, "Xoá và cài");
        ASSERT_TRUE(d.app->pending_install) << word;
    }
    d.app->pending_install->typed = "XOA";
    d.h.frames(*d.app, 2);
    EXPECT_TRUE(d.confirm_enabled());
    EXPECT_TRUE(d.log().empty());
}

TEST(EraseDialog, EscapeInTheFieldKeepsTheTextAndTheDialog) {
    Dialog d;
    d.open();
    d.h.type_text(*d.app, "XO");
    d.h.press_key(*d.app, ImGuiKey_Escape);
    ASSERT_TRUE(d.app->pending_install);
    EXPECT_EQ(d.app->pending_install->typed, "XO");
    // Still in the field: typing goes on where it was.
    d.h.type_text(*d.app, "A");
    EXPECT_EQ(d.app->pending_install->typed, "XOA");
    d.h.frame(*d.app);
    EXPECT_TRUE(d.confirm_enabled());
}

TEST(EraseDialog, CancelDropsTheInstallAndANewDialogStartsEmpty) {
    Dialog d;
    d.open();
    d.h.type_text(*d.app, "XOA");
    ASSERT_TRUE(d.h.click_text(*d.app, "Huỷ"));
    EXPECT_FALSE(d.app->pending_install);
    EXPECT_FALSE(d.h.shows("Xác nhận xoá dữ liệu"));
    EXPECT_TRUE(d.log().empty());
    EXPECT_FALSE(d.dir.exists("child/calls"));

    d.open();
    EXPECT_EQ(d.app->pending_install->typed, "");
    EXPECT_FALSE(d.confirm_enabled());
}

TEST(EraseDialog, ConfirmRunsTheInstallWithoutSkippingRoot) {
    Dialog d;
    d.open();
    d.h.type_text(*d.app, "XOA");
    d.h.frame(*d.app);
    ASSERT_TRUE(d.h.click_text(*d.app, "Xoá và cài"));
    EXPECT_FALSE(d.app->pending_install);
    ASSERT_TRUE(wait_until_idle(d.h, *d.app));
    const std::string args = "install --from " + d.folder + " --device tab --dir " + d.dir.str();
    EXPECT_EQ(d.log(), "» velmo " + args + "\n✓ Xong\n");
    EXPECT_EQ(d.dir.read("child/calls"), args + "\n");
    // The child reads exactly the word and a line break.
    EXPECT_EQ(d.dir.read("child/stdin"), "XOA\n");
}

TEST(EraseDialog, ConfirmWhileAChildRunsDropsTheInstall) {
    Dialog d;
    d.open();
    d.h.type_text(*d.app, "XOA");
    store(d.app->child, std::optional<ChildRecord>(ChildRecord{}));
    d.h.frame(*d.app);
    ASSERT_TRUE(d.h.click_text(*d.app, "Xoá và cài"));
    EXPECT_FALSE(d.app->pending_install);
    EXPECT_TRUE(d.log().empty());
}

TEST(EraseDialog, AChooserErrorStandsInThePartitionsPlace) {
    Device split = tablet();
    split.root_partition = "tarvik";
    split.root_partitions = {{"27", "ipados"}};
    Dialog d(split, "custom");
    d.open();
    std::string sentence = "Ghi đè phân vùng 'Không biết " + d.folder +
                           " là ảnh của hệ điều hành nào, không ghi gì.'. Android không bị đụng tới.";
    EXPECT_TRUE(d.h.shows(sentence));
    // It does not block confirming; the install reports the same error.
    d.h.type_text(*d.app, "XOA");
    d.h.frame(*d.app);
    EXPECT_TRUE(d.confirm_enabled());
}
