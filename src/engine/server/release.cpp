#include "engine/server/release.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include <fmt/format.h>

#include "engine/core/build_names.h"
#include "engine/core/context.h"
#include "engine/core/file_search.h"
#include "engine/core/output.h"
#include "engine/server/download.h"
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

Result<void> copy_bytes(int in, int out) {
    std::vector<char> buffer(kMiB);
    for (;;) {
        ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(os_error_text(errno));
        }
        if (n == 0) return ok();
        TRY_VOID(write_all(out, std::string_view(buffer.data(), static_cast<size_t>(n))));
    }
}

// A clone where the volume can share blocks, else a byte copy; the target
// takes the source's permission bits either way. Failures are the system's
// text, so the caller words them once.
Result<void> copy_file(const std::string& source, const std::string& target) {
    if (clone_file(source, target)) return ok();
    auto system_error = [] { return fail(os_error_text(errno)); };
    Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.valid()) return system_error();
    struct stat st;
    if (::fstat(in.get(), &st) != 0) return system_error();
    const mode_t mode = st.st_mode & 07777;
    // Not truncated on open: a target that could not be deleted may still be
    // a link to the source itself, and truncating it would empty the build.
    Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, mode));
    if (!out.valid()) return system_error();
    struct stat out_st;
    if (::fstat(out.get(), &out_st) != 0) return system_error();
    if (out_st.st_dev == st.st_dev && out_st.st_ino == st.st_ino) return ok();
    if (::ftruncate(out.get(), 0) != 0) return system_error();
    TRY_VOID(copy_bytes(in.get(), out.get()));
    if (::fchmod(out.get(), mode) != 0) return system_error();
    if (out.close() != 0) return system_error();
    return ok();
}

Result<void> place_file(const std::string& source, const std::string& target) {
    TRY_VOID(make_folders(parent_path(target)));
    ::unlink(target.c_str());
    // A hard link makes a release of multi-gigabyte images nearly free. It
    // goes to the file a symbolic link names, never to the link itself,
    // which would dangle once placed elsewhere.
    if (::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0) return ok();
    if (auto copied = copy_file(source, target); !copied)
        return fail(fmt::format("Không chép được {}: {}", source, copied.error()));
    return ok();
}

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

    // The tree is locked once there is something to place in it, so two
    // releases of this device never interleave their files and index.
    Fd lock;
    auto hold_tree = [&]() -> Result<void> {
        if (lock.valid()) return ok();
        TRY_VOID(make_folders(release_folder));
        auto held = lock_folder(release_folder, [&] { print_line(busy_line(release_folder)); });
        if (!held) return fail(fmt::format("Không khoá được {}: {}", release_folder, held.error()));
        lock = std::move(*held);
        return ok();
    };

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
            TRY_VOID(place_file(src.path, target));
            print_line(fmt::format("» SHA-256 {}/{}...\n", *name, file_name));
            struct stat st;
            if (::stat(target.c_str(), &st) != 0) return fail(os_error_text(errno));
            TRY_ASSIGN(std::string digest, sha256_file(target));
            files.push_back(FileEntry{src.kind, fmt::format("{}/{}", *name, file_name),
                                      static_cast<uint64_t>(st.st_size), std::move(digest)});
        }
        bool has_boot = false;
        for (const FileEntry& f : files) has_boot = has_boot || f.kind == "boot";
        if (!has_boot) continue;
        builds.push_back(Build{*os, *name, date_of(boot.path), std::move(files)});
    }
    if (builds.empty()) return fail(fmt::format("Chưa có bản build nào trong {}", out_folder));

    TRY_ASSIGN(std::string text, write_index(Index{builds}));
    TRY_VOID(write_file(join_path(release_folder, "index.toml"), text));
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
