// The devices page's content without drawing: cards from the three
// sources, the server catalogue's touch-ups, brands, chips and filters.
#include <gtest/gtest.h>

#include "gui/pages/device_cards.h"
#include "gui/pages/devices_page.h"
#include "gui/jobs/workers.h"
#include "gui/pages/app_jobs.h"

using namespace velmo;
using namespace velmo::gui;

namespace {

Device tablet() {
    Device d;
    d.id = "sheng";
    d.name = "Xiaomi Pad 6S Pro 12.4";
    d.soc = "SM8550";
    d.image = "sheng.jpg";
    d.os = {"27", "macos-27", "beta"};
    d.os_names = {{"27", "iPadOS 27"}, {"macos-27", "macOS 27"}};
    d.features = {"Màn hình"};
    d.issues = {"Loa"};
    d.versions = {Version{"0.3", "2026-01-02", {"Sửa loa"}}};
    return d;
}

Device plain(std::string id, std::string name) {
    Device d;
    d.id = std::move(id);
    d.name = std::move(name);
    return d;
}

std::vector<std::string> names(const std::vector<DeviceCard>& cards) {
    std::vector<std::string> out;
    for (const DeviceCard& c : cards) out.push_back(c.name);
    return out;
}

DeviceCard card_named(std::string name, std::string id = "x", std::string soc = "") {
    DeviceCard c;
    c.name = std::move(name);
    c.id = std::move(id);
    c.soc = std::move(soc);
    return c;
}

std::vector<std::string> shown_names(const std::vector<DeviceCard>& cards, const std::string& filter,
                                     const std::string& search) {
    std::vector<std::string> out;
    for (std::size_t i : page_model(cards, filter, search).shown) out.push_back(cards[i].name);
    return out;
}

}  // namespace

TEST(DeviceCards, OneCardPerSourceInOrder) {
    std::vector<Device> devices = {tablet(), plain("tab2", "Tab Two")};
    devices[1].status = "Thử nghiệm";
    std::vector<Community> community = {{"alioth", "Redmi K40 (alioth)", "SM8250", 6}, {"a04br3", "Galaxy A04", "", 1}};
    Catalog catalog = {{"zz1", CatalogEntry{"", "X1", "/img/zz1.png", false, "Sắp có", {"Android"}, {"Wi-Fi"}}}};
    auto cards = build_cards({devices, community, catalog, std::string("http://127.0.0.1:9"), ""});
    ASSERT_EQ(cards.size(), 5u);

    const DeviceCard& own = cards[0];
    ASSERT_TRUE(own.picture);
    EXPECT_EQ(own.picture->address, "bytes://sheng.jpg");
    EXPECT_FALSE(own.picture->bytes.empty());
    EXPECT_EQ(own.status, "Đang phát triển");
    EXPECT_EQ(own.status_colour, WARNING);
    EXPECT_EQ(own.code_line, "Mã máy: sheng");
    EXPECT_EQ(own.systems, (std::vector<std::string>{"iPadOS 27", "macOS 27", "beta"}));
    EXPECT_EQ(own.features, devices[0].features);
    EXPECT_EQ(own.issues, devices[0].issues);
    EXPECT_EQ(own.versions, devices[0].versions);
    EXPECT_EQ(cards[1].status, "Thử nghiệm");
    EXPECT_FALSE(cards[1].picture);

    const DeviceCard& ported = cards[2];
    ASSERT_TRUE(ported.picture);
    EXPECT_EQ(ported.picture->address, "bytes://alioth.jpg");
    EXPECT_EQ(ported.code_line, "Mã máy: alioth · 6 bản port");
    EXPECT_EQ(ported.status, "Đang phát triển");
    EXPECT_EQ(ported.soc, "SM8250");
    EXPECT_TRUE(ported.systems.empty() && ported.features.empty() && ported.versions.empty());
    EXPECT_FALSE(cards[3].picture);  // no carried photo for this one

    const DeviceCard& server = cards[4];
    EXPECT_EQ(server.id, "zz1");
    EXPECT_EQ(server.name, "zz1");  // a nameless entry shows its key
    EXPECT_EQ(server.status, "Sắp có");
    EXPECT_EQ(server.status_colour, WARNING);
    EXPECT_EQ(server.code_line, "Mã máy: zz1");
    EXPECT_EQ(server.systems, (std::vector<std::string>{"Android"}));
    EXPECT_EQ(server.features, (std::vector<std::string>{"Wi-Fi"}));
    ASSERT_TRUE(server.picture);
    EXPECT_EQ(server.picture->address, "http://127.0.0.1:9/img/zz1.png");
}

