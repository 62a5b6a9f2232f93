// The devices page in the headless harness: the grid's geometry, chips,
// filters as the user types, the ready card, rows skipped out of sight,
// and the button that opens the details window.
#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "frame_harness.h"
#include "temp_dir.h"
#include "gui/pages/devices_page.h"
#include "platform/text.h"

using namespace velmo;
using namespace velmo::gui;

namespace {

std::vector<DrawnItem> all_named(const harness::FrameHarness& h, const std::string& text) {
    std::vector<DrawnItem> out;
    for (const DrawnItem& d : h.drawn())
        if (d.text == text) out.push_back(d);
    return out;
}

struct DevicesPage : ::testing::Test {
    test_support::TempDir dir{"velmo-devices"};
    harness::FrameHarness h;
    std::unique_ptr<ToolApp> app = h.make_app({}, dir.dir());
    void SetUp() override {
        app->page = Page::Devices;
        h.frames(*app, 3);
    }
    std::string chip_text(const std::string& prefix) {
        for (const std::string& t : h.texts_containing(prefix))
            if (t.rfind(prefix + " ", 0) == 0) return t;
        return "";
    }
};

}  // namespace

TEST_F(DevicesPage, GridOfFourWithFixedCells) {
    auto buttons = all_named(h, "Phần cứng");
    ASSERT_GE(buttons.size(), 8u);
    // The scroll area is the central area less its margins (16 on each side)
    // and its scroll bar; four cells and three gaps of 16 fill it.
    float cell = buttons[0].max.x - buttons[0].min.x + 28;
    EXPECT_EQ(cell, std::floor(cell));
    float pitch = buttons[1].min.x - buttons[0].min.x;
    EXPECT_FLOAT_EQ(pitch, cell + 16);
    EXPECT_FLOAT_EQ(buttons[2].min.x - buttons[1].min.x, pitch);
    EXPECT_FLOAT_EQ(buttons[3].min.x - buttons[2].min.x, pitch);
    EXPECT_FLOAT_EQ(buttons[4].min.x, buttons[0].min.x);  // the fifth starts the next row
    EXPECT_GT(buttons[4].min.y, buttons[3].max.y);
    EXPECT_FLOAT_EQ(buttons[0].min.y, buttons[3].min.y);
    float area = 4 * cell + 48;
    EXPECT_EQ(grid_cell_width(area), cell);
    EXPECT_EQ(grid_cell_width(area + 3), cell);  // the whole part only
    EXPECT_LE(area, 1280 - 32);
    EXPECT_EQ(grid_cell_width(10), 1.0f);  // never zero, however narrow

    // Every card of the first row: its name, code line and status chip
    // stay inside the card.
    auto name = h.find("Xiaomi Pad 6S Pro 12.4");
    ASSERT_TRUE(name);
    EXPECT_LE(name->max.x, buttons[0].max.x);
    auto code = h.find("Mã máy: sheng");
    ASSERT_TRUE(code);
    EXPECT_LE(code->max.x, buttons[0].max.x);
}

TEST_F(DevicesPage, ChipsChooseTheBrandAndStayChosen) {
    std::string all = chip_text("Tất cả");
    std::string other = chip_text("Khác");
    ASSERT_FALSE(all.empty());
    ASSERT_FALSE(other.empty());
    EXPECT_EQ(h.find(all)->colour, WHITE);  // the chosen one: white on the accent
    EXPECT_EQ(h.find(other)->colour, TEXT_PRIMARY);

    ASSERT_TRUE(h.click_text(*app, other));
    EXPECT_EQ(app->brand_filter, "Khác");
    EXPECT_EQ(h.find(other)->colour, WHITE);
    EXPECT_EQ(h.find(all)->colour, TEXT_PRIMARY);
    EXPECT_TRUE(h.shows("Phần cứng"));
    EXPECT_FALSE(h.shows("Xiaomi Pad 6S Pro 12.4"));  // Xiaomi has many cards
    EXPECT_FALSE(h.shows("Redmi K40 (alioth)"));

    std::string xiaomi = chip_text("Xiaomi");
    ASSERT_FALSE(xiaomi.empty());
    ASSERT_TRUE(h.click_text(*app, xiaomi));
    EXPECT_EQ(app->brand_filter, "Xiaomi");
    EXPECT_TRUE(h.shows("Redmi K40 (alioth)"));
    ASSERT_TRUE(h.click_text(*app, xiaomi));  // again: nothing changes
    EXPECT_EQ(app->brand_filter, "Xiaomi");
    ASSERT_TRUE(h.click_text(*app, all));
    EXPECT_EQ(app->brand_filter, "");

    // A filter whose brand has no chip any more matches nothing.
    app->brand_filter = "Nokia";
    h.frame(*app);
    EXPECT_TRUE(h.shows("Không có máy nào khớp."));
    EXPECT_FALSE(h.shows("Phần cứng"));
}

