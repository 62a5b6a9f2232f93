// The details window: its measures by card, the footer by information
// state, and in the headless harness how it opens, closes and stays on top.

#include <algorithm>

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "frame_harness.h"
#include "temp_dir.h"
#include "gui/pages/details_window.h"
#include "gui/toolkit/shell.h"

using namespace velmo;
using namespace velmo::gui;

namespace {

std::vector<std::string> items(std::size_t n, const std::string& stem) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(stem + " " + std::to_string(i + 1));
    return out;
}

DeviceCard card(std::size_t features, std::size_t issues, std::size_t versions, std::size_t systems = 1) {
    DeviceCard c;
    c.id = "zz";
    c.name = "Máy Thử";
    c.soc = "SM8550";
    c.status = "Đang phát triển";
    c.code_line = "Mã máy: zz";
    c.systems = items(systems, "Hệ");
    c.features = items(features, "Chạy");
    c.issues = items(issues, "Lỗi");
    for (std::size_t i = 0; i < versions; ++i)
        c.versions.push_back(Version{"0." + std::to_string(versions - i), i == 0 ? "2026-01-02" : "", {"Thay đổi"}});
    return c;
}

}  // namespace

TEST(DetailsLayout, WidthColumnsAndHeights) {
    struct Case {
        DeviceCard c;
        float width;
        int columns;
        float height;
        bool developing;
    } cases[] = {
        {card(3, 5, 0), 620, 2, 294, false},   // min(10 x 26 + 34, 320)
        {card(0, 1, 0), 620, 2, 138, false},   // at least 4 rows
        {card(0, 0, 2), 900, 3, 138, false},   // systems alone are something
        {card(11, 0, 1), 900, 3, 320, false},  // 320 caps it
        {card(40, 40, 0), 620, 2, 320, false},
        {card(0, 0, 3, 0), 900, 3, 138, true},  // versions alone: still in development
        {card(0, 0, 0, 0), 620, 2, 138, true},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(testing::Message() << t.c.features.size() << " features, " << t.c.issues.size() << " issues");
        EXPECT_EQ(details_body_width(t.c), t.width);
        EXPECT_EQ(details_column_count(t.c), t.columns);
        EXPECT_EQ(details_column_height(t.c), t.height);
        EXPECT_EQ(details_in_development(t.c), t.developing);
    }
}

TEST(DetailsLayout, FooterByInformationState) {
    DetailsFooter loading = details_footer(info_state::Loading{});
    EXPECT_EQ(loading.text, "Đang lấy thông tin từ máy chủ…");
    EXPECT_EQ(loading.colour, TEXT_SECONDARY);
    EXPECT_TRUE(loading.spinner);
    DetailsFooter loaded = details_footer(info_state::Loaded{});
    EXPECT_EQ(loaded.text, "Thông tin từ máy chủ");
    EXPECT_EQ(loaded.colour, SUCCESS);
    EXPECT_FALSE(loaded.spinner);
    DetailsFooter none = details_footer(info_state::Unavailable{});
    EXPECT_EQ(none.text, "Thông tin gắn sẵn trong tool (máy chủ chưa có)");
    EXPECT_EQ(none.colour, TEXT_SECONDARY);
    EXPECT_FALSE(none.spinner);
}

namespace {

struct DetailsWindow : ::testing::Test {
    test_support::TempDir dir{"velmo-details"};
    harness::FrameHarness h;
    std::unique_ptr<ToolApp> app = h.make_app({}, dir.dir());

    void open(DeviceCard c) {
        app->detail = std::move(c);
        h.frames(*app, 3);  // a modal shows a frame after it opens
    }
    // The dialog's left edge and body width, from where its texts lie: the
    // name follows the 64-point picture and 4 points; "Đóng" ends the body.
    std::pair<float, float> body() {
        auto name = h.find(app->detail->name);
        auto close = h.find("Đóng");
        EXPECT_TRUE(name && close);
        if (!name || !close) return {0, 0};
        float left = name->min.x - 68;
        return {left - 24, close->max.x - left};
    }
    // The columns' height: from the first column's title (14 below its top)
    // to the footer, which follows after the item spacing and 16 points.
    float columns_height() {
        auto title = h.find("Đã chạy");
        auto close = h.find("Đóng");
        EXPECT_TRUE(title && close);
        if (!title || !close) return 0;
        return close->min.y - (title->min.y - 14) - 28 - 8 - 16;
    }
};

}  // namespace

