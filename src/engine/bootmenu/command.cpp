#include "engine/bootmenu/command.h"

#include <fmt/format.h>

#include "engine/bootmenu/editor.h"
#include "engine/bootmenu/writer.h"
#include "engine/build/build_driver.h"
#include "engine/build/overlay.h"
#include "engine/core/build_names.h"
#include "engine/core/context.h"
#include "engine/core/file_search.h"
#include "engine/core/output.h"
#include "engine/core/payload.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/text.h"

namespace velmo {

namespace {

Result<std::string> find_image(const CliContext& ctx, const Device& device) {
    if (auto given = option_value(ctx.options, "--image")) return require_file(*given);
    auto found = find_newest_file(device_out_folder(ctx.engine_dir, device.id), "payload.img", kImageSearchDepth);
    if (!found) return fail("Không thấy payload.img; build trước");
    return *found;
}

constexpr uint64_t kMaxMenuFileBytes = kMiB;

Result<Menu> menu_settings(const CliContext& ctx, const Device& device) {
    if (auto file = option_value(ctx.options, "--menu")) {
        // Read as text: bytes that are not UTF-8 are a read failure, not a
        // TOML one. A settings file is small; a device or a FIFO named here
        // would never end.
        auto text = read_small_text_file(*file, kMaxMenuFileBytes);
        if (!text) return fail(fmt::format("Không đọc được {}: {}", *file, text.error()));
        auto menu = parse_menu_file(*text);
        if (!menu) return fail(fmt::format("{} lỗi: {}", *file, menu.error()));
        return std::move(*menu);
    }
    if (!device.menu) return fail(fmt::format("{} chưa có cấu hình menu; dùng --menu FILE", device.id));
    return *device.menu;
}

// The build's own menu text: the image's, saved aside on first sight, or the
// copy saved before when the image already holds a menu of ours.
Result<std::string> build_menu_text(const std::string& image, const std::string& image_text) {
    std::string orig = payload_side_file(image, "tarvik.orig.toml");
    auto current = run_mtools("mtype", {"-i", image_text, kImageMenuFile});
    if (!current) return current;
    if (!starts_with(*current, kMenuHeader)) {
        TRY_VOID(write_file(orig, *current));
        return current;
    }
    auto saved = read_file(orig);
    if (!saved) return fail(fmt::format("Thiếu {} ({}); build lại payload", orig, saved.error()));
    return saved;
}

Result<void> copy_menu_files(const std::string& image, const std::string& image_text, const toml::table& table) {
    // The folder may be there from an earlier run; mcopy tells if it is not.
    (void)run_mtools("mmd", {"-i", image_text, kImageIconsFolder});
    for (std::string_view name : MENU_ASSETS) {
        std::string local = payload_side_file(image, menu_asset_side_name(name));
        TRY_VOID(write_file(local, menu_asset_bytes(name)));
        TRY_VOID(run_mtools("mcopy", {"-o", "-i", image_text, path_argument(local),
                                       fmt::format("{}{}", kImageTarvikFolder, name)}));
    }
    std::string menu_file = payload_side_file(image, "tarvik.menu.toml");
    TRY_VOID(write_file(menu_file, menu_to_text(table)));
    TRY_VOID(run_mtools("mcopy", {"-o", "-i", image_text, path_argument(menu_file), kImageMenuFile}));
    return ok();
}

void print_menu(const std::string& image, const toml::table& table) {
    print_line(fmt::format("Menu mới trong {}:\n", image));
    std::size_t pos = 0;
    while (const toml::node* element = next_menu_entry(table, pos)) {
        const toml::table* entry = element->as_table();
        const toml::node* enabled = entry ? entry->get("enabled") : nullptr;
        const toml::node* title = entry ? entry->get("title") : nullptr;
        bool hidden = enabled && enabled->is_boolean() && !enabled->as_boolean()->get();
        print_line(fmt::format("  {} {}\n", hidden ? "(ẩn)" : "-",
                               title && title->is_string() ? title->as_string()->get() : "?"));
    }
}

}  // namespace

std::string menu_display_name(const Device& device, const std::string& image_os) {
    if (auto os = os_matches_build(device.os, image_os)) {
        if (auto shown = os_display_name(device, *os)) return *shown;
    }
    return image_os;
}

Result<void> boot_menu_command(const CliContext& ctx) {
    TRY_ASSIGN(Device device, resolve_device(ctx));
    TRY_ASSIGN(std::string image, find_image(ctx, device));
    auto image_os = build_name_of_image(image);
    if (!image_os) return fail("Không đoán được hệ điều hành từ đường dẫn payload.img");
    TRY_ASSIGN(Menu menu, menu_settings(ctx, device));

    const std::string image_text = decode_lossy(image);
    TRY_ASSIGN(std::string text, build_menu_text(image, path_argument(image_text)));
    auto parsed = parse_menu_table(text);
    if (!parsed) return fail(fmt::format("tarvik.toml trong payload lỗi: {}", parsed.error()));
    toml::table table = std::move(*parsed);

    std::string display = menu_display_name(device, *image_os);
    TRY_VOID(add_system_entries(ctx.engine_dir, device, menu.system, *image_os, table));
    TRY_VOID(apply_menu(table, menu, display));
    TRY_VOID(copy_menu_files(image, path_argument(image_text), table));
    print_menu(image_text, table);

    if (!device.bootimg) return fail(fmt::format("{} không có bước đóng gói boot.img", device.id));
    TRY_VOID(apply_device_overlay(join_path(ctx.engine_dir, device.id), device.id));
    TRY_ASSIGN(EnvList env, build_environment(ctx, device, *image_os));
    TRY_VOID(run_step(ctx.engine_dir, device.id, *device.bootimg, *image_os, {}, env));
    print_line(fmt::format("Xong. Khởi động thử: velmo choose --device {}\n", device.id));
    return ok();
}

}  // namespace velmo