TEST(DeviceCards, ServerCatalogueTouchesUpKnownCards) {
    std::vector<Device> devices = {tablet(), plain("bare", "Bare"), plain("half", "Half")};
    devices[2].features = {"USB"};
    std::vector<Community> community = {{"nabu", "Xiaomi Pad 5 (nabu)", "SM8150", 9}};
    CatalogEntry custom_blank{"", "", "/p/sheng.png", true, "Sắp có", {"Linux"}, {"GPU"}};
    CatalogEntry plain_fill{"Ignored", "Ignored", "/p/bare.png", false, "", {"Linux"}, {"GPU"}};
    // A path with a space is still one address.
    CatalogEntry custom_full{"Pad 5", "SM8150-AB", "/p/nabu pad.png", true, "", {"Android"}, {"Wi-Fi"}};
    Catalog catalog = {{"sheng", custom_blank}, {"bare", plain_fill}, {"half", plain_fill}, {"nabu", custom_full}};

    for (auto root : {std::optional<std::string>("http://h"), std::optional<std::string>()}) {
        SCOPED_TRACE(root ? "with a server root" : "without one");
        auto cards = build_cards({devices, community, catalog, root, ""});
        ASSERT_EQ(cards.size(), 4u);  // every key names a card: no server-only ones
        // custom with an empty name and soc keeps the card's; its lists stay
        // as the card already has some.
        EXPECT_EQ(cards[0].name, "Xiaomi Pad 6S Pro 12.4");
        EXPECT_EQ(cards[0].soc, "SM8550");
        EXPECT_EQ(cards[0].systems[0], "iPadOS 27");
        EXPECT_EQ(cards[0].picture->address, root ? "http://h/p/sheng.png" : "bytes://sheng.jpg");
        // not custom: only the empty lists are filled, nothing else changes.
        EXPECT_EQ(cards[1].name, "Bare");
        EXPECT_EQ(cards[1].systems, (std::vector<std::string>{"Linux"}));
        EXPECT_EQ(cards[1].features, (std::vector<std::string>{"GPU"}));
        EXPECT_FALSE(cards[1].picture);
        EXPECT_EQ(cards[2].features, (std::vector<std::string>{"USB"}));  // one list set: neither is filled
        EXPECT_TRUE(cards[2].systems.empty());
        // a community card named by a custom entry takes all of it.
        EXPECT_EQ(cards[3].name, "Pad 5");
        EXPECT_EQ(cards[3].soc, "SM8150-AB");
        EXPECT_EQ(cards[3].systems, (std::vector<std::string>{"Android"}));
        EXPECT_EQ(cards[3].picture->address, root ? "http://h/p/nabu%20pad.png" : "bytes://nabu.jpg");
        EXPECT_EQ(cards[3].status, "Đang phát triển");
    }
}

TEST(DeviceCards, ServerOnlyCardsLastByNameWhateverTheMapOrder) {
    std::vector<Device> devices = {plain("own", "Zed")};
    // Bytewise: lower case after upper case, "Đ" after every ASCII letter.
    std::vector<std::string> want = {"Zed", "Alpha", "Beta", "Beta", "gamma", "Đèn"};
    // The same entries inserted in opposite orders give maps that iterate
    // differently; the cards come out the same.
    std::vector<std::pair<std::string, CatalogEntry>> entries = {
        {"b2", {"Beta", "", std::nullopt, false, "", {}, {}}}, {"b1", {"Beta", "S", std::nullopt, false, "", {}, {}}},
        {"gamma", {}},  {"d", {"Đèn", "", std::nullopt, false, "", {}, {}}},
        {"a", {"Alpha", "", std::string(""), false, "", {}, {}}},
    };
    Catalog forward(entries.begin(), entries.end());
    Catalog backward(entries.rbegin(), entries.rend());
    for (const Catalog* c : {&forward, &backward}) {
        auto cards = build_cards({devices, {}, *c, std::string("http://h"), ""});
        EXPECT_EQ(names(cards), want);
        EXPECT_EQ(cards[2].id, "b1");  // equal names: by key
        EXPECT_FALSE(cards[1].picture);  // an empty image path is no picture
    }
}

