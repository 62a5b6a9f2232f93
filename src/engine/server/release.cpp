#include "engine/server/release.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <vector>

#include <fmt/format.h>

#include "engine/core/build_folder.h"
#include "engine/core/build_names.h"
#include "engine/core/context.h"
#include "engine/core/file_search.h"
#include "engine/core/output.h"
#include "engine/server/server_client.h"
#include "platform/fs.h"
#include "platform/sha256.h"
#include "platform/text.h"
#include "platform/time.h"
#include "records/build_server.h"
#include "records/sort_orders.h"

namespace velmo {

namespace {

struct Source {
    const char* kind;
    std::string path;
};

bool same_file(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// The files of one run, each placed under a temporary name beside its
// target and hashed there; only once every build is placed does the old
// index go and the files take their names. A run stopped before leaves
// the last release whole; one stopped during the renames leaves no index.
class Staging {
public:
    Staging() = default;
    Staging(const Staging&) = delete;
    Staging& operator=(const Staging&) = delete;
    // Whatever was not renamed in goes.
    ~Staging() {
        for (const auto& [temp, target] : pending_) ::unlink(temp.c_str());
    }

    // `source` at a temporary name beside `target`; gives the file to hash.
    // A target that already is the source (a link of an earlier run) needs
    // no new copy.
    Result<std::string> place(const std::string& source, const std::string& target) {
        TRY_VOID(make_folders(parent_path(target)));
        if (same_file(source, target)) return target;
        const std::string temp = join_path(parent_path(target), "." + file_name(target) + ".new");
        ::unlink(temp.c_str());
        pending_.emplace_back(temp, target);
        // A hard link makes a release of multi-gigabyte images nearly free.
        // It goes to the file a symbolic link names, never to the link
        // itself, which would dangle once placed elsewhere.
        if (::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0) return temp;
        if (auto copied = copy_file(source, temp); !copied)
            return fail(fmt::format("Không chép được {}: {}", source, copied.error()));
        return temp;
    }

    // The files of a build that is not released after all.
    void drop_from(std::size_t count) {
        for (std::size_t i = count; i < pending_.size(); ++i) ::unlink(pending_[i].first.c_str());
        pending_.resize(std::min(count, pending_.size()));
    }
    std::size_t count() const { return pending_.size(); }

    // The old index first, so no index ever lists a file that changed
    // under it; then every file to its name.
    Result<void> commit(const std::string& index) {
        if (::unlink(index.c_str()) != 0 && errno != ENOENT) return fail(os_error_text(errno));
        while (!pending_.empty()) {
            const auto& [temp, target] = pending_.front();
            if (::rename(temp.c_str(), target.c_str()) != 0) return fail(os_error_text(errno));
            pending_.erase(pending_.begin());
        }
        return ok();
    }

private:
    std::vector<std::pair<std::string, std::string>> pending_;  // (temporary, target)
};

std::string date_of(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return "";
    return utc_date_text(modified_time(st).seconds);
}

}  // namespace

Result<std::string> package_release(const std::string& device_folder, const Device& device,
                                    const std::string& out_folder) {
    const std::string release_folder = join_path(join_path(device_folder, "release"), device.id);
    std::vector<FoundFile> found;
    find_files_named(out_folder, device.boot_image, kImageSearchDepth, found);
    stable_sort_by(found, newest_first<FoundFile>);

    // Every name is checked first: an unusable one stops the release before
    // any build's files are placed.
    std::vector<std::string> names;
    for (const FoundFile& boot : found) {
        auto name = build_name_of_image(boot.path);
        if (!name) return fail("đường dẫn boot.img lạ");
        names.push_back(std::move(*name));
    }

    // The tree is locked once there is something to place in it, and until
    // its index is written, so two releases of this device never interleave
    // their files and index.
    FolderLock lock;
    bool locked = false;
    auto hold_tree = [&]() -> Result<void> {
        if (locked) return ok();
        TRY_VOID(make_folders(release_folder));
        TRY_ASSIGN(lock, hold_folder(release_folder, LockMode::Exclusive));
        locked = true;
        return ok();
    };

    Staging staging;
    std::vector<Build> builds;
    for (size_t i = 0; i < found.size(); ++i) {
        const FoundFile& boot = found[i];
        const std::string* name = &names[i];
        bool seen = false;
        for (const Build& b : builds) seen = seen || b.profile == *name;
        if (seen) continue;  // an older boot image of a build already taken
        auto os = os_matches_build(device.os, *name);
        if (!os) {
            print_line(fmt::format("Bỏ qua {}: không khớp hệ điều hành nào của {}\n", *name, device.id));
            continue;
        }

        const std::filesystem::path boot_path(boot.path);
        const std::string root_path =
            (boot_path.parent_path().parent_path() / "userdata" / device.root_image).string();
        const Source sources[] = {{"boot", boot.path}, {"root", root_path}};

        const std::size_t staged_before = staging.count();
        std::vector<FileEntry> files;
        for (const Source& src : sources) {
            if (!is_regular_file(src.path)) {
                print_line(fmt::format("{}: chưa có {}, bỏ qua file này\n", *name, src.path));
                continue;
            }
            std::string file_name = std::filesystem::path(src.path).filename().string();
            if (!is_valid_utf8(file_name)) file_name.clear();
            const std::string target = join_path(join_path(release_folder, *name), file_name);
            TRY_VOID(hold_tree());
            TRY_ASSIGN(std::string placed, staging.place(src.path, target));
            print_line(fmt::format("» SHA-256 {}/{}...\n", *name, file_name));
            struct stat st;
            if (::stat(placed.c_str(), &st) != 0) return fail(os_error_text(errno));
            TRY_ASSIGN(std::string digest, sha256_file(placed));
            files.push_back(FileEntry{src.kind, fmt::format("{}/{}", *name, file_name),
                                      static_cast<uint64_t>(st.st_size), std::move(digest)});
        }
        bool has_boot = false;
        for (const FileEntry& f : files) has_boot = has_boot || f.kind == "boot";
        if (!has_boot) {
            staging.drop_from(staged_before);
            continue;
        }
        builds.push_back(Build{*os, *name, date_of(boot.path), std::move(files)});
    }
    if (builds.empty()) return fail(fmt::format("Chưa có bản build nào trong {}", out_folder));

    TRY_ASSIGN(std::string text, write_index(Index{builds}));
    const std::string index = join_path(release_folder, "index.toml");
    TRY_VOID(staging.commit(index));
    TRY_VOID(replace_file(index, text));
    for (const Build& b : builds)
        print_line(fmt::format("✓ {} ({}): {} file, {} GB\n", b.profile, b.os, b.files.size(),
                               gb_text(total_size(b.files))));
    return release_folder;
}

Result<void> release_command(CliContext& ctx) {
    TRY_ASSIGN(Device device, resolve_device(ctx));
    const std::string device_folder = join_path(ctx.engine_dir, device.id);
    TRY_ASSIGN(std::string folder,
               package_release(device_folder, device, device_out_folder(ctx.engine_dir, device.id)));
    print_line(fmt::format("Xong. Chép thư mục {} lên máy chủ, thành <máy chủ>/{}/\n", folder, device.id));
    return ok();
}

}  // namespace velmo
