/*
 * Looks up carried pictures by name: the name table is kept sorted at compile time so
 * `embedded_picture` can binary-search it, and the bytes for every entry's file are fetched once,
 * on first use, into an array indexed like the table. A hit on the name whose file gives no bytes
 * is answered as no picture, the same as an unknown name.
 */
#include "records/photos.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "assets/assets.h"

namespace velmo {

namespace {

struct PhotoName {
    std::string_view name;
    std::string_view file;  // carried-file name; shared pictures share it
};

constexpr PhotoName kPhotoNames[] = {
#include "records/photo_names.inc"
};

// Compares whole names byte by byte; the assertion stops the build if the included table leaves
// this order, because `lower_bound` would then miss names that are present.
constexpr bool by_name(const PhotoName& a, const PhotoName& b) { return a.name < b.name; }
static_assert(std::is_sorted(std::begin(kPhotoNames), std::end(kPhotoNames), by_name),
              "photo names must stay in byte order for the lookup");

constexpr size_t kPhotoCount = std::size(kPhotoNames);

// The carried bytes of every name, looked up once.
const std::array<std::span<const unsigned char>, kPhotoCount>& picture_bytes() {
    // Built on the first call and kept for the run; a function-local static is initialised only
    // once, even when the first calls come from several threads.
    static const auto bytes = [] {
        std::array<std::span<const unsigned char>, kPhotoCount> out{};
        for (size_t i = 0; i < kPhotoCount; ++i) {
            std::string_view data = embedded_file_or_empty(kPhotoNames[i].file);
            out[i] = {reinterpret_cast<const unsigned char*>(data.data()), data.size()};
        }
        return out;
    }();
    return bytes;
}

}  // namespace

std::optional<std::span<const unsigned char>> embedded_picture(std::string_view name) {
    const auto* end = std::end(kPhotoNames);
    // The probe's file stays empty because `by_name` compares only the name.
    const auto* it = std::lower_bound(std::begin(kPhotoNames), end, PhotoName{name, {}}, by_name);
    if (it == end || it->name != name) return std::nullopt;
    // The byte array is indexed like the name table, so the match's position picks its bytes.
    auto bytes = picture_bytes()[static_cast<size_t>(it - std::begin(kPhotoNames))];
    if (bytes.empty()) return std::nullopt;
    return bytes;
}

}  // namespace velmo
