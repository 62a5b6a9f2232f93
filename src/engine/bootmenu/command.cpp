#include "engine/bootmenu/command.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "engine/bootmenu/editor.h"
#include "engine/bootmenu/writer.h"
#include "engine/build/build_driver.h"
#include "engine/build/overlay.h"
#include "engine/core/build_folder.h"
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

// The file an image named on the command line is: a link is followed to
// the image it names, whose folder holds its side files, its edited copy
// and its lock. So an edit by the link and one by the file's own path take
// turns, and neither replaces the link itself.
Result<std::string> image_file(const std::string& image) {
    std::error_code ec;
    const bool link = std::filesystem::is_symlink(image, ec);
    if (ec) return fail(os_error_text(ec.value()));
    if (!link) return image;
    std::string real = std::filesystem::canonical(image, ec).string();
    if (ec) return fail(os_error_text(ec.value()));
    return real;
}

// The image is edited as a copy beside it, which takes the image's name
// only once every step has succeeded and its menu reads back as written: a
// run cut short or failing leaves the image as it was, never a FAT that a
// killed mcopy left half updated. Under the folder's lock one edit runs at
// a time, so the copy's name is fixed; one left by a run cut short goes.
class ImageEdit {
public:
    // `image` is the file itself (image_file), not a link to it.
    static Result<ImageEdit> begin(const std::string& image) {
        ImageEdit edit(payload_side_file(image, "." + file_name(image) + ".edit"), image);
        if (::unlink(edit.copy_.c_str()) != 0 && errno != ENOENT) return fail(os_error_text(errno));
        edit.made_ = true;
        TRY_VOID(copy_file(image, edit.copy_));
        return edit;
    }
    ImageEdit(ImageEdit&& other) noexcept
        : copy_(std::move(other.copy_)), image_(std::move(other.image_)), made_(std::exchange(other.made_, false)) {}
    ImageEdit& operator=(ImageEdit&&) = delete;
    ImageEdit(const ImageEdit&) = delete;
    ImageEdit& operator=(const ImageEdit&) = delete;
    ~ImageEdit() {
        if (made_) ::unlink(copy_.c_str());
    }

    const std::string& copy() const { return copy_; }

    // What mtools wrote into the copy reaches the disk before the copy takes
    // the image's name, as replace_file does with its data: a power cut then
    // leaves the old image or the new one, never a name over blocks not yet
    // written.
    Result<void> commit() {
        Fd fd(::open(copy_.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd.valid() || ::fsync(fd.get()) != 0 || fd.close() != 0) return fail(os_error_text(errno));
        if (::rename(copy_.c_str(), image_.c_str()) != 0) return fail(os_error_text(errno));
        made_ = false;
        return ok();
    }

private:
    ImageEdit(std::string copy, std::string image) : copy_(std::move(copy)), image_(std::move(image)) {}
    std::string copy_;
    std::string image_;
    bool made_ = false;
};

Result<void> copy_menu_files(const std::string& image, const std::string& target, const std::string& menu_text) {
    // The folder may be there from an earlier run; mcopy tells if it is not.
    (void)run_mtools("mmd", {"-i", target, kImageIconsFolder});
    for (std::string_view name : MENU_ASSETS) {
        std::string local = payload_side_file(image, menu_asset_side_name(name));
        TRY_VOID(replace_file(local, menu_asset_bytes(name)));
        TRY_VOID(run_mtools("mcopy", {"-o", "-i", target, path_argument(local),
                                       fmt::format("{}{}", kImageTarvikFolder, name)}));
    }
    std::string menu_file = payload_side_file(image, kWrittenMenuFile);
    TRY_VOID(replace_file(menu_file, menu_text));
    TRY_VOID(run_mtools("mcopy", {"-o", "-i", target, path_argument(menu_file), kImageMenuFile}));
    TRY_ASSIGN(std::string back, run_mtools("mtype", {"-i", target, kImageMenuFile}));
    if (back != menu_text)
        return fail(fmt::format("Menu đọc lại từ bản chép của {} khác bản vừa ghi; ảnh giữ nguyên", image));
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

    // One edit of an image at a time; held through the packing, which reads it.
    TRY_ASSIGN(const std::string file, image_file(image));
    const std::string folder = parent_path(file).empty() ? "." : parent_path(file);
    TRY_ASSIGN(FolderLock lock, hold_folder(folder, LockMode::Exclusive));
    TRY_ASSIGN(ImageEdit edit, ImageEdit::begin(file));
    const std::string target = mtools_image_argument(edit.copy());
    TRY_ASSIGN(BuildMenu own, build_menu_of(file, edit.copy()));
    if (own.from_image) TRY_VOID(replace_file(payload_side_file(file, kSavedMenuFile), own.text));
    auto parsed = parse_menu_table(own.text);
    if (!parsed) return fail(fmt::format("tarvik.toml trong payload lỗi: {}", parsed.error()));
    toml::table table = std::move(*parsed);

    std::string display = menu_display_name(device, *image_os);
    TRY_VOID(add_system_entries(ctx.engine_dir, device, menu.system, *image_os, table));
    TRY_VOID(apply_menu(table, menu, display));
    TRY_VOID(copy_menu_files(file, target, menu_to_text(table)));
    TRY_VOID(edit.commit());
    print_menu(decode_lossy(image), table);

    if (!device.bootimg) return fail(fmt::format("{} không có bước đóng gói boot.img", device.id));
    TRY_VOID(apply_device_overlay(join_path(ctx.engine_dir, device.id), device.id));
    TRY_ASSIGN(EnvList env, build_environment(ctx, device, *image_os));
    TRY_VOID(run_step(ctx.engine_dir, device.id, *device.bootimg, *image_os, {}, env));
    print_line(fmt::format("Xong. Khởi động thử: velmo choose --device {}\n", device.id));
    return ok();
}

}  // namespace velmo
