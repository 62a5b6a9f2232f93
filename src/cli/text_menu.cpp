#include "cli/text_menu.h"

#include <fmt/format.h>

#include "cli/dispatch.h"
#include "engine/build/doctor.h"
#include "engine/core/file_search.h"
#include "engine/core/output.h"
#include "engine/core/phone_lock.h"
#include "engine/core/prompt.h"
#include "engine/phone/boot.h"
#include "engine/phone/choose.h"
#include "engine/phone/detect.h"
#include "engine/phone/install.h"
#include "velmo_version.h"

namespace velmo {

namespace {

constexpr const char* kTitle = "\n=== Velmo Tool " VELMO_VERSION " ===\n";
constexpr const char* kItems =
    "1. Nhận diện máy\n2. Cài nhanh (ghi root + khởi động)\n3. Chỉ khởi động boot.img\n4. Kiểm tra công cụ\n5. Danh sách máy hỗ trợ\n6. Chọn ảnh để khởi động (multi boot)\n0. Thoát\n";

constexpr const char* kNotText = "Câu trả lời không phải văn bản UTF-8 hợp lệ; không làm gì.";

// The folder answer replaces "--from"; an empty answer drops it, so it
// stays in effect for the items that follow. An answer that is not text is
// no empty answer: the default folder is not what was typed.
Result<void> ask_folder(CliContext& ctx, const char* prompt) {
    auto folder = prompt_text(prompt);
    if (!folder) return fail(kNotText);
    if (folder->empty())
        ctx.options.erase("--from");
    else
        ctx.options["--from"] = *folder;
    return ok();
}

Result<void> boot_typed_image(const CliContext& ctx) {
    auto answer = prompt_text("Đường dẫn boot.img (kéo thả file vào đây): ");
    if (!answer) return fail(kNotText);
    // The file first: a wrong path never reaches the phone.
    TRY_ASSIGN(std::string image, require_file(*answer));
    return holding_phone([&]() -> Result<void> {
        TRY_ASSIGN(Device device, resolve_device(ctx));
        return boot_image_once(device, image);
    });
}

Result<void> run_item(CliContext& ctx, char item) {
    switch (item) {
        case '1':
            return detect_device(ctx.devices);
        case '2':
            TRY_VOID(ask_folder(ctx, "Thư mục chứa boot.img (Enter = mặc định): "));
            return holding_phone([&] { return quick_install(ctx); });
        case '3':
            return boot_typed_image(ctx);
        case '4':
            return check_tools(ctx);
        case '5':
            list_devices(ctx.devices);
            return ok();
        case '6':
            TRY_VOID(ask_folder(ctx, "Thư mục chứa các ảnh (Enter = mặc định): "));
            return holding_phone([&] { return choose_boot_image(ctx); });
    }
    return fail("Chọn số từ 0 đến 6.");
}

}  // namespace

void text_menu(CliContext& ctx) {
    while (true) {
        print_line(kTitle);
        print_line(kItems);
        // An answer that is not text is no empty one: the menu stays.
        std::optional<std::string> choice = prompt_text("Chọn: ");
        if (choice && (choice->empty() || *choice == "0")) return;
        Result<void> r = !choice               ? fail(kNotText)
                         : choice->size() == 1 ? run_item(ctx, (*choice)[0])
                                               : fail("Chọn số từ 0 đến 6.");
        if (!r) print_line(fmt::format("Lỗi: {}\n", r.error()));
        (void)prompt_line("\nNhấn Enter để tiếp tục...");
    }
}

}  // namespace velmo