TEST(DeviceCards, ReadyCardAndServerInformation) {
    std::vector<Device> devices = {tablet(), plain("tab2", "Tab Two")};
    auto cards = build_cards({devices, {}, {}, std::nullopt, "sheng"});
    EXPECT_EQ(cards[0].status, "Sẵn sàng tải");
    EXPECT_EQ(cards[0].status_colour, SUCCESS);
    EXPECT_EQ(cards[1].status, "Đang phát triển");

    DeviceInfo info{"Bản thử", {"Cảm ứng"}, {}, {Version{"0.4", "", {}}}};
    for (DeviceCard& c : cards) merge_info(c, info);
    EXPECT_EQ(cards[0].status, "Sẵn sàng tải");
    EXPECT_EQ(cards[0].status_colour, SUCCESS);
    EXPECT_EQ(cards[0].issues, devices[0].issues);  // an empty list keeps the card's
    EXPECT_EQ(cards[1].status, "Bản thử");
    EXPECT_EQ(cards[1].status_colour, WARNING);
    EXPECT_EQ(cards[1].versions.front().version, "0.4");
    EXPECT_EQ(cards[1].features, (std::vector<std::string>{"Cảm ứng"}));
}

TEST(DeviceCards, ReadyOnlyForTheSelectedDevicesLoadedIndex) {
    Build b;
    IndexSlot loaded{index_state::Loaded{{b}}, "sheng"};
    EXPECT_TRUE(index_ready_for(loaded, "sheng"));
    EXPECT_FALSE(index_ready_for(loaded, "tab2"));  // an index of another device
    EXPECT_FALSE(index_ready_for(IndexSlot{index_state::Loaded{}, "sheng"}, "sheng"));  // no build
    EXPECT_FALSE(index_ready_for(IndexSlot{index_state::Loading{}, "sheng"}, "sheng"));
    EXPECT_FALSE(index_ready_for(IndexSlot{index_state::Failed{"x"}, "sheng"}, "sheng"));
}

TEST(DeviceCards, PictureRootFromTheServerAddress) {
    EXPECT_EQ(picture_root("http://127.0.0.1:8000/dl/"), "http://127.0.0.1:8000");
    EXPECT_EQ(picture_root(" https://example.org "), "https://example.org");
    EXPECT_FALSE(picture_root(""));
    EXPECT_FALSE(picture_root("ftp://example.org"));
}

TEST(BrandDisplayName, FirstWordRules) {
    struct Case {
        const char* name;
        const char* brand;
    } cases[] = {
        {"Redmi K40 (alioth)", "Xiaomi"},
        {"POCO F5", "Xiaomi"},
        {"Mi 11 Ultra", "Xiaomi"},
        {"Minecraft Phone", "Minecraft"},  // "mi" only as a whole word
        {"Xiaomi Pad 6S", "Xiaomi"},
        {"Galaxy Tab S9", "Samsung"},
        {"moto g", "Motorola"},
        {"BBK S5", "BBK/EEBBK"},
        {"lg velvet", "LG"},
        {"Zte Axon", "ZTE"},
        {"ayn odin", "AYN"},
        {"OPPO Find", "OPPO"},
        {"qemu(virt)", "QEMU"},
        {"OnePlus 9", "Oneplus"},
        {"Sony/Xperia 1", "Sony"},
        {"Lenovo(TB)", "Lenovo"},
        {" Redmi K40", ""},  // a leading space: the first word is empty
        {"", ""},
        {"\u00a0Realme\u00a0", "Realme"},  // no blank in it: the whole name, trimmed
        {"đèn Pin", "Đèn"},
        {"ÉLAN 2", "Élan"},
    };
    for (const Case& c : cases) EXPECT_EQ(brand_display_name(c.name), c.brand) << c.name;
}

