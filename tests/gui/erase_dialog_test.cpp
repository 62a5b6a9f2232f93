// The typed erase confirmation: what it says, which words enable the
// install, what Escape and "Huỷ" do, what confirming runs, that its field
// survives any edit after a reset, and that it holds only for the phone it
// was opened for.
#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "fake_phone.h"
#include "frame_harness.h"
#include "gui/pages/erase_dialog.h"
#include "gui/pages/local_builds.h"
#include "gui_fixtures.h"
#include "gui/jobs/runner.h"
#include "gui/jobs/workers.h"
#include "platform/text.h"

using namespace velmo;
using namespace velmo::gui;
using namespace gui_fixtures;
using test_support::TempDir;

namespace {

// The whole sentence the dialog shows when the root image goes to user data: a device with no
// split root partitions, as `tablet()` is here. PartitionSentence compares against it, and the
// dialog must show it verbatim.
const std::string kErase = "Ghi ảnh root sẽ XOÁ toàn bộ dữ liệu Android (ảnh, app, tài khoản).";

// A connected phone of a device with one local build, in MultiBoot mode.
struct Dialog {
    // Root for the build folders and for the recording child's files; tests read `child/calls` and
    // `child/stdin` from it.
    TempDir dir;
    harness::FrameHarness h;
    std::unique_ptr<ToolApp> app;
    // Path of the first device's build folder, kept so tests can compose the exact `--from`
    // argument the install must receive.
    std::string folder;

    // `more` devices follow in the catalogue, each with a build of its own.
    explicit Dialog(Device device = tablet(), const std::string& build = "ipados-27.1",
                    std::vector<Device> more = {}) {
        // Build folders live at `<dir>/<device id>/images/<build>`; a 1000-byte `boot.img` in one
        // is what makes it a local build.
        fs::path f = fs::path(dir.dir()) / device.id / "images" / build;
        touch(f / "boot.img", 1000);
        folder = f.string();
        // Each extra device gets a build under the same build name, so a switch to it leaves an
        // install possible.
        for (const Device& m : more) touch(fs::path(dir.dir()) / m.id / "images" / build / "boot.img", 1000);
        // The connected device goes first, so the catalogue order is the device and then `more`.
        more.insert(more.begin(), device);
        app = h.make_app(std::move(more), dir.dir());
        // The install runs the recording child instead of a real executable. Its arguments and
        // input land in files under `dir`.
        app->services.executable = [exe = recording_child(dir)] { return std::optional<std::string>(exe); };
        // The phone reports the device's first fastboot product, so the selected device follows it
        // and the phone's serial is bound when the dialog opens.
        connect(*app, adb_phone(device.fastboot_products.front()));
        h.frames(*app, 2);
    }
    // "Cài", then the frames the new window needs to show.
    void open() {
        ASSERT_TRUE(h.click_text(*app, "Cài"));
        ASSERT_TRUE(app->pending_install);
        h.frames(*app, 2);
    }
    // False also when the button is not drawn at all, so after the dialog closes this reads false
    // rather than failing.
    bool confirm_enabled() const {
        auto b = h.find("Xoá và cài");
        return b && b->enabled;
    }
    std::string log() const { return whole_log(app->log); }
};

}  // namespace

TEST(EraseDialog, PartitionSentence) {
    Device userdata = tablet();
    Device split = tablet();
    // Fallback partition used when the folder's OS has no entry of its own.
    split.root_partition = "tarvik";
    // Traced in the cases below: `ipados-27.1` picks `ipados` and `macos-27.2` falls back to
    // `tarvik`.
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
    // Each folder goes through the partition chooser first and then into the sentence. A chooser
    // error is quoted in the partition's place, as the custom case shows.
    for (const Case& c : cases)
        EXPECT_EQ(erase_sentence(erase_partition_text(*c.device, c.folder)), c.sentence) << c.folder;
    EXPECT_TRUE(confirm_allowed("XOA"));
    // Only the exact "XOA" passes. Lower case, a space on either side, an extra or missing letter,
    // the empty text and the accented word are all refused.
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
    // No click was needed: the typed letters reached `pending_install->typed` directly.
    EXPECT_EQ(d.app->pending_install->typed, "XO");
    for (const char* word : {"xoa", "XOA ", "XOAX"}) {
        // The text is set behind the field, then two frames let the button reflect it. A click on
        // the disabled button must leave the dialog open.
        d.app->pending_install->typed = word;
        d.h.frames(*d.app, 2);
        EXPECT_FALSE(d.confirm_enabled()) << word;
        d.h.click_text(*d.app, "Xoá và cài");
        ASSERT_TRUE(d.app->pending_install) << word;
    }
    d.app->pending_install->typed = "XOA";
    d.h.frames(*d.app, 2);
    EXPECT_TRUE(d.confirm_enabled());
    // Enabling the button runs nothing; only the click on it does.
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
    // One frame so the button state catches up with the completed word.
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
    // No `child/calls` file means the recording child was never started.
    EXPECT_FALSE(d.dir.exists("child/calls"));

    d.open();
    // The typed word belongs to the closed install and is not carried into the new one.
    EXPECT_EQ(d.app->pending_install->typed, "");
    EXPECT_FALSE(d.confirm_enabled());
}

