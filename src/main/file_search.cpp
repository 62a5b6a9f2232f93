/*
 * Finds build images on disk by exact file name and maps a root image to its partition.
 * find_files_named walks folders recursively down to a depth limit, never following links and
 * skipping folders named feeds, tree and ipsw. find_newest_file keeps the match that newest_first
 * puts first. images_folder chooses where to search: --from, else the device's images folder, else
 * its build output folder. root_partition_for_image picks the partition by the system names found
 * in the image's path.
 */
#include "main/file_search.h"

#include <dirent.h>
#include <sys/stat.h>

#include <filesystem>

#include <fmt/format.h>

#include "platform/fs.h"
#include "platform/text.h"

namespace velmo {

namespace {

// Seconds and nanoseconds of the last modification; the stat field has a different name on macOS.
FileTime modification_time(const struct stat& st) {
#if defined(__APPLE__)
    return {static_cast<int64_t>(st.st_mtimespec.tv_sec), static_cast<uint32_t>(st.st_mtimespec.tv_nsec)};
#else
    return {static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<uint32_t>(st.st_mtim.tv_nsec)};
#endif
}

bool skipped_folder(const std::string& name) { return name == "feeds" || name == "tree" || name == "ipsw"; }

}  // namespace

// Appends every regular file called name. depth is the number of folder levels still allowed below
// folder, so 0 looks only in folder itself. A folder that cannot be opened is passed over without
// error.
void find_files_named(const std::string& folder, const std::string& name, int depth, std::vector<FoundFile>& found) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    while (dirent* e = ::readdir(dir)) {
        std::string entry = e->d_name;
        if (entry == "." || entry == "..") continue;
        std::string path = (std::filesystem::path(folder) / entry).string();
        // The entry's own type: links are never followed.
        unsigned char type = e->d_type;
        // Some file systems report the type as unknown, so lstat supplies it; an entry that has
        // vanished is skipped.
        if (type == DT_UNKNOWN) {
            struct stat st;
            if (::lstat(path.c_str(), &st) != 0) continue;
            type = IFTODT(st.st_mode);
        }
        if (type == DT_DIR) {
            if (depth > 0 && !skipped_folder(entry)) find_files_named(path, name, depth - 1, found);
        } else if (type == DT_REG && entry == name) {
            FoundFile f;
            struct stat st;
            // If lstat fails, the file is kept with FoundFile's default modified value instead of
            // being dropped.
            if (::lstat(path.c_str(), &st) == 0) f.modified = modification_time(st);
            f.path = std::move(path);
            found.push_back(std::move(f));
        }
    }
    ::closedir(dir);
}

std::optional<std::string> find_newest_file(const std::string& folder, const std::string& name, int depth) {
    std::vector<FoundFile> found;
    find_files_named(folder, name, depth, found);
    stable_sort_by(found, newest_first);
    if (found.empty()) return std::nullopt;
    return found.front().path;
}

// For engine "/E" and id "x", this gives "/E/x/Tarvik/out/x".
std::string device_out_folder(const std::string& engine_dir, const std::string& id) {
    return (std::filesystem::path(engine_dir) / id / "Tarvik" / "out" / id).string();
}

std::string images_folder(const CliContext& ctx, const std::string& id) {
    // --from is used even when that folder does not exist.
    if (auto from = option_value(ctx.options, "--from")) return *from;
    std::string images = (std::filesystem::path(ctx.engine_dir) / id / "images").string();
    if (is_directory(images)) return images;
    return device_out_folder(ctx.engine_dir, id);
}

bool os_filter_matches(const OptionMap& options, const std::string& os) {
    auto want = option_value(options, "--os");
    // With no --os given, every system matches.
    return !want || *want == os;
}

Result<std::string> root_partition_for_image(const Device& device, const std::string& image) {
    // A device with no per-system map always uses its single root partition.
    if (device.root_partitions.empty()) return device.root_partition;
    std::vector<std::string> parts;
    for (const auto& c : std::filesystem::path(image)) {
        // "a//b" and a trailing "/" give empty parts, which name nothing.
        if (!c.empty()) parts.push_back(decode_lossy(c.string()));
    }
    std::vector<std::string> names = device.os;
    // Longer names are tried first, so with "a" and "a.b" a component "a.b.img" goes to "a.b",
    // even though it also starts with "a.".
    stable_sort_by(names, longest_first);
    for (const auto& s : names) {
        for (const auto& c : parts) {
            // A component matches a name exactly, with a dot after it, or after "ipados-". For
            // "ios", the components "ios", "ios.img" and "ipados-ios.17" all match.
            if (c == s || starts_with(c, s + ".") || starts_with(c, "ipados-" + s + ".")) {
                auto it = device.root_partitions.find(s);
                // A matched name that is missing from the map falls back to the default partition.
                return it != device.root_partitions.end() ? it->second : device.root_partition;
            }
        }
    }
    return fail(fmt::format("Không biết {} là ảnh của hệ điều hành nào, không ghi gì.", image));
}

}  // namespace velmo