TEST_F(DevicesPage, TypedSearchFiltersInTheSameFrame) {
    ASSERT_TRUE(h.click_text(*app, "Tìm máy, mã máy, SoC…"));
    h.type_text(*app, "ALIOTH");  // one frame: the name matches in any case
    EXPECT_EQ(app->search, "ALIOTH");
    EXPECT_TRUE(h.shows("Redmi K40 (alioth)"));
    EXPECT_EQ(all_named(h, "Phần cứng").size(), 1u);
    h.type_text(*app, "x");
    EXPECT_TRUE(h.shows("Không có máy nào khớp."));
}

TEST_F(DevicesPage, EscapeInTheSearchKeepsTheFilter) {
    ASSERT_TRUE(h.click_text(*app, "Tìm máy, mã máy, SoC…"));
    h.type_text(*app, "alioth");
    h.press_key(*app, ImGuiKey_Escape);
    EXPECT_EQ(app->search, "alioth");
    EXPECT_EQ(all_named(h, "Phần cứng").size(), 1u);
    // Still in the field: typing goes on after what was there.
    h.type_text(*app, "x");
    EXPECT_EQ(app->search, "aliothx");
}

TEST_F(DevicesPage, SearchFieldSurvivesEditingAfterItsTextWasReplaced) {
    // The search text changed behind the field (here by the test, as any
    // code of the window might), then undo, redo, select-all, cut and paste
    // in a long walk, and the page switched away and back.
    std::mt19937 pick(17);
    const std::vector<std::function<void()>> steps = {
        [&] { h.type_text(*app, "ali"); },
        [&] { h.type_text(*app, "Đà"); },
        [&] { h.press_key(*app, ImGuiKey_Backspace); },
        [&] { h.press_key(*app, ImGuiKey_LeftArrow); },
        [&] { h.press_key(*app, ImGuiKey_Z, true); },
        [&] { h.press_key(*app, ImGuiKey_Y, true); },
        [&] { h.press_key(*app, ImGuiKey_A, true); },
        [&] { h.press_key(*app, ImGuiKey_X, true); },
        [&] { h.press_key(*app, ImGuiKey_V, true); },
        [&] { h.press_key(*app, ImGuiKey_Escape); },
        [&] {
            app->search.clear();
            h.frame(*app);
        },
        [&] {
            app->search = "Redmi K40 (alioth) and more";
            h.frame(*app);
        },
        [&] {
            app->page = app->page == Page::Devices ? Page::Install : Page::Devices;
            h.frames(*app, 2);
        },
        [&] {
            if (app->page == Page::Devices) h.click_text(*app, "Tìm máy, mã máy, SoC…");
        },
    };
    for (int i = 0; i < 600; ++i) {
        std::size_t step = pick() % steps.size();
        steps[step]();
        ASSERT_TRUE(is_valid_utf8(app->search)) << "step " << i << " (" << step << ")";
    }
    // Undo right after a reset finds nothing of the text before it.
    app->page = Page::Devices;
    h.frames(*app, 2);
    ASSERT_TRUE(h.click_text(*app, "Tìm máy, mã máy, SoC…"));
    h.type_text(*app, "alioth");
    app->search.clear();
    h.frame(*app);
    ASSERT_TRUE(h.click_text(*app, "Tìm máy, mã máy, SoC…"));
    h.press_key(*app, ImGuiKey_Z, true);
    h.press_key(*app, ImGuiKey_Z, true);
    EXPECT_EQ(app->search, "");
}

