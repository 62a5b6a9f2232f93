#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/root_partition.h"

using namespace velmo;

TEST(RootPartition, LongestSystemNameFirstThenMapOrDefault) {
    Device d;
    d.os = {"27", "26", "17", "macos-27"};
    d.root_partition = "tarvik";
    d.root_partitions = {{"27", "ipados"}};
    struct Case {
        std::string image;
        std::string want;  // empty: the failure
    } cases[] = {
        {"/e/sheng/images/macos-27.1-b2/userdata-root.sparse.img", "tarvik"},
        {"/e/sheng/images/ipados-27.0.1/userdata-root.sparse.img", "ipados"},
        {"images/27/root.img", "ipados"},
        {"images/27.2/root.img", "ipados"},
        {"images/26/root.img", "tarvik"},
        {"27.img", "ipados"},
        {"images/270/root.img", ""},
        {"images/ipados-27/root.img", ""},
        {"images/x27.1/root.img", ""},
        {"/e/plain/root.img", ""},
        {"images//root.img", ""},
    };
    for (const auto& c : cases) {
        auto r = root_partition_for_image(d, c.image);
        if (c.want.empty()) {
            ASSERT_FALSE(r) << c.image;
            EXPECT_EQ(r.error(), "Không biết " + c.image + " là ảnh của hệ điều hành nào, không ghi gì.");
        } else {
            ASSERT_TRUE(r) << c.image << ": " << r.error();
            EXPECT_EQ(*r, c.want) << c.image;
        }
    }
}

TEST(RootPartition, WithoutMapAnyPathGivesTheDefault) {
    Device d;
    d.os = {"27"};
    d.root_partition = "userdata";
    auto r = root_partition_for_image(d, "/nowhere/at/all.img");
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "userdata");
}

// Components naming different systems: the one nearest the file decides,
// the build's own folder rather than a dated or backup folder above it.
TEST(RootPartition, TheComponentNearestTheFileDecides) {
    Device d;
    d.os = {"27", "26", "17", "macos-27"};
    d.root_partition = "tarvik";
    d.root_partitions = {{"27", "ipados"}, {"17", "p17"}};
    struct Case {
        std::string image;
        std::string want;
    } cases[] = {
        {"/e/sheng/images/27.04.2025/ipados-26.5.2-a/userdata-root.sparse.img", "tarvik"},
        {"/e/backups/27.3 backup/ipados-26.5.2-a/root.img", "tarvik"},
        {"/e/26/ipados-27.1/root.img", "ipados"},
        {"/e/ipados-27.0/a-26-copy/root.img", "ipados"},  // a folder that names nothing is passed over
        {"ipados-27.1/17.img", "p17"},                    // the file's own name is nearest of all
        {"17/macos-27.3/root.img", "tarvik"},
    };
    for (const auto& c : cases) {
        auto r = root_partition_for_image(d, c.image);
        ASSERT_TRUE(r) << c.image << ": " << r.error();
        EXPECT_EQ(*r, c.want) << c.image;
    }
}

// Two system names that both match the image's path: the longer decides,
// whatever the catalogue's order, so a 27.1 build is not written to 27's
// partition.
TEST(RootPartition, TwoMatchingNamesTheLongerDecides) {
    struct Case {
        std::vector<std::string> os;
        std::string image;
        std::string want;
    } cases[] = {
        {{"27", "27.1"}, "images/ipados-27.1.2/root.img", "p27.1"},
        {{"27.1", "27"}, "images/ipados-27.1.2/root.img", "p27.1"},
        {{"27", "27.1"}, "images/27.1/root.img", "p27.1"},
        {{"27", "27.1"}, "images/ipados-27.0/root.img", "p27"},
        {{"27", "27.1"}, "27.1.img", "p27.1"},
        // The longer name only in a component of its own, the shorter in another.
        {{"27", "27.1"}, "ipados-27.0/27.1/root.img", "p27.1"},
        {{"macos-27", "macos-27.1"}, "images/macos-27.1.0/root.img", "macos-27.1's"},
    };
    for (const auto& c : cases) {
        Device d;
        d.os = c.os;
        d.root_partition = "default";
        d.root_partitions = {{"27", "p27"}, {"27.1", "p27.1"}, {"macos-27.1", "macos-27.1's"}};
        auto r = root_partition_for_image(d, c.image);
        ASSERT_TRUE(r) << c.image << ": " << r.error();
        EXPECT_EQ(*r, c.want) << c.image;
    }
}
