#include "engine/build/build_driver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "engine/build/overlay.h"
#include "engine/core/context.h"
#include "engine/core/file_search.h"
#include "engine/core/output.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/text.h"

namespace velmo {

namespace {

std::string device_folder(const std::string& engine_dir, const std::string& id) { return join_path(engine_dir, id); }

Result<std::string> canonical_path(const std::string& path) {
    std::error_code ec;
    auto p = std::filesystem::canonical(path, ec);
    if (ec) return fail(os_error_text(ec.value()));
    return p.string();
}

bool is_hex_seed(std::string_view s) {
    if (s.size() != 8) return false;
    for (char c : s)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// A fresh seed from the system's secure random source.
Result<std::string> new_seed() {
    uint32_t value = 0;
    if (::getentropy(&value, sizeof value) != 0) return fail(os_error_text(errno));
    return fmt::format("{:08x}", value);
}

// Creates the file only when nothing has that name: a seed that exists but
// could not be read is never replaced, and a half-written one never stays.
Result<void> write_new_file(const std::string& path, std::string_view data) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fd.valid()) return fail(os_error_text(errno));
    Result<void> written = write_all(fd.get(), data);
    if (fd.close() != 0 && written) written = fail(os_error_text(errno));
    if (!written) ::unlink(path.c_str());
    return written;
}

Result<std::string> platform_seed(const std::string& folder, const std::string& var) {
    std::string file = join_path(folder, "seed.txt");
    auto kept = read_file(file);
    if (kept) return std::string(trim(*kept));
    // Something by that name that cannot be read may still be the seed the
    // earlier builds used: never put a new one in its place.
    struct stat st;
    if (::lstat(file.c_str(), &st) == 0) return fail(fmt::format("Không ghi được {}: {}", file, kept.error()));
    std::string seed;
    const char* given = std::getenv(var.c_str());
    if (given && is_hex_seed(given)) {
        seed = given;
    } else {
        TRY_ASSIGN(seed, new_seed());
    }
    TRY_VOID(make_folders(folder));
    auto written = write_new_file(file, seed);
    if (!written) return fail(fmt::format("Không ghi được {}: {}", file, written.error()));
    print_line(fmt::format(
        "Mã máy (platform seed) {} đã lưu ở {}. Giữ file này: các lần build sau phải dùng cùng mã.\n", seed, file));
    return seed;
}

Result<void> run_git(const std::vector<std::string>& args) {
    auto status = run_inherited(Command{"git", args, {}, std::nullopt, false});
    if (!status) return fail(fmt::format("Không chạy được git: {}", status.error()));
    if (!status->success()) {
        // The words after "-C <folder>".
        std::vector<std::string> shown(args.begin() + 2, args.end());
        return fail(fmt::format("git {} thất bại", join(shown, " ")));
    }
    return ok();
}

// The three steps that put a clone at its pinned commit.
Result<void> pin_clone(const std::string& clone, const std::string& rev) {
    TRY_VOID(run_git({"-C", path_argument(clone), "fetch", "--depth", "1", "origin", rev}));
    TRY_VOID(run_git({"-C", path_argument(clone), "checkout", "--quiet", rev}));
    return run_git({"-C", path_argument(clone), "submodule", "update", "--init", "--recursive", "--depth", "1"});
}

// The commit `spec` names in the repository at `folder`, when git knows it there.
std::optional<std::string> commit_of(const std::string& folder, const std::string& spec) {
    auto r = run_captured(Command{"git",
                                  {"-C", path_argument(folder), "rev-parse", "--verify", "--quiet", spec + "^{commit}"},
                                  {},
                                  std::nullopt,
                                  false});
    if (!r || !r->status.success()) return std::nullopt;
    std::string commit(trim(r->out));
    if (commit.empty()) return std::nullopt;
    return commit;
}

bool at_commit(const std::string& folder, const std::string& rev) {
    auto head = commit_of(folder, "HEAD");
    return head && head == commit_of(folder, rev);
}

// Whether every submodule, nested ones too, is checked out at the commit
// its repository records: a pin cut short in its last step leaves HEAD at
// the commit and the submodules where they were. Asked of the clone alone,
// without the network; a repository without submodules is not asked.
bool submodules_at_their_commits(const std::string& folder) {
    if (!path_exists(join_path(folder, ".gitmodules"))) return true;
    auto r = run_captured(
        Command{"git", {"-C", path_argument(folder), "submodule", "status", "--recursive"}, {}, std::nullopt, false});
    if (!r || !r->status.success()) return false;
    // Each line begins with ' ' when the submodule is at its commit; '-' is
    // one not cloned, '+' one at another commit, 'U' one with conflicts.
    for (std::string_view line : split_lines(r->out))
        if (!line.empty() && line.front() != ' ') return false;
    return true;
}

// A pinned clone counts as set up once it and its submodules are all where
// the pin puts them: each step of pin_clone has completed.
bool pinned(const std::string& folder, const std::string& rev) {
    return at_commit(folder, rev) && submodules_at_their_commits(folder);
}

// A repository counts as set up only once it is whole and at its commit: it
// is cloned under a name of its own beside the final one and renamed there
// after the checkout, so a clone cut short or a failed pin is never taken
// for the pinned source. What an interrupted run left goes first.
Result<void> clone_repo(const Repo& repo, const std::string& folder, const std::string& dest) {
    const std::string clone = join_path(folder, "." + repo.name + ".clone");
    std::error_code ec;
    std::filesystem::remove_all(clone, ec);
    if (ec) return fail(os_error_text(ec.value()));
    print_line(fmt::format("» git clone {}\n", repo.url));
    auto done = [&]() -> Result<void> {
        auto status = run_inherited(Command{
            "git",
            {"clone", "--recurse-submodules", "--shallow-submodules", "--depth", "1", repo.url, path_argument(clone)},
            {},
            std::nullopt,
            false});
        if (!status) return fail(fmt::format("Không chạy được git: {}", status.error()));
        if (!status->success()) return fail(fmt::format("Tải {} thất bại", repo.url));
        if (repo.rev) TRY_VOID(pin_clone(clone, *repo.rev));
        if (::rename(clone.c_str(), dest.c_str()) != 0) return fail(os_error_text(errno));
        return ok();
    }();
    if (!done) {
        std::filesystem::remove_all(clone, ec);
        return done;
    }
    if (repo.rev) print_line(fmt::format("✓ {} ở commit {}\n", repo.name, *repo.rev));
    return ok();
}

// A clone from before (an older pin, a run of an older velmo, a pin cut
// short before its submodules were updated) that is not at the pinned
// commit with its submodules is brought there, or the command stops naming
// it.
Result<void> bring_to_commit(const Repo& repo, const std::string& dest) {
    const std::string& rev = *repo.rev;
    print_line(fmt::format("» {} chưa ở commit {}; đưa về commit đó\n", dest, rev));
    if (auto pinned = pin_clone(dest, rev); !pinned)
        return fail(fmt::format("{} chưa ở commit {} và không đưa về được ({}); xoá hoặc đổi tên thư mục đó rồi "
                                "chạy lại setup",
                                dest, rev, pinned.error()));
    print_line(fmt::format("✓ {} ở commit {}\n", repo.name, rev));
    return ok();
}

}  // namespace