TEST_F(DevicesPage, ReadyCardShowsInSuccess) {
    auto before = h.find("Đang phát triển");
    ASSERT_TRUE(before);
    EXPECT_FALSE(h.shows("Sẵn sàng tải"));
    Build b;
    b.os = "27";
    store(app->index, IndexSlot{index_state::Loaded{{b}}, app->selected_device().id});
    h.frame(*app);
    auto ready = h.find("Sẵn sàng tải");
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->colour, SUCCESS);
    EXPECT_EQ(h.texts_containing("Sẵn sàng tải").size(), 1u);  // one card only
    // An index that belongs to another device makes nothing ready.
    store(app->index, IndexSlot{index_state::Loaded{{b}}, "other"});
    h.frame(*app);
    EXPECT_FALSE(h.shows("Sẵn sàng tải"));
}

TEST_F(DevicesPage, RowsOutOfSightKeepTheirPlace) {
    // Scroll through the whole list: every card is drawn at some point, the
    // rows keep one pitch, and each frame draws only what can be seen.
    std::set<std::string> seen;
    std::size_t most = 0;
    auto first = all_named(h, "Phần cứng");
    ASSERT_GE(first.size(), 8u);
    const float pitch = first[4].min.y - first[0].min.y;
    h.move_mouse(ImVec2(640, 400));
    for (int i = 0; i < 400; ++i) {
        auto buttons = all_named(h, "Phần cứng");
        most = std::max(most, buttons.size());
        // The first row is always drawn; every other row lies a whole number
        // of rows below it, however many were skipped in between.
        for (std::size_t k = 4; k < buttons.size(); k += 4) {
            float rows = (buttons[k].min.y - buttons[0].min.y) / pitch;
            EXPECT_NEAR(rows, std::round(rows), 1e-3) << k;
        }
        for (const std::string& t : h.texts_containing("Mã máy: ")) seen.insert(t);
        if (seen.size() == 1 + app->community.size()) break;
        ImGui::GetIO().MouseWheel = -3;
        h.frame(*app);
        ImGui::GetIO().MouseWheel = 0;
    }
    EXPECT_EQ(seen.size(), 1 + app->community.size());
    EXPECT_LE(most, 4u * 7);  // the first row always, and what the area shows
}

TEST_F(DevicesPage, HardwareButtonOpensTheDetails) {
    ASSERT_TRUE(h.click_text(*app, "Phần cứng"));
    ASSERT_TRUE(app->detail);
    EXPECT_EQ(app->detail->id, "sheng");
    EXPECT_EQ(app->detail->name, "Xiaomi Pad 6S Pro 12.4");
    EXPECT_EQ(app->detail->code_line, "Mã máy: sheng");
    EXPECT_FALSE(app->detail->systems.empty());
    h.frame(*app);
    EXPECT_TRUE(h.shows("Đóng"));
    EXPECT_TRUE(h.shows("Đã chạy"));
}

TEST_F(DevicesPage, ServerInformationReachesTheGridAndTheDetails) {
    // The information is already in: no fetch starts for it.
    app->server = "http://127.0.0.1:9/dl";
    DeviceInfo info{"Bản thử công khai", {"Cảm ứng"}, {}, {Version{"0.9", "", {}}}};
    store(app->infos, InfoMap{{"sheng", info_state::Loaded{info}}});
    h.frame(*app);
    auto status = h.find("Bản thử công khai");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->colour, WARNING);
    EXPECT_TRUE(h.shows("v0.9"));
    EXPECT_FALSE(h.shows("v0.3"));

    ASSERT_TRUE(h.click_text(*app, "Phần cứng"));
    ASSERT_TRUE(app->detail);
    h.frame(*app);
    EXPECT_TRUE(h.shows("Thông tin từ máy chủ"));
    EXPECT_TRUE(h.shows("Cảm ứng"));
    EXPECT_EQ(h.find("Thông tin từ máy chủ")->colour, SUCCESS);
    h.press_key(*app, ImGuiKey_Escape);
    ASSERT_FALSE(app->detail);

    // A ready card keeps its status whatever the server says.
    Build b;
    store(app->index, IndexSlot{index_state::Loaded{{b}}, "sheng"});
    h.frame(*app);
    EXPECT_FALSE(h.shows("Bản thử công khai"));
    EXPECT_EQ(h.find("Sẵn sàng tải")->colour, SUCCESS);
    EXPECT_TRUE(h.shows("v0.9"));

    // While the fetch runs, the details say so.
    store(app->infos, InfoMap{{"sheng", info_state::Loading{}}});
    ASSERT_TRUE(h.click_text(*app, "Phần cứng"));
    h.frame(*app);
    EXPECT_TRUE(h.shows("Đang lấy thông tin từ máy chủ…"));
}

