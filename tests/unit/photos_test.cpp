/*
 * Tests the pictures of devices carried in the program. Every name in a space-separated table maps
 * to a JPEG of 160 by 212 pixels, a few names share one picture's bytes, and lookups point into
 * the same carried data that embedded_file returns. Only the exact file name matches. The last
 * test checks the table against photos.txt and against the picture files in the source tree.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include <stb/stb_image.h>

#include "assets/assets.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "records/photos.h"

using namespace velmo;

namespace {

// 149 device names separated by spaces; photo_names adds ".jpg" to each one to make the lookup
// name.
const char* kNames =
    "ace6 alioth alphaplus amethyst andromeda apollo asteroids aston babylon bluejay caihong camellia cas cepheus "
    "cheeseburger clover cmi cupid d1x d2xq dada dada2 dagu dali dandelion dipper diting dizi dodge dumpling elden "
    "elish enchilada enuma erhai fairlady fajita flashlm fuxi garnet gauguin giulia grus gta4l gtaxllte gts7xlwifi "
    "gts9u gts9uwifi guacamole guamp hawaii haydn hero2lte hotdog houji hummer instantnoodlep ishtar judyp kebab "
    "kenzo komodo lafa lavender lemonades liuqin lmipro luming m2381 malachite marble meizu15 meizu21 merlinx mh2lm "
    "miatoll miro mondrian munch muyu myron nabu negroni nio nuwa nx721j nx729j nx769j odin onclite oneplus13t onyx "
    "opd2515 pandora pclm10 pd1936 pd2049 pdx203 peridot phy120 piano picasso pipa pje110 pma120 polaris pong "
    "pudding pyxis q2q r11 r8q raphael rmx1971 rmx3551 rmx3823 rodin rothko ruby ruyi sagit sheng shennong sirius "
    "sm songyuan starlte sweet tb371fc thor thyme tundra udon uke umi unicorn venus vermeer vili vince wayne whyred "
    "x9 xun yunluo zeta zeus zizhan zorn";

std::vector<std::string> photo_names() {
    std::vector<std::string> out;
    for (auto w : split_whitespace(kNames)) out.push_back(std::string(w) + ".jpg");
    return out;
}

}  // namespace

TEST(Photos, EveryNameHasAPicture) {
    auto names = photo_names();
    ASSERT_EQ(names.size(), 149u);
    // Pictures are told apart by their data pointer: the 149 names give 144 pictures because the
    // five pairs in SharedPairsGiveTheSameBytes point to one picture each. Sizes are checked and
    // summed once per picture.
    std::set<const unsigned char*> distinct;
    size_t total = 0;
    for (const auto& name : names) {
        auto pic = embedded_picture(name);
        ASSERT_TRUE(pic) << name;
        // insert(...).second is true only the first time a pointer is seen, so a shared picture is
        // counted once.
        if (distinct.insert(pic->data()).second) {
            total += pic->size();
            EXPECT_GE(pic->size(), 4974u) << name;
            EXPECT_LE(pic->size(), 21515u) << name;
        }
    }
    EXPECT_EQ(distinct.size(), 144u);
    EXPECT_EQ(total, 1414838u);
}

TEST(Photos, SharedPairsGiveTheSameBytes) {
    const std::pair<const char*, const char*> pairs[] = {{"uke.jpg", "muyu.jpg"},
                                                          {"miro.jpg", "dada2.jpg"},
                                                          {"aston.jpg", "pje110.jpg"},
                                                          {"gts9u.jpg", "gts9uwifi.jpg"},
                                                          {"elish.jpg", "enuma.jpg"}};
    for (const auto& [a, b] : pairs) {
        auto pa = embedded_picture(a);
        auto pb = embedded_picture(b);
        ASSERT_TRUE(pa && pb) << a << " " << b;
        EXPECT_EQ(pa->data(), pb->data()) << a << " " << b;
        EXPECT_EQ(pa->size(), pb->size()) << a << " " << b;
    }
    // Two distinct names that are not listed as a pair must not share a picture.
    EXPECT_NE(embedded_picture("uke.jpg")->data(), embedded_picture("umi.jpg")->data());
}

TEST(Photos, LookupsViewTheCarriedBytes) {
    auto first = embedded_picture("sheng.jpg");
    auto again = embedded_picture("sheng.jpg");
    auto carried = embedded_file("photos/sheng.jpg");
    ASSERT_TRUE(first && again && carried);
    EXPECT_EQ(first->data(), again->data());
    // The lookup views the carried bytes themselves, with no copy: its pointer equals the one
    // embedded_file gives.
    EXPECT_EQ(static_cast<const void*>(first->data()), static_cast<const void*>(carried->data()));
}

TEST(Photos, EveryPictureIsAPortraitJpeg) {
    for (const auto& name : photo_names()) {
        auto pic = embedded_picture(name);
        ASSERT_TRUE(pic) << name;
        // At least four bytes are needed before the first two are read as the JPEG start marker.
        ASSERT_GE(pic->size(), 4u);
        EXPECT_EQ((*pic)[0], 0xFF) << name;
        EXPECT_EQ((*pic)[1], 0xD8) << name;  // JPEG start of image
        int w = 0, h = 0, channels = 0;
        unsigned char* pixels =
            stbi_load_from_memory(pic->data(), static_cast<int>(pic->size()), &w, &h, &channels, 0);
        ASSERT_NE(pixels, nullptr) << name << ": " << stbi_failure_reason();
        stbi_image_free(pixels);
        EXPECT_EQ(w, 160) << name;
        EXPECT_EQ(h, 212) << name;
    }
}

TEST(Photos, OnlyTheWholeNameMatches) {
    using namespace std::string_literals;
    // Case changes, surrounding spaces, other extensions, one letter more or fewer, a folder
    // prefix and a trailing NUL byte ("sheng.jpg\0"s is ten characters) must all miss.
    const std::string misses[] = {"",
                                  "sheng",
                                  "Sheng.jpg",
                                  "SHENG.JPG",
                                  "sheng.JPG",
                                  " sheng.jpg",
                                  "sheng.jpg ",
                                  "sheng.jpeg",
                                  "sheng.jp",
                                  "shen.jpg",
                                  "shengg.jpg",
                                  "sheng.jpg.jpg",
                                  "photos/sheng.jpg",
                                  "sheng.jpg\0"s,
                                  "devices.toml",
                                  "community.toml",
                                  ".jpg",
                                  "zz.jpg",
                                  "a.jpg"};
    for (const auto& name : misses) EXPECT_FALSE(embedded_picture(name)) << "'" << name << "'";
    EXPECT_TRUE(embedded_picture("sheng.jpg"));
    // The first and last names of the table, checking both ends of the lookup.
    EXPECT_TRUE(embedded_picture("ace6.jpg"));  // first and last of the table
    EXPECT_TRUE(embedded_picture("zorn.jpg"));
}

// The name table and the carried files both come from photos.txt; they must
// agree with it and with the files on disk.
TEST(Photos, TableFollowsThePhotoList) {
    // VELMO_SOURCE_DIR is the source tree's path given at build time, so the files are read from
    // the tree, not from the build folder.
    std::string dir = std::string(VELMO_SOURCE_DIR) + "/assets/photos";
    auto list = read_file(dir + "/photos.txt");
    ASSERT_TRUE(list.ok()) << list.error();
    size_t lines = 0;
    for (auto line : split_lines(*list)) {
        if (line.empty()) continue;
        ++lines;
        auto parts = split_whitespace(line);
        // Each non-empty line has two fields, the lookup name and a file name inside
        // assets/photos.
        ASSERT_EQ(parts.size(), 2u) << line;
        auto pic = embedded_picture(parts[0]);
        ASSERT_TRUE(pic) << line;
        auto on_disk = read_file(dir + "/" + std::string(parts[1]));
        ASSERT_TRUE(on_disk.ok()) << on_disk.error();
        // The picture's bytes must equal the file on disk, byte for byte.
        EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(pic->data()), pic->size()), *on_disk) << line;
        auto carried = embedded_file("photos/" + std::string(parts[1]));
        ASSERT_TRUE(carried) << line;
        // The carried file under photos/ is the same memory as the picture, so the table and the
        // carried files cannot drift apart.
        EXPECT_EQ(static_cast<const void*>(pic->data()), static_cast<const void*>(carried->data())) << line;
    }
    // One line per name, matching the 149 names of kNames.
    EXPECT_EQ(lines, 149u);
}
