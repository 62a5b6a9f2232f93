#pragma once
// The program's fixed list orders; every sort that uses them is stable.
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace velmo {

// Bytewise text order (std::string compares bytes as unsigned values).
inline bool text_less(const std::string& a, const std::string& b) { return a < b; }

inline bool longest_first(const std::string& a, const std::string& b) { return a.size() > b.size(); }

inline bool brands_by_count(const std::pair<std::string, uint64_t>& a, const std::pair<std::string, uint64_t>& b) {
    if (a.second != b.second) return a.second > b.second;
    return text_less(a.first, b.first);
}

// newest_first compares the files' `modified` times (seconds, then
// nanoseconds); the found file belongs to the file search, so it is given as
// a template too.
template <class Found>
bool newest_first(const Found& a, const Found& b) {
    if (a.modified.seconds != b.modified.seconds) return a.modified.seconds > b.modified.seconds;
    return a.modified.nanos > b.modified.nanos;
}

// cards_by_name compares the cards' `name` texts; the card type lives with
// the window, so it is given as a template.
template <class Card>
bool cards_by_name(const Card& a, const Card& b) {
    return text_less(a.name, b.name);
}

template <class T, class Less>
void stable_sort_by(std::vector<T>& list, Less less) {
    std::stable_sort(list.begin(), list.end(), less);
}

}  // namespace velmo