TEST(BrandChips, CountsOrderAndOthers) {
    std::vector<DeviceCard> cards;
    for (int i = 0; i < 5; ++i) cards.push_back(card_named("Redmi " + std::to_string(i)));
    cards.push_back(card_named("Sony A"));
    cards.push_back(card_named("OnePlus 9"));
    cards.push_back(card_named("Asus Rog"));
    PageModel m = page_model(cards, "", "");
    ASSERT_EQ(m.chips.size(), 3u);
    EXPECT_EQ(m.chips[0].text(), "Tất cả 8");
    EXPECT_EQ(m.chips[0].brand, "");
    EXPECT_EQ(m.chips[1].text(), "Xiaomi 5");
    EXPECT_EQ(m.chips[1].brand, "Xiaomi");
    EXPECT_EQ(m.chips[2].text(), "Khác 3");
    EXPECT_EQ(m.chips[2].brand, "Khác");
    EXPECT_EQ(shown_names(cards, "Khác", ""), (std::vector<std::string>{"Sony A", "OnePlus 9", "Asus Rog"}));
    EXPECT_EQ(shown_names(cards, "Xiaomi", "").size(), 5u);

    // Equal counts by name, bytewise; no "Khác" without single brands; a
    // nameless brand has no chip of its own.
    std::vector<DeviceCard> pairs = {card_named("moto a"), card_named("Sony a"), card_named("moto b"),
                                     card_named("Sony b"), card_named(" x"),     card_named(" y")};
    PageModel p = page_model(pairs, "", "");
    std::vector<std::string> texts;
    for (const BrandChip& c : p.chips) texts.push_back(c.text());
    EXPECT_EQ(texts, (std::vector<std::string>{"Tất cả 6", "Motorola 2", "Sony 2"}));
}

TEST(BrandChips, FiltersByBrandAndText) {
    std::vector<DeviceCard> cards = {
        card_named("Xiaomi Pad 6S", "sheng", "SM8550"), card_named("Xiaomi Mi 10", "umi", "SM8250"),
        card_named("Galaxy S23", "dm1qXYZ", "sm8550"),   card_named("Điện thoại Đỏ", "do", ""),
        card_named("Oppo Find", "find", "Dimensity"),
    };
    struct Case {
        const char* filter;
        const char* search;
        std::vector<std::string> want;
    } cases[] = {
        {"", "SM8550", {"Xiaomi Pad 6S", "Galaxy S23"}},
        {"", "sm8550", {"Xiaomi Pad 6S", "Galaxy S23"}},
        {"", "  Sm8550\u3000", {"Xiaomi Pad 6S", "Galaxy S23"}},
        {"", "XYZ", {}},                      // the id is matched as written
        {"", "xyz", {}},
        {"", "dm1q", {"Galaxy S23"}},
        {"", "Đ", {"Điện thoại Đỏ"}},
        {"", "đỏ", {"Điện thoại Đỏ"}},
        {"", "ĐIỆN", {"Điện thoại Đỏ"}},
        {"", "dimensity", {"Oppo Find"}},
        {"Xiaomi", "sm8250", {"Xiaomi Mi 10"}},
        {"Khác", "", {"Galaxy S23", "Điện thoại Đỏ", "Oppo Find"}},
        {"Samsung", "", {}},                  // a brand with one card is only under "Khác"
        {"Motorola", "", {}},                 // a brand that is gone
        {"", "", {"Xiaomi Pad 6S", "Xiaomi Mi 10", "Galaxy S23", "Điện thoại Đỏ", "Oppo Find"}},
    };
    for (const Case& c : cases) EXPECT_EQ(shown_names(cards, c.filter, c.search), c.want) << c.filter << "|" << c.search;
}

