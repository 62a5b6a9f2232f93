// The window's shell without a window: palette, pictures, local builds and
// the first frames of the whole window in the headless harness.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "frame_harness.h"
#include "gui/pages/local_builds.h"
#include "gui/pages/top_bar.h"
#include "gui/pages/window.h"
#include "gui/toolkit/fonts.h"
#include "gui/toolkit/palette.h"
#include "gui/toolkit/shadows.h"
#include "platform/fs.h"
#include "gui/toolkit/settle_check.h"
#include "gui/toolkit/widgets.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using namespace velmo;
using namespace velmo::gui;

namespace {

// Writes content to p, creating any missing parent folders, then sets both access and modification
// time to mtime in whole seconds, so each test chooses which file is newer instead of relying on
// when it ran.
void touch(const fs::path& p, std::time_t mtime, const std::string& content = "x") {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << content;
    struct timespec ts[2] = {{mtime, 0}, {mtime, 0}};
    utimensat(AT_FDCWD, p.c_str(), ts, 0);
}

// A device with one boot image name and two systems; os_names holds the titles that local-build
// folders are expected to show, such as "27" as "iPadOS 27".
Device tablet() {
    Device d;
    d.id = "tab";
    d.name = "Tab";
    d.boot_image = "boot.img";
    d.os = {"27", "macos-27"};
    d.os_names = {{"27", "iPadOS 27"}, {"macos-27", "macOS 27"}};
    return d;
}

}  // namespace

// The expected values scale alpha along with the colour channels, so tint gives premultiplied
// colour. White at factor 2 stays at 255, so channels saturate instead of wrapping.
TEST(Palette, TintAndToolkitColours) {
    struct Case {
        Rgba colour;
        float factor;
        Rgba want;
    } cases[] = {
        {ACCENT, 0.14f, {17, 11, 36, 36}},   {SUCCESS, 0.14f, {7, 28, 12, 36}}, {WARNING, 0.14f, {36, 21, 0, 36}},
        {ACCENT, 0.10f, {12, 8, 26, 26}},    {ACCENT, 0.12f, {15, 9, 31, 31}},  {DANGER, 0.10f, {26, 6, 5, 26}},
        {WHITE, 2.0f, {255, 255, 255, 255}},
    };
    // The factor is printed on failure because several cases share a colour.
    for (const Case& c : cases) EXPECT_EQ(tint(c.colour, c.factor), c.want) << c.factor;
    // The renderer blends straight alpha: a tinted fill keeps its hue.
    EXPECT_EQ(straight(Rgba{17, 11, 36, 36}), (Rgba{120, 78, 255, 36}));
    // Undoing the tint above gives 17*255/36 ≈ 120, 11*255/36 ≈ 78 and 36*255/36 = 255 at alpha
    // 36. A zero alpha has no hue to recover, so the result stays all zero.
    EXPECT_EQ(straight(Rgba{0, 0, 0, 0}), (Rgba{0, 0, 0, 0}));
    // An opaque colour is already in straight form and comes back unchanged.
    EXPECT_EQ(straight(ACCENT), ACCENT);
    // to_toolkit packs the same four channels into Dear ImGui's 32-bit colour, leaving alpha as it
    // is.
    EXPECT_EQ(to_toolkit(Rgba{0, 0, 0, 14}), IM_COL32(0, 0, 0, 14));
}

