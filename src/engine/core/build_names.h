#pragma once
// How a build is named on disk and which of a device's systems it was built
// for. Pure rules over names: the packager, the payload search, the boot-menu
// editor and the command that writes its second systems all use them.
#include <optional>
#include <string>
#include <vector>

namespace velmo {

// The name of the build an image belongs to: the folder three levels above
// it (F/A/B/boot.img or F/A/B/payload.img gives F). None when the path
// itself names no such folder, or the name is empty, ".", ".." or not
// valid UTF-8.
std::optional<std::string> build_name_of_image(const std::string& image);

// The system whose prefix ("ipados-27." or "macos-27.") begins the name.
std::optional<std::string> os_matches_build(const std::vector<std::string>& os_list, const std::string& name);

}  // namespace velmo