// Texts from the catalogue and the server keep to their lines whatever
// they hold: control characters show as spaces, marks written apart as the
// letters they make. The id stays as it came: it is a key, not a text.
TEST(DeviceCards, OutsideTextsKeepToTheirLines) {
    Device d = plain("own\n1", "Redmi\nK40\r\nPro");
    d.soc = "SM\xc2\x85" "8250";                      // NEL, a C1 control
    d.status = "Thu\xcc\x9b\xcc\x89 nghie\xcc\xa3\xcc\x82m\t";  // "Thử nghiệm", decomposed
    d.os = {"27"};
    d.os_names = {{"27", "iPadOS\n27"}};
    d.features = {"Cảm ứng\x1b[1m\nvà bút"};
    d.versions = {Version{"0.3\n", "2026\x7f", {"Sửa\tloa\ndòng hai"}}};
    Community e{"nabu", "Xiaomi Pad 5\n(nabu)", "SM8150\x01", 9};
    Catalog catalog = {{"zz", CatalogEntry{"M\xc3\xa1y\nA\xcc\x89nh", "X\r", std::nullopt, false, "S\xe1\xba\xafp\xc2\x9f",
                                           {"Android\n14"}, {"Wi-Fi\x7f"}}}};
    auto cards = build_cards({{d}, {e}, catalog, std::nullopt, ""});
    ASSERT_EQ(cards.size(), 3u);
    EXPECT_EQ(cards[0].id, "own\n1");
    EXPECT_EQ(cards[0].name, "Redmi K40  Pro");
    EXPECT_EQ(cards[0].soc, "SM 8250");
    EXPECT_EQ(cards[0].status, "Thử nghiệm ");
    EXPECT_EQ(cards[0].code_line, "Mã máy: own 1");
    EXPECT_EQ(cards[0].systems, (std::vector<std::string>{"iPadOS 27"}));
    EXPECT_EQ(cards[0].features, (std::vector<std::string>{"Cảm ứng [1m\nvà bút"}));  // wraps anyway
    EXPECT_EQ(cards[0].versions[0].version, "0.3 ");
    EXPECT_EQ(cards[0].versions[0].date, "2026 ");
    EXPECT_EQ(cards[0].versions[0].changes, (std::vector<std::string>{"Sửa loa\ndòng hai"}));
    EXPECT_EQ(cards[1].name, "Xiaomi Pad 5 (nabu)");
    EXPECT_EQ(cards[1].soc, "SM8150 ");
    EXPECT_EQ(cards[2].name, "Máy Ảnh");
    EXPECT_EQ(cards[2].soc, "X ");
    EXPECT_EQ(cards[2].status, "Sắp ");  // U+009F
    EXPECT_EQ(cards[2].systems, (std::vector<std::string>{"Android 14"}));
    EXPECT_EQ(cards[2].features, (std::vector<std::string>{"Wi-Fi "}));
    EXPECT_EQ(brand_display_name(cards[0].name), "Xiaomi");

    // What the server tells later is tidied the same way.
    DeviceInfo info{"Bản\nthử", {"A\xc2\x85"}, {"Loa\x1b"}, {Version{"1.0\n", "", {}}}};
    merge_info(cards[0], info);
    EXPECT_EQ(cards[0].status, "Bản thử");
    EXPECT_EQ(cards[0].features, (std::vector<std::string>{"A "}));
    EXPECT_EQ(cards[0].issues, (std::vector<std::string>{"Loa "}));
    EXPECT_EQ(cards[0].versions[0].version, "1.0 ");
}

// Names and queries are compared composed and by code-point case, so a
// query typed or pasted either way finds a name written either way.
TEST(DeviceCards, SearchComposesNameAndQuery) {
    const std::string decomposed = "Ma\xcc\x81y A\xcc\x89nh \xc4\x90\xc6\xa1\xcc\x80i";  // "Máy Ảnh Đời"
    Catalog catalog = {{"cam", CatalogEntry{decomposed, "", std::nullopt, false, "", {}, {}}},
                       {"pad", CatalogEntry{"Máy tính bảng", "", std::nullopt, false, "", {}, {}}}};
    auto cards = build_cards({{plain("own", "Own")}, {}, catalog, std::nullopt, ""});
    struct Case {
        std::string search;
        std::vector<std::string> want;
    } cases[] = {
        {"ảnh", {"Máy Ảnh Đời"}},
        {"ẢNH", {"Máy Ảnh Đời"}},
        {"A\xcc\x89nh", {"Máy Ảnh Đời"}},       // decomposed query
        {"ma\xcc\x81y", {"Máy tính bảng", "Máy Ảnh Đời"}},  // ordered by the names as shown
        {"đời", {"Máy Ảnh Đời"}},
        {"ĐỜI", {"Máy Ảnh Đời"}},
        {"BA\xcc\x89NG", {"Máy tính bảng"}},
        {"anh", {}},                             // marks count: no folding of accents
        {"may", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(shown_names(cards, "", c.search), c.want) << c.search;
    EXPECT_EQ(search_query("  \xc4\x90\xc6\xa1\xcc\x80i\t"), "đời");
}