Result<EnvList> build_environment(const CliContext& ctx, const Device& device, const std::string& os) {
    const std::string folder = device_folder(ctx.engine_dir, device.id);
    EnvList list;

    std::string root = folder;
    if (auto resolved = canonical_path(folder)) root = *resolved;
    std::string path_value;
    if (const char* p = std::getenv("PATH"); p && is_valid_utf8(p)) path_value = p;
    for (const auto& [name, value] : device.env)
        list.emplace_back(name, replace_all(replace_all(value, "{engine}", root), "{PATH}", path_value));

    if (device.seed_env) {
        TRY_ASSIGN(std::string seed, platform_seed(folder, *device.seed_env));
        list.emplace_back(*device.seed_env, seed);
    }

    std::optional<std::string> ipsw;
    if (auto given = option_value(ctx.options, "--ipsw")) {
        TRY_ASSIGN(ipsw, require_file(*given));
    } else if (auto it = device.ipsw.find(os); it != device.ipsw.end()) {
        std::string kept = join_path(join_path(folder, "ipsw"), it->second);
        if (is_regular_file(kept)) ipsw = kept;
    }
    if (ipsw) {
        if (!device.ipsw_env) return fail(fmt::format("{} không nhận IPSW có sẵn", device.id));
        TRY_ASSIGN(std::string resolved, canonical_path(*ipsw));
        print_line(fmt::format("IPSW có sẵn: {}\n", resolved));
        list.emplace_back(*device.ipsw_env, resolved);
    }
    return list;
}

