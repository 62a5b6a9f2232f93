/*
 * Carries per-device files embedded as assets named "overlay/<id>/<path>". Each one is written to
 * <device folder>/velmo/<path>. An asset whose path has the form "patches/<target>.patch" is also
 * applied with git to the repository at <device folder>/<target>. A patch is skipped when its
 * reverse applies cleanly, so running setup again leaves an already patched tree alone. A
 * repository that is not there yet is skipped without error.
 */
#include "engine/build/overlay.h"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "assets/assets.h"
#include "engine/core/output.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/text.h"

namespace velmo {

namespace {

constexpr std::string_view kAssetPrefix = "overlay/";
constexpr std::string_view kPatchPrefix = "patches/";
constexpr std::string_view kPatchSuffix = ".patch";

// Runs git with its output discarded; only the exit status matters.
Result<bool> git_succeeds(const std::vector<std::string>& args) {
    auto r = run_captured(Command{"git", args, {}, std::nullopt, false});
    // Failing to start git is an error, which is distinct from git running and exiting non-zero
    // (false).
    if (!r) return fail(fmt::format("Không chạy được git: {}", r.error()));
    return r->status.success();
}

Result<void> apply_patch(const std::string& device_folder, const OverlayEntry& entry, const std::string& file,
                         const std::string& target) {
    std::string repo = join_path(device_folder, target);
    std::error_code ec;
    // An absolute path is needed because "git -C" runs inside the repository, where a relative
    // path would point elsewhere. canonical also fails when the file does not exist.
    std::string patch = std::filesystem::canonical(file, ec).string();
    if (ec) return fail(os_error_text(ec.value()));
    // Not cloned yet: setup applies it after cloning.
    if (!path_exists(repo)) return ok();
    // If the reverse patch applies cleanly, the change is already in the tree and is left as it
    // is.
    TRY_ASSIGN(bool applied, git_succeeds({"-C", path_argument(repo), "apply", "--reverse", "--check", patch}));
    if (applied) return ok();
    TRY_ASSIGN(bool done, git_succeeds({"-C", path_argument(repo), "apply", "--whitespace=nowarn", patch}));
    if (!done)
        return fail(fmt::format("Không áp được bản vá {} vào {} (mã nguồn đã bị sửa khác?)", entry.path, repo));
    print_line(fmt::format("✓ đã áp bản vá {}\n", entry.path));
    return ok();
}

}  // namespace

std::vector<OverlayEntry> overlay_table() {
    std::vector<OverlayEntry> table;
    for (std::string_view name : embedded_names()) {
        if (!starts_with(name, kAssetPrefix)) continue;
        std::string_view rest = name.substr(kAssetPrefix.size());
        size_t slash = rest.find('/');
        // A name with no slash after the prefix has no id/path split and is ignored. For example,
        // "overlay/ipad/patches/src__kernel.patch" gives id "ipad" and path
        // "patches/src__kernel.patch".
        if (slash == std::string_view::npos) continue;
        table.push_back({std::string(rest.substr(0, slash)), std::string(rest.substr(slash + 1)),
                         embedded_file_or_empty(name)});
    }
    return table;
}

std::optional<std::string> patch_target(std::string_view path) {
    // The length test keeps the subtraction that follows from going below zero.
    if (!starts_with(path, kPatchPrefix) || !ends_with(path, kPatchSuffix) ||
        path.size() < kPatchPrefix.size() + kPatchSuffix.size())
        return std::nullopt;
    std::string_view name = path.substr(kPatchPrefix.size(), path.size() - kPatchPrefix.size() - kPatchSuffix.size());
    std::string target;
    // Scanning runs left to right, and each "__" becomes "/". For example, "src__kernel" gives
    // "src/kernel", and "a___b" gives "a/_b".
    for (size_t i = 0; i < name.size(); ++i) {
        if (name.compare(i, 2, "__") == 0) {
            target += '/';
            ++i;
        } else {
            target += name[i];
        }
    }
    return target;
}

Result<void> apply_overlay_entries(const std::string& device_folder, const std::string& id,
                                   const std::vector<OverlayEntry>& table) {
    // Table order is kept. The first write or patch failure stops the loop, so later entries are
    // not written.
    for (const auto& entry : table) {
        if (entry.id != id) continue;
        std::string file = join_path(join_path(device_folder, "velmo"), entry.path);
        TRY_VOID(make_folders(parent_path(file)));
        auto written = write_file(file, entry.bytes);
        if (!written) return fail(fmt::format("Không ghi được {}: {}", file, written.error()));
        // The patch is applied from the file just written, which is why it is written first.
        if (auto target = patch_target(entry.path)) TRY_VOID(apply_patch(device_folder, entry, file, *target));
    }
    return ok();
}

Result<void> apply_device_overlay(const std::string& device_folder, const std::string& id) {
    // The table is rebuilt from the embedded assets on each call.
    return apply_overlay_entries(device_folder, id, overlay_table());
}

}  // namespace velmo