TEST_F(DevicesPage, CardsAreBuiltAgainOnlyWhenWhatTheyComeFromChanges) {
    ASSERT_TRUE(app->devices_page);
    const DevicesPageState& st = *app->devices_page;
    const std::size_t built = st.builds;
    EXPECT_EQ(built, 1u);
    const std::size_t visible = h.texts_containing("Mã máy: ").size();
    // Frames, the search and the brand filter redraw the same cards.
    h.frames(*app, 10);
    app->search = "sheng";
    h.frame(*app);
    EXPECT_EQ(h.texts_containing("Mã máy: ").size(), 1u);
    app->search.clear();
    app->brand_filter = "Khác";
    h.frame(*app);
    app->brand_filter.clear();
    h.frame(*app);
    EXPECT_EQ(h.texts_containing("Mã máy: ").size(), visible);
    EXPECT_EQ(st.builds, built);

    // A new server catalogue: its device shows from the next frame on.
    store(app->catalog, Catalog{{"zz9", CatalogEntry{"Zeta Phone", "SM1", std::nullopt, false, "", {}, {}}}});
    app->search = "zeta";
    h.frame(*app);
    EXPECT_EQ(st.builds, built + 1);
    EXPECT_TRUE(h.shows("Zeta Phone"));
    app->search.clear();

    // The device becoming ready to download.
    Build b;
    store(app->index, IndexSlot{index_state::Loaded{{b}}, "sheng"});
    h.frame(*app);
    EXPECT_EQ(st.builds, built + 2);
    EXPECT_TRUE(h.shows("Sẵn sàng tải"));

    // Information that comes in is merged into the kept card.
    app->server = "http://127.0.0.1:9/dl";
    DeviceInfo info{"Bản thử công khai", {"Cảm ứng"}, {}, {Version{"0.9", "", {}}}};
    store(app->infos, InfoMap{{"sheng", info_state::Loaded{info}}});
    h.frames(*app, 3);
    EXPECT_TRUE(h.shows("v0.9"));
    EXPECT_EQ(h.find("Sẵn sàng tải")->colour, SUCCESS);
    EXPECT_EQ(st.builds, built + 2);
}

namespace {

// Cards whose texts from outside hold line breaks, control characters,
// marks written apart, and SoCs and statuses far longer than a card. The
// search "zz" shows them alone: a row of four, then a row of three.
std::vector<Device> odd_devices() {
    Device d;
    d.id = "zz0";
    d.name = "Tab\nzz0\nbreaks";
    d.soc = "SM8550\n" + std::string(40, 'W');
    d.status = "Thử\r\nnghiệm";
    d.versions = {Version{"1.2.3-" + std::string(60, '9'), "", {}}};
    return {d};
}

Catalog odd_catalog() {
    const std::string long_soc = "Snapdragon 8 Gen 3 for Galaxy " + std::string(30, 'X');
    const std::string long_status = "Bản thử công khai, chưa ổn định, đang sửa nhiều lỗi";
    auto entry = [](std::string name, std::string soc, std::string status) {
        return CatalogEntry{std::move(name), std::move(soc), std::nullopt, false, std::move(status), {}, {}};
    };
    return {
        {"zz1", entry("Redmi\nK40\nPro", "SM8250", "Sẵn\nsàng")},
        {"zz2", entry("Pad\x1b[2J", long_soc, "Đang phát triển")},
        {"zz3", entry("Ma\xcc\x81y A\xcc\x89nh", "", long_status + long_status)},
        {"zz4", entry("Plain", "SM8650", "")},
        {"zz5", entry("\xc2\x85Sony\xc2\x9f", long_soc + "\n", long_status)},
        {"zz6", entry("Xperia", "X", "\n")},
    };
}

std::vector<DrawnItem> hardware_buttons(const harness::FrameHarness& h) { return all_named(h, "Phần cứng"); }

}  // namespace

