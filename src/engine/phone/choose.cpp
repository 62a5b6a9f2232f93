/*
 * Lists the device's boot images under its images folder, newest first and numbered from 1 with
 * size and age. It then reads a number and boots the chosen image through boot_image_once while
 * holding its build files.
 */
#include "engine/phone/choose.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include <fmt/format.h>

#include "engine/core/build_folder.h"
#include "engine/core/file_search.h"
#include "engine/core/output.h"
#include "engine/core/prompt.h"
#include "engine/phone/boot.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "platform/time.h"
#include "records/sort_orders.h"

namespace velmo {

std::string age_text(int64_t seconds) {
    // A modification time ahead of now counts as zero. 7199 s gives "1 giờ trước" and 90000 s
    // gives "1 ngày trước".
    if (seconds < 0) seconds = 0;
    if (seconds < 3600) return fmt::format("{} phút trước", seconds / 60);
    if (seconds < 86400) return fmt::format("{} giờ trước", seconds / 3600);
    return fmt::format("{} ngày trước", seconds / 86400);
}

std::optional<uint64_t> parse_choice(const std::string& answer) { return parse_decimal(answer); }

std::string path_below(const std::string& folder, const std::string& path) {
    const auto base = path_components(folder);
    const auto full = path_components(path);
    // Paths are compared by whole components, so /a/bc is not below /a/b. /a/b/c/boot.img below
    // /a/b gives c/boot.img.
    if (full.size() < base.size() || !std::equal(base.begin(), base.end(), full.begin())) return path;
    std::filesystem::path rest;
    for (size_t i = base.size(); i < full.size(); ++i) rest /= full[i];
    return rest.string();
}

Result<void> choose_boot_image(const CliContext& ctx) {
    TRY_ASSIGN(Device device, resolve_device(ctx));
    const std::string folder = images_folder(ctx, device.id);
    std::vector<FoundFile> files;
    find_files_named(folder, device.boot_image, kImageSearchDepth, files);
    // The sort is stable, so files with the same time keep the order the search found them in.
    stable_sort_by(files, newest_first<FoundFile>);
    if (files.empty()) return fail(fmt::format("Không thấy {} nào trong {}", device.boot_image, folder));
    print_line(fmt::format("Ảnh khởi động của {} (trong {}):\n", device.name, folder));
    const int64_t now = now_seconds();
    for (size_t i = 0; i < files.size(); ++i) {
        const FoundFile& f = files[i];
        print_line(fmt::format("  {}. {}  ({} MiB, {})\n", i + 1, path_below(folder, f.path),
                               file_length(f.path) / kMiB, age_text(now - f.modified.seconds)));
    }
    std::string answer = prompt_line("Chọn số (Enter = huỷ): ");
    if (answer.empty()) return ok();
    auto n = parse_choice(answer);
    // The number is 1-based. 0, anything past the end of the list and non-numbers are refused.
    if (!n || *n == 0 || *n > files.size()) return fail(fmt::format("Không có lựa chọn '{}'", answer));
    const std::string& chosen = files[*n - 1].path;
    TRY_ASSIGN(auto held, hold_build_files({chosen}));
    return boot_image_once(device, chosen);
}

}  // namespace velmo