// Covers each kind of address picture_source_of hands out (carried bytes, web addresses and local
// files) and the inputs it refuses.
TEST(PictureSource, AddressesByKind) {
    test_support::TempDir dir;
    fs::path file = fs::path(dir.dir()) / "photo.jpg";
    touch(file, 1000);
    // The symlink checks that a link is addressed by its own path, not its target's.
    fs::create_symlink(file, fs::path(dir.dir()) / "link.jpg");
    fs::create_directories(fs::path(dir.dir()) / "folder");

    auto sheng = picture_source_of("sheng.jpg");
    ASSERT_TRUE(sheng);
    EXPECT_EQ(sheng->address, "bytes://sheng.jpg");
    EXPECT_FALSE(sheng->bytes.empty());
    // A carried picture is matched exactly; other letter case is a path.
    EXPECT_FALSE(picture_source_of("Sheng.jpg"));
    // A partial scheme like "htt" is refused, yet the bare word "http" passes through unchanged as
    // its own address.
    EXPECT_FALSE(picture_source_of("htt"));
    EXPECT_EQ(picture_source_of("http")->address, "http");
    EXPECT_EQ(picture_source_of("https://example.org/a.png")->address, "https://example.org/a.png");
    // An empty name yields no source.
    EXPECT_FALSE(picture_source_of(""));
    EXPECT_EQ(picture_source_of(file.string())->address, "file://" + file.string());
    EXPECT_EQ(picture_source_of((fs::path(dir.dir()) / "link.jpg").string())->address, "file://" + (fs::path(dir.dir()) / "link.jpg").string());
    // A folder and a missing file both yield no source.
    EXPECT_FALSE(picture_source_of((fs::path(dir.dir()) / "folder").string()));
    EXPECT_FALSE(picture_source_of((fs::path(dir.dir()) / "missing.jpg").string()));
}

// The outline is fitted into a 44 x 60 box at (10, 20) and centred on it at (10 + 44/2, 20 + 60/2)
// = (32, 50).
TEST(PictureBox, PhoneOutlineSizes) {
    OutlineRects r = phone_outline(ImVec2(10, 20), 44, 60);
    EXPECT_NEAR(r.outer_max.x - r.outer_min.x, 38.72f, 1e-3);
    EXPECT_NEAR(r.outer_max.y - r.outer_min.y, 55.2f, 1e-3);
    // The inner rectangle is 6 narrower and 6 shorter than the outer one, leaving a rim of 3 on
    // each side.
    EXPECT_NEAR(r.inner_max.x - r.inner_min.x, 32.72f, 1e-3);
    EXPECT_NEAR(r.inner_max.y - r.inner_min.y, 49.2f, 1e-3);
    EXPECT_NEAR((r.outer_min.x + r.outer_max.x) / 2, 32.0f, 1e-3);
    EXPECT_NEAR((r.outer_min.y + r.outer_max.y) / 2, 50.0f, 1e-3);
}

