/*
 * Walks a folder tree by hand with opendir and readdir, gathering every regular file whose name
 * matches exactly, down to a given depth, never following links and never entering folders named
 * feeds, tree or ipsw. find_newest_file sorts what was gathered with newest_first and takes the
 * front entry. The folder helpers choose where a device's images are read from: the --from option,
 * else <engine_dir>/<id>/images when that is a directory, else the build output folder.
 */
#include "engine/core/file_search.h"

#include <dirent.h>
#include <sys/stat.h>

#include <filesystem>

#include <fmt/format.h>

#include "platform/fs.h"
#include "platform/time.h"
#include "records/sort_orders.h"

namespace velmo {

namespace {

// These names are skipped at every depth, including the top folder's own entries.
bool skipped_folder(const std::string& name) { return name == "feeds" || name == "tree" || name == "ipsw"; }

}  // namespace

void find_files_named(const std::string& folder, const std::string& name, int depth, std::vector<FoundFile>& found) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    while (dirent* e = ::readdir(dir)) {
        std::string entry = e->d_name;
        if (entry == "." || entry == "..") continue;
        std::string path = (std::filesystem::path(folder) / entry).string();
        // The entry's own type: links are never followed.
        unsigned char type = e->d_type;
        // Some file systems report no type in the directory entry; lstat then supplies it, so a
        // link still counts as a link, and an entry that vanished meanwhile is dropped.
        if (type == DT_UNKNOWN) {
            struct stat st;
            if (::lstat(path.c_str(), &st) != 0) continue;
            type = IFTODT(st.st_mode);
        }
        if (type == DT_DIR) {
            // Depth counts the levels still allowed: at depth 0 only the folder's own files are
            // taken, and with kImageSearchDepth 5 a file up to five folders below the start is
            // found.
            if (depth > 0 && !skipped_folder(entry)) find_files_named(path, name, depth - 1, found);
        } else if (type == DT_REG && entry == name) {
            FoundFile f;
            struct stat st;
            // A file whose lstat fails is still listed, with a default-constructed modification
            // time.
            if (::lstat(path.c_str(), &st) == 0) f.modified = modified_time(st);
            f.path = std::move(path);
            found.push_back(std::move(f));
        }
    }
    ::closedir(dir);
}

Result<std::string> require_file(const std::string& path) {
    if (is_regular_file(path)) return path;
    return fail(fmt::format("Không thấy file {}", path));
}

std::optional<std::string> find_newest_file(const std::string& folder, const std::string& name, int depth) {
    std::vector<FoundFile> found;
    find_files_named(folder, name, depth, found);
    stable_sort_by(found, newest_first<FoundFile>);
    if (found.empty()) return std::nullopt;
    return found.front().path;
}

std::string device_out_folder(const std::string& engine_dir, const std::string& id) {
    // For engine_dir "/e" and id "x" this gives "/e/x/Tarvik/out/x".
    return (std::filesystem::path(engine_dir) / id / "Tarvik" / "out" / id).string();
}

std::string images_folder(const CliContext& ctx, const std::string& id) {
    // A --from value is returned as given, without checking that it exists.
    if (auto from = option_value(ctx.options, "--from")) return *from;
    std::string images = (std::filesystem::path(ctx.engine_dir) / id / "images").string();
    if (is_directory(images)) return images;
    return device_out_folder(ctx.engine_dir, id);
}

bool os_filter_matches(const OptionMap& options, const std::string& os) {
    auto want = option_value(options, "--os");
    // With no --os option every system matches.
    return !want || *want == os;
}

}  // namespace velmo
