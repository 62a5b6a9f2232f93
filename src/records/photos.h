#pragma once
// Small device photos carried in the program, so the window can show a
// device without network access. Looked up by file name ("<code name>.jpg").
#include <optional>
#include <span>
#include <string_view>

namespace velmo {

// The JPEG bytes carried under exactly this name (no trimming, no case
// folding), as a view that stays valid for the whole run; nothing otherwise.
// Names that share a picture give the very same bytes.
std::optional<std::span<const unsigned char>> embedded_picture(std::string_view name);

}  // namespace velmo