Result<void> run_step(const std::string& engine_dir, const std::string& id, const Step& step, const std::string& os,
                      const std::vector<std::string>& extra_args, const EnvList& env) {
    std::string folder = join_path(device_folder(engine_dir, id), step.cwd);
    if (!is_directory(folder)) return fail(fmt::format("Chưa có {}. Chạy trước: velmo setup --device ...", folder));
    std::vector<std::string> words;
    for (const auto& w : step.cmd) words.push_back(replace_all(w, "{os}", os));
    for (const auto& w : extra_args) words.push_back(replace_all(w, "{os}", os));
    if (words.empty())
        return fail(fmt::format("Bước chạy trong ({}) không có lệnh nào (cmd rỗng trong danh mục máy)", step.cwd));
    print_line(fmt::format("» ({}) {}\n", step.cwd, join(words, " ")));
    Command cmd{words.front(), std::vector<std::string>(words.begin() + 1, words.end()), env, folder, false};
    auto status = run_inherited(cmd);
    if (!status) return fail(fmt::format("Không chạy được {}: {}", words.front(), status.error()));
    if (!status->success()) return fail(fmt::format("Lệnh thất bại ({})", status->text()));
    return ok();
}

void stamp_version(const std::string& engine_dir, const Device& device) {
    if (device.versions.empty()) return;
    auto manifest = find_newest_file(device_out_folder(engine_dir, device.id), "package.manifest.json", 4);
    if (!manifest) return;
    // A stamp that cannot be written is not worth failing a finished build.
    (void)write_file(join_path(parent_path(*manifest), "version.txt"), device.versions.front().version + "\n");
}

Result<void> setup_command(const CliContext& ctx) {
    TRY_ASSIGN(Device device, resolve_device(ctx));
    const std::string folder = device_folder(ctx.engine_dir, device.id);
    TRY_VOID(make_folders(join_path(folder, "ipsw")));
    for (const auto& repo : device.repos) {
        std::string dest = join_path(folder, repo.name);
        if (!path_exists(dest)) {
            TRY_VOID(clone_repo(repo, folder, dest));
        } else if (repo.rev && !pinned(dest, *repo.rev)) {
            TRY_VOID(bring_to_commit(repo, dest));
        } else {
            print_line(fmt::format("✓ {} đã có, bỏ qua\n", dest));
        }
    }
    TRY_VOID(apply_device_overlay(folder, device.id));
    print_line(fmt::format("Xong. Tiếp theo: velmo build --device {}\n", device.id));
    return ok();
}

Result<void> build_command(const CliContext& ctx) {
    TRY_ASSIGN(Device device, resolve_device(ctx));
    std::string os = option_value(ctx.options, "--os").value_or(device.default_os);
    if (std::find(device.os.begin(), device.os.end(), os) == device.os.end())
        return fail(fmt::format("{} chỉ hỗ trợ --os {}", device.name, join(device.os, ", ")));
    TRY_VOID(apply_device_overlay(device_folder(ctx.engine_dir, device.id), device.id));
    TRY_ASSIGN(EnvList env, build_environment(ctx, device, os));
    std::vector<std::string> extra;
    if (option_value(ctx.options, "--first-install")) extra = device.first_install_args;
    for (const auto& step : device.prepare) TRY_VOID(run_step(ctx.engine_dir, device.id, step, os, {}, env));
    TRY_VOID(run_step(ctx.engine_dir, device.id, device.build, os, extra, env));
    if (!extra.empty() && !device.first_install_note.empty())
        print_line(fmt::format("LƯU Ý: {}\n", device.first_install_note));
    if (option_value(ctx.options, "--root")) {
        if (!device.build_root) return fail(fmt::format("{} không có bước build ảnh root", device.id));
        TRY_VOID(run_step(ctx.engine_dir, device.id, *device.build_root, os, {}, env));
    }
    stamp_version(ctx.engine_dir, device);
    print_line(fmt::format("Build xong. Cắm máy ở fastboot rồi chạy: velmo install --device {}\n", device.id));
    return ok();
}

Result<void> logs_command(const CliContext& ctx) {
    TRY_ASSIGN(Device device, resolve_device(ctx));
    if (!device.logs) return fail(fmt::format("{} chưa có cách đọc nhật ký", device.id));
    TRY_VOID(apply_device_overlay(device_folder(ctx.engine_dir, device.id), device.id));
    return run_step(ctx.engine_dir, device.id, *device.logs, device.default_os, {}, {});
}

}  // namespace velmo