TEST(Pictures, DecodeRefusesBrokenAndHugeImages) {
    const unsigned char junk[] = {1, 2, 3, 4, 5};
    // Five bytes with no recognised header decode to no image.
    EXPECT_FALSE(decode_picture(junk).image);
    // A PNG header that claims 5000 x 10 pixels is refused before decoding.
    const unsigned char huge[] = {0x89, 'P',  'N',  'G',  '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                  0,    0,    0x13, 0x88, 0,    0,    0,    10,   8, 6, 0, 0,  0,   0,   0,   0, 0};
    DecodeResult r = decode_picture(huge);
    EXPECT_FALSE(r.image);
    // The refusal carries this exact error text.
    EXPECT_EQ(r.error, "image too large");
    // carried_picture gives the bundled logo's bytes. Decoding them shows that a real image still
    // passes the size check, at 512 x 512.
    auto logo = carried_picture("logo.png");
    ASSERT_TRUE(logo);
    DecodeResult ok = decode_picture(logo->bytes);
    ASSERT_TRUE(ok.image);
    EXPECT_EQ(ok.image->width, 512);
    EXPECT_EQ(ok.image->height, 512);
    // The byte count pins the bundled file, so any other logo needs this number changed.
    EXPECT_EQ(logo->bytes.size(), 356238u);
}

TEST(LocalBuilds, ScanOrderTitlesAndDuplicates) {
    test_support::TempDir dir;
    // Builds are looked for in two places under the device folder: dir/tab/images/<name>/boot.img
    // and the output tree dir/tab/Tarvik/out/tab.
    fs::path dev = fs::path(dir.dir()) / "tab";
    fs::path images = dev / "images";
    fs::path out = dev / "Tarvik" / "out" / "tab";
    harness::FrameHarness h;
    auto app = h.make_app({tablet()}, dir.dir());
    // Before any scan the app lists no local builds.
    EXPECT_TRUE(app->local_builds.empty());

    // Times are chosen so the expected order can be read off them: within images the kept folders
    // run newest first (3000, 1500, 1400, 1300).
    touch(images / "ipados-27.1" / "boot.img", 2000);
    touch(images / "ipados-27.2" / "boot.img", 3000);  // newer, same system
    touch(images / "macos-27.5" / "boot.img", 1500);
    touch(images / "27.9" / "boot.img", 1400);  // "27." alone names no system
    touch(images / "custom" / "boot.img", 1300);
    // The output tree: the build's folder is two levels above the image's.
    touch(out / "build7" / "a" / "b" / "boot.img", 5000);
    touch(out / "ipados-27.0" / "x" / "y" / "boot.img", 9000);  // hidden by the download
    // Expected results: of the two same-title folders only ipados-27.2 is kept. The output tree's
    // ipados-27.0 is dropped even at time 9000, because an images folder already has that title.
    // Output-tree builds come after the images folders, and folders that name no system keep their
    // folder name as title.
    scan_local_builds(*app);
    std::vector<LocalBuild> want = {
        {"iPadOS 27", (images / "ipados-27.2").string()}, {"macOS 27", (images / "macos-27.5").string()},
        {"27.9", (images / "27.9").string()},             {"custom", (images / "custom").string()},
        {"build7", (out / "build7").string()},
    };
    // Each LocalBuild compares as a title and folder pair.
    EXPECT_EQ(app->local_builds, want);
}

TEST(FirstFrames, StartStateTabsAndSearch) {
    test_support::TempDir dir;
    harness::FrameHarness h;
    auto app = h.make_app({}, dir.dir());
    // With no devices and three frames drawn, the app is on the install page with multiboot chosen
    // and an empty search and brand filter.
    h.frames(*app, 3);
    EXPECT_EQ(app->page, Page::Install);
    EXPECT_TRUE(app->multiboot);
    EXPECT_FALSE(app->singleboot);
    EXPECT_TRUE(app->search.empty());
    EXPECT_TRUE(app->brand_filter.empty());
    EXPECT_TRUE(h.shows("Velmo Tool"));
    EXPECT_TRUE(h.shows("Phiên bản 0.1.0"));
    EXPECT_TRUE(h.shows("Mã nguồn XNU:"));
    EXPECT_TRUE(h.shows("Nhà phát triển công cụ:"));
    EXPECT_FALSE(h.shows("Tìm máy, mã máy, SoC…"));  // the search box is the devices page's

    // click_text finds a drawn label and clicks it. This tab switches the page to Devices, where
    // the search box is drawn.
    ASSERT_TRUE(h.click_text(*app, "Thiết bị hỗ trợ"));
    EXPECT_EQ(app->page, Page::Devices);
    ASSERT_TRUE(h.click_text(*app, "Tìm máy, mã máy, SoC…"));
    // The typed text includes a non-ASCII letter, to check that UTF-8 input reaches app->search
    // intact.
    h.type_text(*app, "SM8550 Đ");
    // One frame after typing lets the field take the queued characters.
    h.frame(*app);
    EXPECT_EQ(app->search, "SM8550 Đ");
    ASSERT_TRUE(h.click_text(*app, "Cài đặt XNU"));
    EXPECT_EQ(app->page, Page::Install);
    EXPECT_EQ(app->search, "SM8550 Đ");  // kept while the box is hidden
}

// The title column and the about row keep the theme's item spacing between
// their items; the search box sits at the bar's right end, 8 from the tabs.
TEST(FirstFrames, TheBarsAndTheAboutLinesSpacing) {
    test_support::TempDir dir;
    harness::FrameHarness h;
    auto app = h.make_app({}, dir.dir());
    h.frames(*app, 2);
    // Looks up a drawn label. A missing one fails the test without crashing, and an empty
    // DrawnItem is returned instead.
    auto item = [&](const std::string& text) {
        auto d = h.find(text);
        EXPECT_TRUE(d) << text;
        return d.value_or(DrawnItem{});
    };
    DrawnItem title = item("Velmo Tool"), version = item("Phiên bản 0.1.0");
    // The version line starts 8 below the title, at the same left edge.
    EXPECT_FLOAT_EQ(version.min.y - title.max.y, 8.0f);
    EXPECT_FLOAT_EQ(version.min.x, title.min.x);
    DrawnItem source = item("Mã nguồn XNU:"), link = item(kSourceLinkLabel);
    // Each about label sits 10 before its value on the same row.
    EXPECT_FLOAT_EQ(link.min.x - source.max.x, 10.0f);
    DrawnItem credit = item("Nhà phát triển công cụ:"), name = item(kDeveloperName);
    EXPECT_FLOAT_EQ(name.min.x - credit.max.x, 10.0f);
    // The developer's name ends 34 in from the right edge of the 1280-wide window.
    EXPECT_FLOAT_EQ(name.max.x, 1280.0f - 34.0f);
    // All four about-row items share one top edge.
    for (const DrawnItem& d : {source, link, credit, name}) EXPECT_FLOAT_EQ(d.min.y, source.min.y) << d.text;

    ASSERT_TRUE(h.click_text(*app, "Thiết bị hỗ trợ"));
    DrawnItem search = item("Tìm máy, mã máy, SoC…"), tabs = item("Cài đặt XNU");
    // The search box ends 16 + 18 = 34 in from the window's right edge.
    EXPECT_FLOAT_EQ(search.max.x, 1280.0f - 16.0f - 18.0f);
    // The tab strip is taken to start 4 left of its first tab's text and to span 308. The search
    // box starts 8 past its end: min.x = tabs.min.x - 4 + 308 + 8.
    EXPECT_FLOAT_EQ(search.min.x - 8.0f - (tabs.min.x - 4.0f + 308.0f), 0.0f);
}

// Selected text in a field lies on the accent, opaque.
TEST(FirstFrames, TheSelectionFillIsTheAccent) {
    test_support::TempDir dir;
    harness::FrameHarness h;
    auto app = h.make_app({}, dir.dir());
    h.frames(*app, 2);
    ASSERT_TRUE(h.click_text(*app, "Thiết bị hỗ trợ"));
    ASSERT_TRUE(h.click_text(*app, "Tìm máy, mã máy, SoC…"));
    h.type_text(*app, "Xiaomi");
    // Ctrl+A selects all the typed text, so the selection covers the field's contents.
    h.press_key(*app, ImGuiKey_A, /*ctrl=*/true);
    auto field = h.find("Tìm máy, mã máy, SoC…");
    ASSERT_TRUE(field);
    // Vertices must match this packed colour exactly, so a translucent or blended selection would
    // not count.
    const ImU32 accent = to_toolkit(ACCENT);
    int filled = 0;
    // Reads the last frame's draw data from Dear ImGui and counts the vertices of the accent
    // colour inside the field's rectangle.
    const ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; l < data->CmdListsCount; ++l)
        for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer)
            if (v.col == accent && v.pos.x >= field->min.x && v.pos.x <= field->max.x && v.pos.y >= field->min.y &&
                v.pos.y <= field->max.y)
                ++filled;
    // Four vertices make one filled quad, the least a selection rectangle needs.
    EXPECT_GE(filled, 4) << "no opaque accent fill under the selected text";
}