TEST_F(DetailsWindow, MeasuresByCard) {
    struct Case {
        DeviceCard c;
        float width;
        bool versions;
    } cases[] = {
        {card(3, 5, 0), 620, false},
        {card(0, 1, 2), 900, true},
        {card(30, 2, 0), 620, false},  // more than fits: the column scrolls
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(testing::Message() << t.c.features.size() << " features");
        open(t.c);
        auto [outer_left, width] = body();
        EXPECT_FLOAT_EQ(width, t.width);
        EXPECT_NEAR(outer_left + (width + 48) / 2, 640, 0.5f);  // centred
        EXPECT_FLOAT_EQ(columns_height(), details_column_height(t.c));
        EXPECT_TRUE(h.shows("Còn lỗi"));
        EXPECT_EQ(h.shows("Phiên bản"), t.versions);
        EXPECT_TRUE(h.shows("Hệ 1"));
        EXPECT_TRUE(h.shows("Hệ điều hành cài được"));
        EXPECT_FALSE(h.shows("Đang phát triển."));
        // No server: the card's own information.
        EXPECT_TRUE(h.shows("Thông tin gắn sẵn trong tool (máy chủ chưa có)"));
        ASSERT_TRUE(h.click_text(*app, "Đóng"));
        EXPECT_FALSE(app->detail);
        h.frame(*app);
        EXPECT_FALSE(h.shows("Đóng"));
    }
}

TEST_F(DetailsWindow, ListsAndVersionsAsWritten) {
    DeviceCard c = card(2, 0, 2);
    open(c);
    EXPECT_TRUE(h.shows("Chạy 1"));
    EXPECT_TRUE(h.shows("Chạy 2"));
    EXPECT_TRUE(h.shows("Chưa ghi nhận lỗi nào."));
    // Each column's header: its title, then the count in the secondary grey.
    for (const auto& column : {std::pair{"Đã chạy", "2"}, {"Còn lỗi", "0"}, {"Phiên bản", "2"}}) {
        const std::string title = column.first, count = column.second;
        const auto& d = h.drawn();
        auto at = std::find_if(d.begin(), d.end(), [&](const DrawnItem& i) { return i.text == title; });
        ASSERT_TRUE(at != d.end() && at + 1 != d.end()) << title;
        EXPECT_EQ(at[1].text, count) << title;
        EXPECT_EQ(at[1].colour, TEXT_SECONDARY) << title;
    }
    EXPECT_EQ(h.texts_containing("v0.2").size(), 2u);  // header chip and the newest version
    EXPECT_TRUE(h.shows("v0.1"));
    EXPECT_TRUE(h.shows("2026-01-02"));
    EXPECT_EQ(h.texts_containing("Thay đổi").size(), 2u);
    EXPECT_EQ(h.texts_containing("•").size(), 2u);
    EXPECT_EQ(h.find("SM8550")->colour, ACCENT);
    EXPECT_EQ(h.find("Đang phát triển")->colour, WARNING);

    open(card(0, 0, 0));
    EXPECT_TRUE(h.shows("Chưa có thông tin."));

    open(card(0, 0, 2, 0));
    EXPECT_TRUE(h.shows("Đang phát triển."));
    EXPECT_FALSE(h.shows("Phiên bản"));
    EXPECT_FALSE(h.shows("Đã chạy"));
    EXPECT_FALSE(h.shows("Hệ điều hành cài được"));
    EXPECT_FLOAT_EQ(body().second, 900);
}

