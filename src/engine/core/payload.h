#pragma once
// The payload image that the boot-manager build leaves for each system: a FAT
// image read and written only through mtools, its menu file, the side files
// kept beside it and the files we carry for the menu.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "records/device.h"

namespace velmo {

// Paths inside the image, as mtools names them.
inline constexpr const char* kImageMenuFile = "::/EFI/Tarvik/tarvik.toml";
inline constexpr const char* kImageIconsFolder = "::/EFI/Tarvik/icons";
inline constexpr const char* kImageTarvikFolder = "::/EFI/Tarvik/";

// Files carried for the boot manager, copied into the image in this order.
inline constexpr std::array<std::string_view, 6> MENU_ASSETS = {
    "logo.bmp",         "font-semibold.bin", "font-regular.bin",
    "icons/macos.bmp",  "icons/hyperos.bmp", "icons/ipados.bmp",
};

// The carried bytes of one MENU_ASSETS entry (empty when not carried).
std::string_view menu_asset_bytes(std::string_view name);
// The local copy's name beside the image: every "/" becomes "-".
std::string menu_asset_side_name(std::string_view name);

// Side files beside the image: the build's own menu, saved when the image
// is first edited, and the menu we wrote into it last.
inline constexpr const char* kSavedMenuFile = "tarvik.orig.toml";
inline constexpr const char* kWrittenMenuFile = "tarvik.menu.toml";

// A side file of the image: `name` in the image's own folder.
std::string payload_side_file(const std::string& image, std::string_view name);

// The image's path as an mtools argument ("-i" takes it next).
std::string mtools_image_argument(const std::string& image);

// How long one mtools run may take: an image of a few hundred MiB is
// read or written in seconds, and an mtools that spins (as two at once on
// one image can) must not hold the command, or outlive it.
inline constexpr int kMtoolsLimitSeconds = 120;
// Test seam: a whole number of seconds from 1 up replaces the limit.
inline constexpr const char* kMtoolsLimitVariable = "VELMO_TEST_MTOOLS_SECONDS";

// mtype, mmd or mcopy with no input, within the limit; their standard
// output, or a message.
Result<std::string> run_mtools(const std::string& program, const std::vector<std::string>& args);

struct PayloadImage {
    std::string path;
    std::string system_folder;  // the folder three levels above the image
};

// The newest payload.img in the device's output tree built for `os`.
std::optional<PayloadImage> find_payload(const std::string& engine_dir, const Device& device, const std::string& os);

}  // namespace velmo
