#pragma once
// What the window knows of the selected device's build folders between
// scans. A scan (scan_local_builds) walks the folders, notes which of them
// a pull left unfinished (its mark) and the files each build's facts come
// from; the facts themselves (the chip from
// version.txt and the dates, SingleBoot's newest boot image) are worked out
// on first use and kept until a scan sees those files change, so a frame
// reads no file.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/time.h"

namespace velmo::gui {

struct ToolApp;

// One file as a scan saw it; `present` false when it could not be read.
struct FileStamp {
    std::string path;
    bool present = false;
    int64_t size = 0;
    FileTime modified;
    FileTime changed;
    bool operator==(const FileStamp&) const = default;
};

struct FolderFacts {
    std::vector<FileStamp> stamp;  // what the last scan saw of the folder's files
    std::optional<std::string> chip;
    std::optional<std::optional<std::string>> boot_image;
};

struct LocalBuildFacts {
    std::string boot_image_name;                 // the device's image the facts were found for
    std::map<std::string, FolderFacts> folders;  // by the build folder's path
    std::size_t worked_out = 0;                  // facts worked out from disk so far
    std::size_t scans = 0;                       // walks of the build folders so far
};

// Refills `local_builds` for the device at `selected`.
void scan_local_builds(ToolApp& app);

// The chip of a listed build folder ("v1.2 · 2025-03-09", ...).
const std::string& local_chip(ToolApp& app, const std::string& folder);
// The newest of the device's boot images within three levels of the folder.
const std::optional<std::string>& local_boot_image(ToolApp& app, const std::string& folder);

}  // namespace velmo::gui