TEST(EraseDialog, ConfirmRunsTheInstallWithoutSkippingRoot) {
    Dialog d;
    d.open();
    d.h.type_text(*d.app, "XOA");
    d.h.frame(*d.app);
    ASSERT_TRUE(d.h.click_text(*d.app, "Xoá và cài"));
    // Confirming clears the pending install at once. `wait_until_idle` then drives frames until
    // the started job ends.
    EXPECT_FALSE(d.app->pending_install);
    ASSERT_TRUE(wait_until_idle(d.h, *d.app));
    // The expected child arguments: the build folder, the device id and the data directory, with
    // nothing else.
    const std::string args = "install --from " + d.folder + " --device tab --dir " + d.dir.dir();
    EXPECT_EQ(d.log(), "» velmo " + args + "\n✓ Xong\n");
    EXPECT_EQ(d.dir.read("child/calls"), args + "\n");
    // The child reads exactly the word and a line break.
    EXPECT_EQ(d.dir.read("child/stdin"), "XOA\n");
}

TEST(EraseDialog, ConfirmWhileAChildRunsDropsTheInstall) {
    Dialog d;
    d.open();
    d.h.type_text(*d.app, "XOA");
    // A stored child record counts as a running child. Confirming must then drop the install
    // rather than start a second child, so the log stays empty.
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
    // A build folder named "custom" carries no OS the chooser can map, so the chooser reports an
    // error.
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

// --- The field after its text was reset --------------------------------------

namespace {

// The centre of the dialog's text field: the first clickable item drawn
// after the prompt.
ImVec2 field_centre(const harness::FrameHarness& h) {
    const auto& drawn = h.drawn();
    auto prompt = std::find_if(drawn.begin(), drawn.end(),
                               [](const DrawnItem& d) { return d.text == "Gõ XOA để tiếp tục:"; });
    // Searches from the prompt onward, so a clickable item drawn before the prompt is never taken.
    // If the prompt is missing, `prompt` is already the end.
    auto field = std::find_if(prompt, drawn.end(), [](const DrawnItem& d) { return d.clickable; });
    if (field == drawn.end()) {
        ADD_FAILURE() << "no field after the prompt";
        // The failure is recorded, and a point at the corner is returned so the test goes on and
        // fails on its checks rather than crashing.
        return ImVec2(0, 0);
    }
    return ImVec2((field->min.x + field->max.x) * 0.5f, (field->min.y + field->max.y) * 0.5f);
}

}  // namespace

TEST(EraseDialogField, UndoAfterTheDialogWasOpenedAgain) {
    // "Huỷ" then "Cài", and "Cài" again while the dialog is open: each is a
    // new pending install whose field starts empty; undo must not replay
    // what was typed for the earlier one, even when the earlier field was
    // emptied by hand first (the text the field sees is then the same).
    struct Case {
        const char* what;
        bool cancel_first;
        bool emptied;
    } cases[] = {
        {"Huỷ, then Cài", true, false},
        {"Cài again while open", false, false},
        {"emptied by hand, then Cài again while open", false, true},
    };
    for (const Case& c : cases) {
        Dialog d;
        d.open();
        // "XOAX" then Backspace leaves "XOA" and gives the old field an undo history to replay.
        d.h.type_text(*d.app, "XOAX");
        d.h.press_key(*d.app, ImGuiKey_Backspace);
        ASSERT_EQ(d.app->pending_install->typed, "XOA");
        if (c.emptied) {
            for (int i = 0; i < 3; ++i) d.h.press_key(*d.app, ImGuiKey_Backspace);
            ASSERT_EQ(d.app->pending_install->typed, "") << c.what;
        }
        if (c.cancel_first) {
            ASSERT_TRUE(d.h.click_text(*d.app, "Huỷ"));
        }
        d.open();
        ASSERT_EQ(d.app->pending_install->typed, "");
        // The new field is clicked so that the undo keys reach it and nothing else.
        d.h.click(*d.app, field_centre(d.h));
        // Three undos and a redo would bring back "XOA" or part of it if the earlier history
        // survived. Either would enable the button and let the click below run an install.
        for (int i = 0; i < 3; ++i) d.h.press_key(*d.app, ImGuiKey_Z, true);
        d.h.press_key(*d.app, ImGuiKey_Y, true);
        EXPECT_EQ(d.app->pending_install->typed, "") << c.what;
        d.h.frame(*d.app);
        EXPECT_FALSE(d.confirm_enabled()) << c.what;
        d.h.click_text(*d.app, "Xoá và cài");
        EXPECT_TRUE(d.log().empty()) << c.what;
        // After the undo attempts, the field must still take fresh typing and enable the button.
        d.h.click(*d.app, field_centre(d.h));
        d.h.type_text(*d.app, "XOA");
        d.h.frame(*d.app);
        EXPECT_TRUE(d.confirm_enabled()) << c.what;
    }
}

TEST(EraseDialogField, EditingKeysInAnyOrderAfterAnyReset) {
    // A long walk through what a hand can do to the field and what resets
    // its text behind it; an edit state that outlived its text aborts here.
    Dialog d;
    d.open();
    // A fixed seed, so each run walks the same 600 steps and a failing step number can be
    // replayed.
    std::mt19937 pick(17);
    const std::vector<std::function<void()>> steps = {
        [&] { d.h.type_text(*d.app, "X"); },
        [&] { d.h.type_text(*d.app, "Huỷ"); },
        [&] { d.h.press_key(*d.app, ImGuiKey_Backspace); },
        [&] { d.h.press_key(*d.app, ImGuiKey_Delete); },
        [&] { d.h.press_key(*d.app, ImGuiKey_LeftArrow); },
        [&] { d.h.press_key(*d.app, ImGuiKey_Home); },
        [&] { d.h.press_key(*d.app, ImGuiKey_Z, true); },
        [&] { d.h.press_key(*d.app, ImGuiKey_Y, true); },
        [&] { d.h.press_key(*d.app, ImGuiKey_A, true); },
        [&] { d.h.press_key(*d.app, ImGuiKey_X, true); },
        [&] { d.h.press_key(*d.app, ImGuiKey_C, true); },
        [&] { d.h.press_key(*d.app, ImGuiKey_V, true); },
        [&] { d.h.press_key(*d.app, ImGuiKey_Escape); },
        [&] {
            // "Huỷ" is clicked only when the dialog shows; `open` then asserts a new pending
            // install, so no step leaves the dialog closed.
            if (d.h.shows("Huỷ")) d.h.click_text(*d.app, "Huỷ");
            d.open();
        },
        [&] { d.open(); },  // "Cài" again while the dialog is open
        [&] {
            // The text is replaced behind the field with one longer than the field's own,
            // containing the multi-byte "ỷ".
            if (d.app->pending_install) d.app->pending_install->typed = "XOA Huỷ XOA";
            d.h.frame(*d.app);
        },
        [&] {
            if (d.app->pending_install) d.app->pending_install->typed.clear();
            d.h.frame(*d.app);
        },
        [&] {
            if (d.h.shows("Gõ XOA để tiếp tục:")) d.h.click(*d.app, field_centre(d.h));
        },
    };
    for (int i = 0; i < 600; ++i) {
        std::size_t step = pick() % steps.size();
        steps[step]();
        ASSERT_TRUE(d.app->pending_install) << "step " << i << " (" << step << ")";
        // Backspace, Delete, cut and paste through "Đà"-like multi-byte letters such as "ỷ" must
        // never leave half a character in the text.
        ASSERT_TRUE(is_valid_utf8(d.app->pending_install->typed)) << "step " << i;
    }
    // No step clicks "Xoá và cài", so even a typed "XOA" never starts the child.
    EXPECT_TRUE(d.log().empty());
}

TEST(EraseDialogField, AtLeastTheInteractiveHeight) {
    Dialog d;
    d.open();
    d.h.type_text(*d.app, "XO");
    auto field = d.h.find("XO");
    ASSERT_TRUE(field);
    EXPECT_TRUE(field->clickable);
    // Checks the field's size: at least 32 points high and exactly 380 points wide.
    EXPECT_GE(field->max.y - field->min.y, 32.0f);
    EXPECT_FLOAT_EQ(field->max.x - field->min.x, 380.0f);
}

TEST(EraseDialog, HasTheWindowShadowRightBehindIt) {
    Dialog d;
    d.open();
    // ImGui's internal window list runs from back to front, so the window drawn right behind the
    // dialog sits one place before it.
    ImGuiContext& g = *GImGui;
    ImGuiWindow* dialog = nullptr;
    int at = -1;
    // Keeps the last window whose name carries the `###erase_dialog` id.
    for (int i = 0; i < g.Windows.Size; ++i)
        if (std::string(g.Windows[i]->Name).find("###erase_dialog") != std::string::npos) {
            dialog = g.Windows[i];
            at = i;
        }
    ASSERT_TRUE(dialog);
    // Index 0 would leave no window behind the dialog to check.
    ASSERT_GT(at, 0);
    ImGuiWindow* shadow = g.Windows[at - 1];
    EXPECT_TRUE(shadow->Active);
    EXPECT_TRUE(shadow->Flags & ImGuiWindowFlags_NoInputs);
    // The shadow reaches the blur (30) around the dialog moved 8 down.
    EXPECT_FLOAT_EQ(shadow->Pos.x, dialog->Pos.x - 30);
    EXPECT_FLOAT_EQ(shadow->Pos.y, dialog->Pos.y + 8 - 30);
    EXPECT_FLOAT_EQ(shadow->Size.x, dialog->Size.x + 60);
    EXPECT_FLOAT_EQ(shadow->Size.y, dialog->Size.y + 60);
    EXPECT_GT(shadow->DrawList->VtxBuffer.Size, 0) << "something is painted";
    // It takes no click: "Huỷ" still works, and then both are gone.
    ASSERT_TRUE(d.h.click_text(*d.app, "Huỷ"));
    EXPECT_FALSE(d.app->pending_install);
    // The shadow window is no longer submitted once the dialog is gone.
    EXPECT_FALSE(shadow->Active);
}

// --- The install goes to the phone it was opened for --------------------------

TEST(EraseDialog, DroppedWhenThePhoneOrTheModeChanges) {
    // Its product `tab2p` lets a connected phone select this catalogue device instead of `tab`.
    const Device other = tablet("tab2", "tab2p");
    struct Case {
        const char* what;
        std::function<void(ToolApp&)> change;
        bool stays;
    } cases[] = {
        {"another catalogue device", [](ToolApp& a) { connect(a, adb_phone("tab2p")); }, false},
        {"no phone", [](ToolApp& a) { connect(a, watch::Waiting{}); }, false},
        {"a phone the catalogue does not know", [](ToolApp& a) { connect(a, adb_phone("nokia")); }, false},
        {"the bootloader now locked", [](ToolApp& a) { connect(a, adb_phone("tabp", BootloaderState::Locked)); },
         false},
        {"MultiBoot off", [](ToolApp& a) { a.multiboot = false; }, false},
        {"SingleBoot on", [](ToolApp& a) {
             a.multiboot = false;
             a.singleboot = true;
         }, false},
        {"another phone of the same model",
         [](ToolApp& a) {
             // Same product `tabp` and an unlocked bootloader, but serial SER2. The dialog was
             // opened for SER1, so the install must not carry over.
             connect(a, watch::Adb{DetectedDevice{"SER2", "tabp", "Brand Model", "14", BootloaderState::Unlocked}});
         },
         false},
        {"another phone of the same model, in fastboot",
         [](ToolApp& a) { connect(a, WatchState{watch::Fastboot{"SER2", "tabp"}}); }, false},
        {"the same phone rebooted into fastboot",
         [](ToolApp& a) { connect(a, WatchState{watch::Fastboot{"SER1", "tabp"}}); }, true},
        {"another velmo took the phone", [](ToolApp& a) { connect(a, watch::Busy{}); }, false},
        {"a pull took the folder up again",
         [](ToolApp& a) {
             // An `.velmo-unfinished` marker in the chosen build folder followed by a rescan drops
             // the open install.
             touch(fs::path(a.local_builds.front().path) / ".velmo-unfinished", 1000, "");
             scan_local_builds(a);
         },
         false},
    };
    for (const Case& c : cases) {
        Dialog d(tablet(), "ipados-27.1", {other});
        d.open();
        EXPECT_EQ(d.app->pending_install->device, "tab") << c.what;
        EXPECT_EQ(d.app->pending_install->serial, "SER1") << c.what;
        d.h.type_text(*d.app, "XOA");
        d.h.frame(*d.app);
        ASSERT_TRUE(d.confirm_enabled()) << c.what;
        // A copy of the button's rectangle, taken before the change, so the later click lands
        // where the button was.
        auto confirm = *d.h.find("Xoá và cài");

        c.change(*d.app);
        d.h.frame(*d.app);
        EXPECT_EQ(bool(d.app->pending_install), c.stays) << c.what;
        EXPECT_EQ(d.h.shows("Xác nhận xoá dữ liệu"), c.stays) << c.what;
        if (c.stays) continue;
        // Where "Xoá và cài" was, a click starts nothing.
        d.h.click(*d.app, ImVec2((confirm.min.x + confirm.max.x) / 2, (confirm.min.y + confirm.max.y) / 2));
        d.h.frames(*d.app, 3);
        EXPECT_TRUE(d.log().empty()) << c.what << "\n" << d.log();
        // Besides an empty log, no child may be running, and the recording child must never have
        // been started.
        EXPECT_FALSE(is_running(d.app->child)) << c.what;
        EXPECT_FALSE(d.dir.exists("child/calls")) << c.what;
    }
}

TEST(EraseDialog, AfterThePhoneChangedTheNewDialogInstallsTheNewPhone) {
    Dialog d(tablet(), "ipados-27.1", {tablet("tab2", "tab2p")});
    d.open();
    d.h.type_text(*d.app, "XOA");
    // The new phone selects `tab2`, which closes the dialog opened for `tab`.
    connect(*d.app, adb_phone("tab2p"));
    d.h.frames(*d.app, 2);
    ASSERT_FALSE(d.app->pending_install);
    ASSERT_EQ(d.app->selected_device().id, "tab2");

    d.open();
    EXPECT_EQ(d.app->pending_install->device, "tab2");
    // The new dialog starts empty, though "XOA" was typed in the dropped one.
    EXPECT_EQ(d.app->pending_install->typed, "");
    d.h.type_text(*d.app, "XOA");
    d.h.frame(*d.app);
    ASSERT_TRUE(d.h.click_text(*d.app, "Xoá và cài"));
    ASSERT_TRUE(wait_until_idle(d.h, *d.app));
    // The folder of `tab2` proves the install targets the newly selected device, not the one the
    // first dialog was opened for.
    const std::string folder = (fs::path(d.dir.dir()) / "tab2" / "images" / "ipados-27.1").string();
    EXPECT_EQ(d.dir.read("child/calls"), "install --from " + folder + " --device tab2 --dir " + d.dir.dir() + "\n");
}

namespace {

// The dialog over the real watcher's poll of the fake phone.
class EraseDialogWatched : public FakePhoneTest {
protected:
    // Fake phone state with one phone in adb "device" mode, product `tabp` (the tablet's) and an
    // unlocked bootloader flag.
    static nlohmann::json phone(const std::string& serial) {
        return {{"phones",
                 {{{"serial", serial}, {"mode", "device"}, {"product", "tabp"}, {"flash_locked", "0"}}}}};
    }
};

}  // namespace

TEST_F(EraseDialogWatched, AnotherPhoneOfTheSameModelClosesTheDialog) {
    touch(fs::path(dir.dir()) / "tab" / "images" / "ipados-27.1" / "boot.img", 1000);
    harness::FrameHarness h;
    auto app = h.make_app({tablet()}, dir.dir());
    app->services.executable = [exe = recording_child(dir)] { return std::optional<std::string>(exe); };
    WatchMemory memory;
    phone_state(phone("FAKE0001"));
    // Here the phone comes from the real watcher polling the fake phone, not from `connect`.
    ASSERT_TRUE(watch_poll(memory, app->child, app->watch, app->ui));
    h.frames(*app, 2);
    ASSERT_TRUE(h.click_text(*app, "Cài"));
    ASSERT_TRUE(app->pending_install);
    // The serial bound to the install is the one the watcher reported.
    EXPECT_EQ(app->pending_install->serial, "FAKE0001");
    h.frames(*app, 2);
    h.type_text(*app, "XOA");
    h.frame(*app);
    auto confirm = h.find("Xoá và cài");
    ASSERT_TRUE(confirm && confirm->enabled);

    // The same model, another phone: the install was not confirmed for it.
    phone_state(phone("FAKE0002"));
    // Only the serial differs between the two polls; the product and the lock state are the same.
    ASSERT_TRUE(watch_poll(memory, app->child, app->watch, app->ui));
    h.frame(*app);
    EXPECT_FALSE(app->pending_install);
    EXPECT_FALSE(h.shows("Xác nhận xoá dữ liệu"));
    // A click where the confirm button was must start nothing once the dialog has closed.
    h.click(*app, ImVec2((confirm->min.x + confirm->max.x) / 2, (confirm->min.y + confirm->max.y) / 2));
    h.frames(*app, 3);
    EXPECT_TRUE(whole_log(app->log).empty()) << whole_log(app->log);
    EXPECT_FALSE(is_running(app->child));
    EXPECT_FALSE(dir.exists("child/calls"));
}
