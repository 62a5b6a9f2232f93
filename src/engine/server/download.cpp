#include "engine/server/download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include <fmt/format.h>

#include "engine/core/context.h"
#include "engine/core/output.h"
#include "engine/server/server_client.h"
#include "platform/fs.h"
#include "platform/http.h"
#include "platform/sha256.h"
#include "platform/text.h"

namespace velmo {

std::string busy_line(const std::string& folder) {
    return fmt::format("» Một velmo khác đang ghi {}; đợi nó xong...\n", folder);
}

namespace {

// The skip test: right length and a side file naming the same digest. The
// file's bytes are not hashed again.
bool already_present(const std::string& file, const std::string& side, const FileEntry& entry) {
    struct stat st;
    if (::stat(file.c_str(), &st) != 0) return false;
    if (static_cast<uint64_t>(st.st_size) != entry.size) return false;
    auto text = read_file(side);
    if (!text || !is_valid_utf8(*text)) return false;
    return trim(*text) == entry.sha256;
}

// One entry, from the request to the side file.
Result<void> download_file(const std::string& base, const std::string& folder, const std::string& name,
                           const FileEntry& entry, std::vector<char>& buffer) {
    const std::string url = fmt::format("{}/{}", base, url_path_encode(entry.path));
    print_line(fmt::format("» Tải {} ({} GB)\n", name, gb_text(entry.size)));

    auto response = http_get(url);
    if (!response) return fail(fmt::format("Không tải được {}: {}", url, response.error()));

    const std::string final_path = join_path(folder, name);
    const std::string part_path = join_path(folder, fmt::format("{}.part", name));
    // A part file left by a broken run is replaced by a new one rather than
    // truncated: whoever still had the old one open writes only into that.
    if (::unlink(part_path.c_str()) != 0 && errno != ENOENT) return fail(os_error_text(errno));
    Fd part(::open(part_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!part.valid()) return fail(os_error_text(errno));

    Sha256Hasher hasher;
    uint64_t received = 0;
    uint64_t last = 0;
    for (;;) {
        auto n = response->read(buffer.data(), buffer.size());
        if (!n) return fail(fmt::format("Đứt khi tải {}: {}", name, n.error()));
        if (*n == 0) break;
        if (auto w = write_all(part.get(), std::string_view(buffer.data(), *n)); !w)
            return fail(fmt::format("Không ghi được {} ({}); ổ đầy?", part_path, w.error()));
        hasher.update(buffer.data(), *n);
        received += *n;
        const uint64_t percent =
            entry.size == 0 ? 0
                            : static_cast<uint64_t>(static_cast<unsigned __int128>(received) * 100 / entry.size);
        if (percent >= last + 2) {
            print_line(fmt::format("  {}: {}% ({} GB / {} GB)\n", name, percent, gb_text(received),
                                   gb_text(entry.size)));
            last = percent;
        }
    }
    // Written data is only trusted once the descriptor closes cleanly.
    if (part.close() != 0) {
        const int err = errno;
        return fail(fmt::format("Không ghi được {} ({}); ổ đầy?", part_path, os_error_text(err)));
    }

    const std::string digest = hex_lower(sha256_finish(std::move(hasher)));
    if (received != entry.size || digest != entry.sha256) {
        ::unlink(part_path.c_str());
        return fail(fmt::format("{} tải về sai ({} byte, SHA-256 {}); đã xoá, tải lại", name, received, digest));
    }
    // The old digest goes first: a run killed between the two steps then
    // leaves a file without a side file, which the next pull fetches again,
    // never new bytes beside an old digest.
    const std::string side_path = join_path(folder, fmt::format(".{}.sha256", name));
    if (::unlink(side_path.c_str()) != 0 && errno != ENOENT) return fail(os_error_text(errno));
    if (::rename(part_path.c_str(), final_path.c_str()) != 0) return fail(os_error_text(errno));
    TRY_VOID(write_file(side_path, entry.sha256));
    print_line(fmt::format("✓ {} đúng SHA-256\n", name));
    return ok();
}

}  // namespace

std::optional<std::string> local_file_name(const std::string& path) {
    // The last component is the name; the root alone and ".." name no file.
    std::vector<std::string> parts = path_components(path);
    if (parts.empty() || parts.back() == "/") return std::nullopt;
    std::string last = std::move(parts.back());
    if (starts_with(last, ".") || !is_valid_utf8(last) || has_control_character(last)) return std::nullopt;
    return last;
}

// Control characters (NUL among them) are refused too: such a name would
// rewrite the user's terminal line wherever it is printed.
bool is_plain_folder_name(const std::string& name) {
    return !name.empty() && name[0] != '.' && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos && is_valid_utf8(name) && !has_control_character(name);
}

Result<std::string> download_build(const std::string& server, const std::string& id,
                                   const std::string& target_folder, const Build& build) {
    TRY_ASSIGN(std::string base, device_base_url(server, id));
    if (!is_plain_folder_name(build.profile))
        return fail(fmt::format("Tên bản dựng lạ: '{}'. Máy chủ phải ghi một tên thư mục thường (không rỗng, "
                                "không có / hay \\, không có ký tự điều khiển, không bắt đầu bằng dấu chấm); "
                                "không tải gì.",
                                controls_as_spaces(build.profile)));
    // Every name is checked before anything is created: a hostile index
    // leaves no folder behind.
    std::vector<std::string> names;
    for (const FileEntry& entry : build.files) {
        auto name = local_file_name(entry.path);
        if (!name) return fail(fmt::format("Tên file lạ: {}", controls_as_spaces(entry.path)));
        names.push_back(std::move(*name));
    }
    const std::string folder = join_path(target_folder, build.profile);
    TRY_VOID(make_folders(folder));
    if (build.files.empty()) return folder;
    // Held from the first skip test to the last side file: another pull of
    // this build waits, then finds the files this one verified.
    auto lock = lock_folder(folder, [&] { print_line(busy_line(folder)); });
    if (!lock) return fail(fmt::format("Không khoá được {}: {}", folder, lock.error()));

    std::vector<char> buffer;
    for (std::size_t i = 0; i < build.files.size(); ++i) {
        const FileEntry& entry = build.files[i];
        const std::string& name = names[i];
        const std::string file = join_path(folder, name);
        if (already_present(file, join_path(folder, fmt::format(".{}.sha256", name)), entry)) {
            print_line(fmt::format("✓ {} đã có\n", name));
            continue;
        }
        buffer.assign(kMiB, 0);
        auto r = download_file(base, folder, name, entry, buffer);
        buffer.clear();
        buffer.shrink_to_fit();
        TRY_VOID(r);
    }
    return folder;
}

Result<void> pull_command(CliContext& ctx) {
    TRY_ASSIGN(Device device, resolve_device(ctx));
    const std::string server = server_setting(ctx.options, ctx.engine_dir);
    TRY_ASSIGN(Index index, fetch_build_index(server, device.id));
    const std::string wanted = option_value(ctx.options, "--os").value_or(device.default_os);
    auto build = find_build(index.build, wanted);
    if (!build) return fail(fmt::format("Máy chủ chưa có bản dựng '{}' cho {}", wanted, device.id));
    const std::string target = join_path(join_path(ctx.engine_dir, device.id), "images");
    TRY_ASSIGN(std::string folder, download_build(server, device.id, target, *build));
    print_line(fmt::format("Xong: {}\n", folder));
    return ok();
}

}  // namespace velmo
