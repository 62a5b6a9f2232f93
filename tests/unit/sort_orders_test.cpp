/*
 * Tests the comparators in sort_orders.h through stable_sort_by: cards by name, longest first,
 * brands by count then name, and files newest first. Each input holds ties, so both the comparison
 * and the stability are checked.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/core/file_search.h"
#include "records/sort_orders.h"

using namespace velmo;

namespace {

// tag records each card's input position, so the resulting order shows both the comparison and the
// stability.
struct Card {
    std::string name;
    int tag;
};

}  // namespace

TEST(SortOrders, CardsByNameBytewiseAndStable) {
    std::vector<Card> cards = {{"moto g", 0}, {"Mi 11 Pro", 1}, {"Đà Nẵng", 2}, {"Mi 11", 3}, {"Xiaomi", 4},
                               {"Mi 10", 5},  {"Mi 11", 6}, {"zte", 7}};
    stable_sort_by(cards, cards_by_name<Card>);
    std::vector<int> order;
    for (const auto& c : cards) order.push_back(c.tag);
    // Capitals before small letters; a prefix first; Đ after every ASCII letter.
    EXPECT_EQ(order, (std::vector<int>{5, 3, 6, 1, 4, 0, 7, 2}));
}

TEST(SortOrders, LongestFirstKeepsEqualLengthsInOrder) {
    std::vector<std::string> names = {"27", "26", "17", "macos-27"};
    stable_sort_by(names, longest_first);
    EXPECT_EQ(names, (std::vector<std::string>{"macos-27", "27", "26", "17"}));
    // Bytes, not characters: "đ" is two bytes.
    std::vector<std::string> bytes = {"ab", "đ", "abc"};
    stable_sort_by(bytes, longest_first);
    // "đ" is two bytes, as long as "ab", so it keeps its place after "ab".
    EXPECT_EQ(bytes, (std::vector<std::string>{"abc", "ab", "đ"}));
}

TEST(SortOrders, BrandsByCountThenName) {
    std::vector<std::pair<std::string, uint64_t>> brands = {{"Xiaomi", 3}, {"Samsung", 3}, {"OnePlus", 5}, {"asus", 3}};
    stable_sort_by(brands, brands_by_count);
    std::vector<std::string> names;
    for (const auto& b : brands) names.push_back(b.first);
    // The larger count comes first. The three ties at 3 go by bytes, so lowercase "asus" sorts
    // after the capitalised names.
    EXPECT_EQ(names, (std::vector<std::string>{"OnePlus", "Samsung", "Xiaomi", "asus"}));
}

TEST(SortOrders, NewestFirstBySecondsThenNanosStable) {
    std::vector<FoundFile> files = {{{100, 5}, "a"}, {{100, 7}, "b"}, {{-5, 0}, "before-epoch"}, {{100, 5}, "c"},
                                    {{200, 0}, "d"}, {{0, 0}, "unreadable"}};
    stable_sort_by(files, newest_first<FoundFile>);
    std::vector<std::string> paths;
    for (const auto& f : files) paths.push_back(f.path);
    // Seconds decide first, then nanoseconds, both descending: 100.7 "b" comes before 100.5. "a"
    // and "c" tie and keep input order. {0,0} sorts above the negative seconds of "before-epoch".
    EXPECT_EQ(paths, (std::vector<std::string>{"d", "b", "a", "c", "unreadable", "before-epoch"}));
}