TEST_F(DetailsWindow, EscapeAndBackdropCloseAClickInsideDoesNot) {
    open(card(1, 1, 0));
    auto name = h.find("Máy Thử");
    ASSERT_TRUE(name);
    h.click(*app, ImVec2(name->min.x + 2, name->min.y + 2));
    EXPECT_TRUE(app->detail);
    auto [left, width] = body();
    h.click(*app, ImVec2(left + 4, h.find("Máy Thử")->min.y));  // inside, in the margin
    EXPECT_TRUE(app->detail);

    h.press_key(*app, ImGuiKey_Escape);
    EXPECT_FALSE(app->detail);
    h.frame(*app);
    EXPECT_EQ(GImGui->OpenPopupStack.Size, 0);  // the popup itself is closed too

    open(card(1, 1, 0));
    auto [left2, width2] = body();
    h.click(*app, ImVec2(left2 - 6, 400));  // the backdrop, just left of the dialog
    EXPECT_FALSE(app->detail);

    // Closed for good: the page takes clicks again and opens it anew.
    app->page = Page::Devices;
    h.frames(*app, 2);
    ASSERT_TRUE(h.click_text(*app, "Phần cứng"));
    ASSERT_TRUE(app->detail);
    h.frame(*app);
    EXPECT_TRUE(h.shows("Đóng"));
}

TEST_F(DetailsWindow, AboveTheEraseDialog) {
    const Device& device = app->selected_device();
    store(app->watch, WatchState{watch::Adb{
                          DetectedDevice{"S1", device.fastboot_products.at(0), "Phone", "14", BootloaderState::Unlocked}}});
    app->pending_install = PendingInstall{{"install", "--from", dir.dir()}, "", device.id, "S1"};
    open(card(1, 1, 0));
    EXPECT_TRUE(h.shows("Xác nhận xoá dữ liệu"));  // the erase dialog is up too
    ImGuiContext& g = *GImGui;
    ImGuiWindow* modal = ImGui::GetTopMostPopupModal();
    ASSERT_TRUE(modal);
    EXPECT_TRUE(modal->Active);
    // Drawn last of every window that is up this frame.
    for (int i = g.Windows.Size - 1; i >= 0; --i) {
        ImGuiWindow* w = g.Windows[i];
        if (!w->Active || (w->Flags & ImGuiWindowFlags_ChildWindow)) continue;
        EXPECT_EQ(w, modal) << w->Name;
        break;
    }
    // Both lie in the middle of the window: a click where the dialog's
    // "Huỷ" is lands on the details window, never on the dialog below it.
    auto cancel = h.find("Huỷ");
    ASSERT_TRUE(cancel);
    h.click(*app, ImVec2((cancel->min.x + cancel->max.x) / 2, (cancel->min.y + cancel->max.y) / 2));
    EXPECT_TRUE(app->detail);
    EXPECT_TRUE(app->pending_install);

    h.press_key(*app, ImGuiKey_Escape);
    EXPECT_FALSE(app->detail);
    EXPECT_TRUE(app->pending_install);  // Escape is the details window's alone
    EXPECT_TRUE(h.shows("Xác nhận xoá dữ liệu"));
}

namespace {

// The body's scroll area, when the dialog has one.
ImGuiWindow* body_area() {
    for (ImGuiWindow* w : GImGui->Windows)
        if (w->Active && std::string(w->Name).find("##body") != std::string::npos &&
            std::string(w->Name).find("##rows") == std::string::npos)
            return w;
    return nullptr;
}

bool inside(const DrawnItem& d, const ImRect& r) {
    return d.min.x >= r.Min.x && d.min.y >= r.Min.y && d.max.x <= r.Max.x && d.max.y <= r.Max.y;
}

}  // namespace