TEST(DevicesPageText, CardsKeepTheirLinesAndChipsInsideAtEveryWidth) {
    for (float width : {1000.0f, 1280.0f, 1920.0f}) {
        SCOPED_TRACE(testing::Message() << "window " << width << " wide");
        test_support::TempDir dir{"velmo-devices"};
        harness::FrameHarness h(ImVec2(width, 800));
        // The pitch of rows of plain cards, for comparison.
        auto plain = h.make_app({}, dir.dir());
        plain->page = Page::Devices;
        h.frames(*plain, 3);
        auto reference = hardware_buttons(h);
        ASSERT_GE(reference.size(), 8u);
        const float plain_pitch = reference[4].min.y - reference[0].min.y;
        const float name_height = h.find("Xiaomi Pad 6S Pro 12.4")->max.y - h.find("Xiaomi Pad 6S Pro 12.4")->min.y;

        auto app = h.make_app(odd_devices(), dir.dir());
        store(app->catalog, odd_catalog());
        app->page = Page::Devices;
        app->search = "zz";
        h.frames(*app, 3);
        auto buttons = hardware_buttons(h);
        ASSERT_EQ(buttons.size(), 7u);
        const float inner = buttons[0].max.x - buttons[0].min.x;
        for (std::size_t k = 1; k < 7; ++k) {
            EXPECT_FLOAT_EQ(buttons[k].max.x - buttons[k].min.x, inner) << k;
            if (k % 4) {
                EXPECT_FLOAT_EQ(buttons[k].min.x - buttons[k - 1].min.x, inner + 28 + 16) << k;
            }
        }
        EXPECT_FLOAT_EQ(buttons[4].min.y - buttons[0].min.y, plain_pitch);
        EXPECT_FLOAT_EQ(buttons[3].min.y, buttons[0].min.y);
        EXPECT_FLOAT_EQ(buttons[6].min.y, buttons[4].min.y);

        // Server-only cards follow the program's own by the names shown:
        // " Sony " sorts first (a space), "Pad" before "Plain".
        const std::vector<std::string> names = {"Tab zz0 breaks", " Sony ", "Máy Ảnh", "Pad [2J",
                                                "Plain", "Redmi K40 Pro", "Xperia"};
        for (std::size_t k = 0; k < names.size(); ++k) {
            auto name = h.find(names[k]);
            ASSERT_TRUE(name) << names[k];
            EXPECT_NEAR(name->min.x, buttons[k].min.x + 44 + ImGui::GetStyle().ItemSpacing.x, 1.0f) << names[k];
            EXPECT_LT(name->min.y, buttons[k].min.y) << names[k];
            EXPECT_GT(name->min.y, buttons[k].min.y - plain_pitch) << names[k];
        }
        // Every text of a card on one line and inside the card's inner
        // width; a chip's pill reaches 9 points beyond its text.
        const std::string long_soc = "Snapdragon 8 Gen 3 for Galaxy " + std::string(30, 'X');
        struct Want {
            std::size_t card;
            std::string text;
            float pad;
        } wants[] = {
            {0, "Tab zz0 breaks", 0},
            {0, "SM8550 " + std::string(40, 'W'), 9},
            {0, "Thử  nghiệm", 9},
            {0, "v1.2.3-" + std::string(60, '9'), 0},
            {0, "Mã máy: zz0", 0},
            {1, " Sony ", 0},
            {1, long_soc + " ", 9},
            {3, long_soc, 9},
            {2, "Bản thử công khai, chưa ổn định, đang sửa nhiều lỗiBản thử công khai, chưa ổn định, đang sửa nhiều lỗi", 9},
            {5, "Sẵn sàng", 9},
        };
        for (const Want& w : wants) {
            auto item = h.find(w.text);
            ASSERT_TRUE(item) << w.text;
            EXPECT_GE(item->min.x, buttons[w.card].min.x - 0.5f) << w.text;
            EXPECT_LE(item->max.x + w.pad, buttons[w.card].max.x + 0.5f) << w.text;
            EXPECT_LE(item->max.y - item->min.y, name_height + 0.5f) << w.text;
        }
        // Both long chips of a card get a share: neither is pushed out.
        auto soc = h.find(long_soc + " ");
        auto status = h.find("Bản thử công khai, chưa ổn định, đang sửa nhiều lỗi");
        ASSERT_TRUE(soc && status);
        EXPECT_GT(status->min.x, soc->max.x);
        EXPECT_GT(status->max.x - status->min.x, 20.0f);
        EXPECT_LE(status->max.x + 9, buttons[1].max.x + 0.5f);
        for (const DrawnItem& d : h.drawn())
            for (unsigned char c : d.text) EXPECT_FALSE(c < 0x20 || c == 0x7F) << d.text;
        EXPECT_TRUE(h.texts_containing("\xc2\x85").empty());
    }
}