TEST(FirstFrames, CatalogCacheIsReadBeforeAnyNetwork) {
    test_support::TempDir dir;
    // The cache is written before the app is made, so the catalog is filled inside make_app before
    // any frame runs.
    std::ofstream(fs::path(dir.dir()) / "catalog-cache.json") << R"({"zz": {"name": "Cached", "soc": "X1"}})";
    harness::FrameHarness h;
    auto app = h.make_app({}, dir.dir());
    Catalog c = copy_of(app->catalog);
    ASSERT_EQ(c.count("zz"), 1u);
    EXPECT_EQ(c["zz"].name, "Cached");

    test_support::TempDir broken;
    // An unparsable cache leaves the catalog empty, and the check below shows the file is left
    // byte for byte as it was.
    std::ofstream(fs::path(broken.dir()) / "catalog-cache.json") << "{not json";
    auto app2 = h.make_app({}, broken.dir());
    EXPECT_TRUE(copy_of(app2->catalog).empty());
    std::ifstream in(fs::path(broken.dir()) / "catalog-cache.json");
    // Reads the whole file into a string through stream iterators.
    std::string kept((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(kept, "{not json");
}

TEST(RunGui, LogoThatDoesNotDecodeOpensNoWindow) {
    // The device source returns an empty list, since only the logo matters here.
    auto none = [] { return Result<std::vector<Device>>(std::vector<Device>{}); };
    // Logo bytes that are not a picture make run_gui return an error instead of opening a window.
    auto r = run_gui(none, "/nonexistent", GuiOptions{std::string_view("not a png"), std::nullopt, {}});
    ASSERT_FALSE(r.ok());
    // rfind at position 0 checks that the error begins with the prefix.
    EXPECT_EQ(r.error().rfind("Logo hỏng: ", 0), 0u) << r.error();
}

TEST(Fonts, EveryFaceHasTheVietnameseLettersAndTheMarks) {
    harness::FrameHarness h;
    // Letters with stacked marks, đ and Đ, ơ and ư, the symbols the pages draw, and U+FFFD.
    const char32_t needed[] = {U'ạ', U'ằ', U'ẫ', U'đ', U'Đ', U'ơ', U'ư', U'ự', U'ỹ', U'…', U'•', U'›',
                               U'·', U'✓', U'✗', U'→', U'●', 0xFFFD};
    struct FaceSize {
        Face face;
        float size;
    } faces[] = {{Face::Regular, kBody}, {Face::Regular, kSmall}, {Face::Semibold, 17}, {Face::Semibold, 22},
                 {Face::Mono, kMonospace}};
    // Each listed face and size is looked up in the harness's font set and must exist.
    for (const FaceSize& f : faces) {
        ImFont* font = h.kit().fonts.get(f.face, f.size);
        ASSERT_NE(font, nullptr);
        // FindGlyphNoFallback returns null for an absent glyph instead of the fallback glyph, so a
        // missing letter is caught here rather than drawn as a box.
        for (char32_t c : needed)
            EXPECT_NE(font->FindGlyphNoFallback(static_cast<ImWchar>(c)), nullptr)
                << "U+" << std::hex << static_cast<unsigned>(c) << " missing in face " << static_cast<int>(f.face);
    }
}

namespace {

// Whether two atlases hold the same texture, fonts, glyphs and shadow
// corners, to the bit.
void expect_same_atlas(const ImFontAtlas& a, const FontSet& fa, const ImFontAtlas& b, const FontSet& fb) {
    // Sizes are checked first because the memcmp below uses a's size for both textures.
    ASSERT_EQ(a.TexWidth, b.TexWidth);
    ASSERT_EQ(a.TexHeight, b.TexHeight);
    ASSERT_TRUE(a.TexPixelsAlpha8 && b.TexPixelsAlpha8);
    // Alpha8 holds one byte per pixel, so width * height bytes cover the whole texture.
    EXPECT_EQ(std::memcmp(a.TexPixelsAlpha8, b.TexPixelsAlpha8, static_cast<std::size_t>(a.TexWidth) * a.TexHeight), 0);
    EXPECT_EQ(a.TexUvWhitePixel.x, b.TexUvWhitePixel.x);
    EXPECT_EQ(a.TexUvWhitePixel.y, b.TexUvWhitePixel.y);
    EXPECT_TRUE(b.IsBuilt());
    ASSERT_EQ(a.Fonts.Size, b.Fonts.Size);
    for (int f = 0; f < a.Fonts.Size; ++f) {
        const ImFont& x = *a.Fonts[f];
        const ImFont& y = *b.Fonts[f];
        EXPECT_EQ(x.FontSize, y.FontSize);
        EXPECT_EQ(x.Ascent, y.Ascent);
        EXPECT_EQ(x.Descent, y.Descent);
        EXPECT_EQ(x.FallbackChar, y.FallbackChar);
        EXPECT_EQ(x.EllipsisChar, y.EllipsisChar);
        EXPECT_EQ(x.FallbackAdvanceX, y.FallbackAdvanceX);
        ASSERT_EQ(x.Glyphs.Size, y.Glyphs.Size) << "font " << f;
        // Glyph records are compared as raw bytes, covering positions, advances and UVs at once.
        EXPECT_EQ(std::memcmp(x.Glyphs.Data, y.Glyphs.Data, sizeof(ImFontGlyph) * x.Glyphs.Size), 0) << "font " << f;
        ASSERT_EQ(x.IndexAdvanceX.Size, y.IndexAdvanceX.Size);
        EXPECT_EQ(std::memcmp(x.IndexAdvanceX.Data, y.IndexAdvanceX.Data, sizeof(float) * x.IndexAdvanceX.Size), 0);
    }
    // For each baked shadow look, the piece must exist in both sets or in neither, and then its
    // size, inset, alpha and UV corners must agree.
    for (const ShadowLook& look : baked_shadow_looks()) {
        const ShadowPiece* p = fa.shadow_piece(look.shadow, look.radius);
        const ShadowPiece* q = fb.shadow_piece(look.shadow, look.radius);
        ASSERT_EQ(p == nullptr, q == nullptr);
        if (!p) continue;
        EXPECT_EQ(p->side, q->side);
        EXPECT_EQ(p->inset, q->inset);
        EXPECT_EQ(p->alpha, q->alpha);
        EXPECT_EQ(p->uv_min.x, q->uv_min.x);
        EXPECT_EQ(p->uv_max.y, q->uv_max.y);
    }
}

}  // namespace

TEST(Fonts, ABakeKeptInItsFileIsReadBackAsItWasBaked) {
    test_support::TempDir dir;
    const std::string file = dir.path("font-atlas.cache");
    FontSet baked;
    // keep_baked_in names the cache file before build_atlas. This first build finds no file and
    // bakes.
    baked.keep_baked_in(file);
    ImFontAtlas first;
    baked.build_atlas(&first, 1.0f);
    // take_unsaved hands over the bytes to write only once, and a second call gives nothing.
    std::string kept = baked.take_unsaved();
    ASSERT_FALSE(kept.empty());
    EXPECT_TRUE(baked.take_unsaved().empty()) << "handed over once";
    // Writing the file is left to the caller, here through replace_file.
    ASSERT_TRUE(replace_file(file, kept).ok());

    // Read back: nothing new to keep, and the very same atlas.
    FontSet read;
    read.keep_baked_in(file);
    ImFontAtlas second;
    read.build_atlas(&second, 1.0f);
    // A set that read its atlas from the file has nothing unsaved.
    EXPECT_TRUE(read.take_unsaved().empty());
    expect_same_atlas(first, baked, second, read);

    // Another scale, a damaged or a cut file: baked afresh, the same as a
    // bake without a file.
    struct Case {
        const char* what;
        std::string bytes;
        float scale;
    } cases[] = {
        {"another scale", kept, 2.0f},
        {"a byte changed", kept.substr(0, kept.size() - 7) + "x" + kept.substr(kept.size() - 6), 1.0f},
        {"cut short", kept.substr(0, kept.size() / 2), 1.0f},
        {"empty", "", 1.0f},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(replace_file(file, c.bytes).ok());
        FontSet plain;
        ImFontAtlas fresh;
        plain.build_atlas(&fresh, c.scale);
        FontSet again;
        again.keep_baked_in(file);
        ImFontAtlas rebaked;
        again.build_atlas(&rebaked, c.scale);
        // Each rejected file is baked again and offered for saving, and the result must match a
        // set with no file at the same scale.
        EXPECT_FALSE(again.take_unsaved().empty()) << c.what;
        expect_same_atlas(fresh, plain, rebaked, again);
    }
}

TEST(AboutLine, TheLinkOpensItsAddress) {
    test_support::TempDir dir;
    harness::FrameHarness h;
    std::vector<std::string> opened;
    // open_link is swapped for a recorder, so clicking the link opens nothing outside the test.
    h.kit().open_link = [&](const std::string& url) { opened.push_back(url); };
    auto app = h.make_app({}, dir.dir());
    h.frames(*app, 2);
    ASSERT_TRUE(h.click_text(*app, "velmo-xnu"));
    // Exactly one address is handed over, once per click.
    EXPECT_EQ(opened, std::vector<std::string>{"https://example.org/velmo/xnu"});
}

TEST(SettleCheck, TheLoopStopsOnlyOnAFrameLikeTheOneBefore) {
    // A label whose place the test moves from frame to frame.
    harness::FrameHarness h;
    test_support::TempDir dir;
    auto app = h.make_app({}, dir.dir());
    float x = 10;
    // h.view replaces the app's view, so each frame draws only this label at x.
    h.view = [&](ToolApp&) {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::Begin("probe", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::SetCursorPosX(x);
        ImGui::TextUnformatted("Nhật ký");
        ImGui::End();
    };
    // Runs one frame and returns its draw data for the check to compare.
    auto drawn = [&] {
        h.frame(*app);
        return ImGui::GetDrawData();
    };

    // Settling frames go on untouched; the last one is like the one before.
    SettleCheck check;
    // after_frame takes the frames still asked for, whether an animation runs and the draw data,
    // and returns how many more frames to run. While frames are still asked for, it returns the
    // request as it is.
    EXPECT_EQ(check.after_frame(2, false, drawn()), 2);
    EXPECT_EQ(check.after_frame(1, false, drawn()), 1);
    // At a request of 0 this frame is compared with the one before. The label did not move, so the
    // loop may stop.
    EXPECT_EQ(check.after_frame(0, false, drawn()), 0);

    // The last settling frame moved something by a point: one frame more,
    // and idle once two agree.
    EXPECT_EQ(check.after_frame(1, false, drawn()), 1);
    x = 11;
    // x moves from 10 to 11 on the last settling frame, which then differs from the one before, so
    // one more frame is asked. The next frame matches and gives 0.
    EXPECT_EQ(check.after_frame(0, false, drawn()), 1);
    EXPECT_EQ(check.after_frame(0, false, drawn()), 0);

    // While an animation asks for later frames, nothing is compared.
    x = 12;
    // With the animation flag set, the request is returned unchanged, even 0 after the label
    // moved.
    EXPECT_EQ(check.after_frame(0, true, drawn()), 0);
    EXPECT_EQ(check.after_frame(3, true, drawn()), 3);

    // A picture that never settles costs a few frames, not a busy loop.
    EXPECT_EQ(check.after_frame(1, false, drawn()), 1);
    int extra = 0;
    // The label moves by 1 every frame, so no two frames match. The check gives up on the ninth
    // call in the loop, leaving extra at 8.
    for (; extra < 50; ++extra) {
        x += 1;
        if (check.after_frame(0, false, drawn()) == 0) break;
    }
    EXPECT_EQ(extra, 8);
}
