#include "engine/phone/flash_root.h"

#include <fmt/format.h>

#include "engine/core/device_link.h"
#include "engine/core/output.h"
#include "engine/core/phone_checks.h"
#include "engine/core/prompt.h"
#include "engine/core/root_partition.h"
#include "engine/phone/boot.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace velmo {

Result<void> flash_root(const Device& device, const std::string& image) {
    TRY_ASSIGN(auto phone, check_product_unlocked_phone(device));
    TRY_ASSIGN(std::string partition, root_partition_for_image(device, image));
    // Never write a partition the bootloader does not report.
    TRY_ASSIGN(auto size, fastboot_getvar("partition-size:" + partition));
    if (!size || size->empty() || size->find("FAILED") != std::string::npos)
        return fail(fmt::format("Máy không có phân vùng '{}'. Hãy tạo phân vùng trước, không ghi gì.", partition));
    print_line(fmt::format("\n!!! Sắp GHI ĐÈ phân vùng '{}' ({}) của {} bằng:\n    {} ({} byte)\n", partition, *size,
                           device.name, image, file_length(image)));
    if (partition == "userdata")
        print_line(
            "!!! Toàn bộ dữ liệu Android (ảnh, app, tài khoản) sẽ bị XOÁ. Muốn quay lại Android phải flash lại ROM.\n");
    else
        print_line(
            fmt::format("!!! Dữ liệu cũ trong '{}' bị thay thế. Android (userdata) không bị đụng tới.\n", partition));
    std::string answer = prompt_line(fmt::format("Gõ {} để đồng ý, phím khác để huỷ: ", kConfirmWord));
    if (answer != kConfirmWord) return fail("Đã huỷ, không ghi gì.");
    // The prompt may have waited long enough for the phone to be swapped.
    TRY_VOID(same_fastboot_phone(phone));
    return run_fastboot({"-S", "256M", "flash", partition, path_argument(image)});
}

Result<void> flash_root_command(const CliContext& ctx) {
    TRY_ASSIGN(Device device, resolve_device(ctx));
    TRY_ASSIGN(std::string image, image_option(ctx));
    return flash_root(device, image);
}

}  // namespace velmo