// However much a card holds, the dialog fits the window: the body scrolls
// and the footer with "Đóng" stays in view, down to the smallest window.
TEST(DetailsWindowFits, TwoHundredSystemsAtTheSmallestSize) {
    struct Size {
        float w, h;
    } sizes[] = {{static_cast<float>(kSmallestWidth), static_cast<float>(kSmallestHeight)}, {1280, 800}};
    for (Size size : sizes) {
        SCOPED_TRACE(testing::Message() << size.w << " x " << size.h);
        test_support::TempDir dir{"velmo-details"};
        harness::FrameHarness h(ImVec2(size.w, size.h));
        auto app = h.make_app({}, dir.dir());
        DeviceCard c = card(12, 6, 3, 200);
        c.soc = "Snapdragon " + std::string(120, '8');
        c.status = "Bản thử công khai " + std::string(80, '!');
        app->detail = c;
        h.frames(*app, 3);

        auto close = h.find("Đóng");
        auto name = h.find("Máy Thử");
        ASSERT_TRUE(close && name);
        const ImRect screen(0, 0, size.w, size.h);
        EXPECT_TRUE(inside(*close, screen));
        EXPECT_TRUE(inside(*name, screen));
        // The dialog keeps a margin above and below.
        EXPECT_GE(name->min.y - 24, 20.0f);
        EXPECT_LE(close->max.y + 24, size.h - 20.0f);
        // Nothing of the dialog is cut by the toolkit's window around it.
        ImGuiWindow* modal = ImGui::GetTopMostPopupModal();
        ASSERT_TRUE(modal);
        EXPECT_TRUE(inside(*close, modal->InnerClipRect));
        EXPECT_TRUE(inside(*name, modal->InnerClipRect));
        // The header's chips share its width: all three inside the body.
        const float body_right = close->max.x;
        for (const std::string& chip : {c.soc, c.status, std::string("v0.3")}) {
            auto d = h.find(chip);
            ASSERT_TRUE(d) << chip;
            EXPECT_LE(d->max.x + 9, body_right + 0.5f) << chip;
        }

        // The body runs past its area; scrolling it shows every system and
        // then the columns, while the footer stays where it is.
        ImGuiWindow* body = body_area();
        ASSERT_TRUE(body);
        EXPECT_GT(body->ScrollMax.y, 0.0f);
        EXPECT_TRUE(inside(*h.find("Hệ 1"), body->InnerClipRect));
        const ImVec2 close_at = close->min;
        h.move_mouse(ImVec2((body->InnerClipRect.Min.x + body->InnerClipRect.Max.x) / 2, body->InnerClipRect.Min.y + 4));
        bool last_seen = false;
        for (int i = 0; i < 400 && body->Scroll.y < body->ScrollMax.y; ++i) {
            ImGui::GetIO().MouseWheel = -1;
            h.frame(*app);
            ImGui::GetIO().MouseWheel = 0;
            h.frame(*app);
            last_seen = last_seen || inside(*h.find("Hệ 200"), body->InnerClipRect);
        }
        EXPECT_EQ(body->Scroll.y, body->ScrollMax.y);
        EXPECT_TRUE(last_seen);
        EXPECT_TRUE(inside(*h.find("Đã chạy"), body->InnerClipRect));
        EXPECT_EQ(h.find("Đóng")->min.y, close_at.y);
        EXPECT_TRUE(app->detail);  // scrolling is no click outside

        // Closed and opened on another card: it starts at the top again.
        ASSERT_TRUE(h.click_text(*app, "Đóng"));
        EXPECT_FALSE(app->detail);
        app->detail = card(2, 1, 0, 120);
        h.frames(*app, 3);
        body = body_area();
        ASSERT_TRUE(body);
        EXPECT_EQ(body->Scroll.y, 0.0f);
        EXPECT_TRUE(inside(*h.find("Hệ 1"), body->InnerClipRect));
        EXPECT_TRUE(inside(*h.find("Đóng"), screen));
    }
}

// A card that fits is drawn whole, with no scrolling.
TEST(DetailsWindowFits, ASmallCardDoesNotScroll) {
    test_support::TempDir dir{"velmo-details"};
    harness::FrameHarness h(ImVec2(static_cast<float>(kSmallestWidth), static_cast<float>(kSmallestHeight)));
    auto app = h.make_app({}, dir.dir());
    app->detail = card(3, 2, 2, 3);
    h.frames(*app, 3);
    ImGuiWindow* body = body_area();
    ASSERT_TRUE(body);
    EXPECT_EQ(body->ScrollMax.y, 0.0f);
    for (const char* text : {"Hệ 3", "Đã chạy", "Còn lỗi", "Phiên bản", "Đóng"}) {
        auto d = h.find(text);
        ASSERT_TRUE(d) << text;
        EXPECT_TRUE(inside(*d, body->InnerClipRect) || std::string(text) == "Đóng") << text;
    }
}
