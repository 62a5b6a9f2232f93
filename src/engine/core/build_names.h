#pragma once
// How a build is named on disk and which of a device's systems it was built
// for. Pure rules over names: the packager, the payload search, the boot-menu
// editor, the command that writes its second systems and the root-partition
// chooser all use them.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

// The name of the build an image belongs to: the folder three levels above
// it (F/A/B/boot.img or F/A/B/payload.img gives F). None when the path
// itself names no such folder, or the name is empty, ".", ".." or not
// valid UTF-8.
std::optional<std::string> build_name_of_image(const std::string& image);

// The system whose prefix ("ipados-27." or "macos-27.") begins the name.
// Longer names are tried first ("27.1" before "27", whose prefix a build of
// 27.1 also begins with), names of one length in list order.
std::optional<std::string> os_matches_build(const std::vector<std::string>& os_list, const std::string& name);

// The system one component of an image's path names: the component is the
// system's name, or begins with it and ".", or begins as the name of a build
// for it does (`os_matches_build`). Longer names are tried first ("macos-27"
// before "27"), names of one length in list order.
std::optional<std::string> os_of_path_component(const std::vector<std::string>& os_list, std::string_view component);
// The system an image's path names. Where its components name different
// systems, the one nearest the file decides (the build's own folder, not a
// dated or backup folder above it); components that are not UTF-8 are read
// with U+FFFD.
std::optional<std::string> os_of_image_path(const std::vector<std::string>& os_list, const std::string& path);

}  // namespace velmo
