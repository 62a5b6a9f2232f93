/*
 * Puts a build on a phone over fastboot. boot_image_once loads an image into RAM only, retrying
 * once after a bootloader restart. flash_root checks that the partition the image maps to is
 * reported, asks for the typed confirmation word and checks the same phone is still attached
 * before writing. quick_install writes the newest root image and then boots the newest boot image,
 * while choose_boot_image lists every boot image newest first for the user to pick. The boot and
 * flash-root commands resolve the device before reading --image.
 */
#include "main/boot_commands.h"

#include <sys/stat.h>

#include <filesystem>
#include <vector>

#include <fmt/format.h>

#include "main/detect.h"
#include "main/device_link.h"
#include "main/file_search.h"
#include "main/output.h"
#include "main/pause.h"
#include "main/prompt.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/text.h"
#include "records/sort_orders.h"

namespace velmo {

namespace {

// Length in bytes following links; 0 when it cannot be read.
uint64_t file_length(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return 0;
    return static_cast<uint64_t>(st.st_size);
}

// Callers follow this with the restart pause and a wait for fastboot before sending anything more.
Result<void> restart_bootloader() { return run_fastboot({"reboot", "bootloader"}); }

// A missing --image is reported before the file is checked; a given path must name an existing
// regular file.
Result<std::string> image_option(const CliContext& ctx) {
    auto image = option_value(ctx.options, "--image");
    if (!image) return fail("Cần --image FILE");
    return require_file(*image);
}

}  // namespace

Result<std::string> require_file(const std::string& path) {
    if (is_regular_file(path)) return path;
    return fail(fmt::format("Không thấy file {}", path));
}

Result<void> boot_image_once(const Device& device, const std::string& image) {
    TRY_VOID(check_product_unlocked(device));
    print_line(fmt::format("Khởi động {} (chỉ nạp vào RAM, không ghi vào máy)...\n", image));
    // A failed first attempt is not yet an error: it leads to the one retry below, and the retry's
    // result is final.
    if (run_fastboot({"boot", path_argument(image)})) return ok();
    // Some bootloaders refuse a boot right after another; a fresh start helps.
    print_line("Bootloader từ chối; khởi động lại vào fastboot rồi thử lại...\n");
    TRY_VOID(restart_bootloader());
    pause_seconds(kRestartPauseSeconds);
    TRY_VOID(wait_for_fastboot());
    return run_fastboot({"boot", path_argument(image)});
}

Result<void> flash_root(const Device& device, const std::string& image) {
    TRY_ASSIGN(auto phone, check_product_unlocked_phone(device));
    TRY_ASSIGN(std::string partition, root_partition_for_image(device, image));
    // Never write a partition the bootloader does not report.
    TRY_ASSIGN(auto size, fastboot_getvar("partition-size:" + partition));
    // No answer, an empty answer, or one containing FAILED all mean the bootloader does not know
    // the partition, so nothing is written.
    if (!size || size->empty() || size->find("FAILED") != std::string::npos)
        return fail(fmt::format("Máy không có phân vùng '{}'. Hãy tạo phân vùng trước, không ghi gì.", partition));
    print_line(fmt::format("\n!!! Sắp GHI ĐÈ phân vùng '{}' ({}) của {} bằng:\n    {} ({} byte)\n", partition, *size,
                           device.name, image, file_length(image)));
    // userdata gets the stronger warning, because writing it wipes all of Android.
    if (partition == "userdata")
        print_line(
            "!!! Toàn bộ dữ liệu Android (ảnh, app, tài khoản) sẽ bị XOÁ. Muốn quay lại Android phải flash lại ROM.\n");
    else
        print_line(
            fmt::format("!!! Dữ liệu cũ trong '{}' bị thay thế. Android (userdata) không bị đụng tới.\n", partition));
    std::string answer = prompt_line(fmt::format("Gõ {} để đồng ý, phím khác để huỷ: ", kConfirmWord));
    // Only an exact match writes: "xoa" or any other text cancels.
    if (answer != kConfirmWord) return fail("Đã huỷ, không ghi gì.");
    // The prompt may have waited long enough for the phone to be swapped.
    TRY_VOID(same_fastboot_phone(phone));
    // With -S 256M, fastboot sends the image as sparse pieces of at most 256M each.
    return run_fastboot({"-S", "256M", "flash", partition, path_argument(image)});
}

Result<void> quick_install(const CliContext& ctx) {
    TRY_VOID(ensure_fastboot());
    TRY_ASSIGN(Device device, resolve_device(ctx));
    // The unlock check comes before any file search, so a locked phone fails at once.
    TRY_VOID(check_product_unlocked(device));
    const std::string folder = images_folder(ctx, device.id);
    auto boot = find_newest_file(folder, device.boot_image, kImageSearchDepth);
    if (!boot) return fail(fmt::format("Không thấy {} trong {}", device.boot_image, folder));
    print_line(fmt::format("Máy: {} | boot: {}\n", device.name, *boot));
    // --skip-root skips the root step whether it is given as a bare flag (stored empty) or with a
    // value.
    if (!option_value(ctx.options, "--skip-root")) {
        // Looked for on its own: the newest root image may sit in another build folder.
        auto root = find_newest_file(folder, device.root_image, kImageSearchDepth);
        if (!root) {
            print_line(fmt::format("Không thấy {} — bỏ qua bước ghi root (dùng khi root đã cài từ trước).\n",
                                   device.root_image));
        } else {
            // A cancelled or failed write ends the install: nothing is booted.
            TRY_VOID(flash_root(device, *root));
            TRY_VOID(restart_bootloader());
            print_line("Đợi máy vào lại fastboot...\n");
            pause_seconds(kRestartPauseSeconds);
            TRY_VOID(wait_for_fastboot());
        }
    }
    // Reached after the root write, or when that step was skipped or no root image was found.
    return boot_image_once(device, *boot);
}

// Counts are whole units rounded down: 59 seconds gives "0 phút trước", 7200 gives "2 giờ trước"
// and 90000 gives "1 ngày trước". A negative age, such as a file dated after the clock, counts as
// 0.
std::string age_text(int64_t seconds) {
    if (seconds < 0) seconds = 0;
    if (seconds < 3600) return fmt::format("{} phút trước", seconds / 60);
    if (seconds < 86400) return fmt::format("{} giờ trước", seconds / 3600);
    return fmt::format("{} ngày trước", seconds / 86400);
}

std::optional<uint64_t> parse_choice(const std::string& answer) { return parse_decimal(answer); }

// Compares name by name through path_components. For example, folder "/e/img" and path
// "/e/img/b1/boot.img" give "b1/boot.img". A path equal to the folder gives an empty string.
std::string path_below(const std::string& folder, const std::string& path) {
    const auto base = path_components(folder);
    const auto full = path_components(path);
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
    stable_sort_by(files, newest_first);
    if (files.empty()) return fail(fmt::format("Không thấy {} nào trong {}", device.boot_image, folder));
    print_line(fmt::format("Ảnh khởi động của {} (trong {}):\n", device.name, folder));
    // The clock is read once, so every listed age is measured from the same instant.
    const int64_t now = now_seconds();
    for (size_t i = 0; i < files.size(); ++i) {
        const FoundFile& f = files[i];
        // Sizes are rounded down to whole MiB: a file under 1 MiB, or one that cannot be read,
        // shows 0.
        print_line(fmt::format("  {}. {}  ({} MiB, {})\n", i + 1, path_below(folder, f.path),
                               file_length(f.path) / kMiB, age_text(now - f.modified.seconds)));
    }
    std::string answer = prompt_line("Chọn số (Enter = huỷ): ");
    // An empty answer cancels without an error.
    if (answer.empty()) return ok();
    auto n = parse_choice(answer);
    // The list is numbered from 1. "0", a number past the end or anything that is not a decimal
    // fails; "2" boots files[1].
    if (!n || *n == 0 || *n > files.size()) return fail(fmt::format("Không có lựa chọn '{}'", answer));
    return boot_image_once(device, files[*n - 1].path);
}

Result<void> boot_command(const CliContext& ctx) {
    // The device first: without a phone its message beats the missing --image.
    TRY_ASSIGN(Device device, resolve_device(ctx));
    TRY_ASSIGN(std::string image, image_option(ctx));
    return boot_image_once(device, image);
}

Result<void> flash_root_command(const CliContext& ctx) {
    TRY_ASSIGN(Device device, resolve_device(ctx));
    TRY_ASSIGN(std::string image, image_option(ctx));
    return flash_root(device, image);
}

}  // namespace velmo
