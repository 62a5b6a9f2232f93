/*
 * Turns a command word into a run: help, version and devices are answered here, and any other word
 * is looked up in the four command families, where the first match runs. Each family function
 * builds its table afresh on every lookup. with_phone wraps a command so its whole run happens
 * inside holding_phone. An unknown word fails with the usage text appended.
 */
#include "cli/dispatch.h"

#include <fmt/format.h>

#include "engine/core/output.h"
#include "engine/core/phone_lock.h"
#include "platform/text.h"
#include "velmo_version.h"

namespace velmo {

// Shown by help and appended to an unknown-command failure; its commands and options need to stay
// in step with the dispatch tables and with the option lists in parse_command_line.
const char* const kUsageText =
    "Cách dùng: velmo <lệnh> [tuỳ chọn]\n"
    "\n"
    "Lệnh:\n"
    "  devices                    Liệt kê các máy được hỗ trợ\n"
    "  detect                     Nhận diện máy đang ở chế độ fastboot\n"
    "  doctor   [--device ID]     Kiểm tra công cụ cần có trên máy tính\n"
    "  setup    --device ID       Tải mã nguồn về thư mục làm việc (macOS/Linux)\n"
    "  build    --device ID [--os 27] [--root] [--first-install]\n"
    "                             Build boot.img; --root build thêm ảnh root; --first-install\n"
    "                             tạo Data mới cho lần cài đầu (macOS/Linux)\n"
    "  boot     --image FILE      Khởi động một lần bằng fastboot boot (không ghi gì vào máy)\n"
    "  choose   [--from THƯ_MỤC]  Liệt kê mọi boot.img đã build, chọn một ảnh để khởi động\n"
    "  pull     [--os 27] [--server URL]  Tải bản dựng sẵn từ máy chủ về Engine/<máy>/images\n"
    "  remote   [--server URL]   Liệt kê bản dựng trên máy chủ\n"
    "  release                   Gom bản build trên máy này vào Engine/<máy>/release để chép lên máy chủ\n"
    "  boot-menu [--image payload.img] [--menu FILE]\n"
    "                             Sửa menu boot trên máy rồi đóng gói lại boot.img (macOS/Linux)\n"
    "  logs                      Đọc nhật ký khởi động trên máy (cần máy ở TWRP, cắm cáp)\n"
    "  menu-os  [--os 27]         Ghi hệ điều hành phụ của menu (vd iPadOS) vào cuối phân vùng của nó (cần máy ở TWRP)\n"
    "  android-app               Cài app Dravenhall lên Android (chọn hệ điều hành từ Android)\n"
    "  flash-root --image FILE    GHI ĐÈ phân vùng root, XOÁ dữ liệu Android\n"
    "  install  [--from THƯ_MỤC] [--skip-root]\n"
    "                             Cài nhanh: nhận máy, ghi ảnh root, rồi khởi động boot.img\n"
    "\n"
    "Tuỳ chọn chung:\n"
    "  --dir THƯ_MỤC   Thư mục Engine (mặc định ./Engine); mỗi máy một thư mục con Engine/<mã máy>\n"
    "  --device ID     Chọn máy (mặc định: tự nhận qua fastboot)\n"
    "  --ipsw FILE     Dùng file IPSW có sẵn khi build (khỏi tải lại)\n"
    "\n"
    "Chạy không kèm lệnh để mở giao diện đồ hoạ; 'velmo menu' mở menu chữ.";

// One line per device in catalogue order, for example "abc        Name (soc) — hệ điều hành: 27,
// 26  docs", with the id padded to 10 columns and the OS list joined by commas.
void list_devices(const std::vector<Device>& devices) {
    for (const auto& d : devices) {
        std::string line = fmt::format("{} {} ({}) — hệ điều hành: {}  {}\n", pad_right(d.id, 10), d.name, d.soc,
                                       join(d.os, ", "), d.docs);
        // A catalogue text may hold a NUL (TOML allows "\u0000"); print it whole.
        print_line(line);
    }
}

// run is moved into the returned function and captured by value, so the wrapper outlives the
// argument; the context is passed by reference inside the lock, and whatever holding_phone returns
// becomes the command's result.
CommandFn with_phone(CommandFn run) {
    return [run = std::move(run)](CliContext& ctx) { return holding_phone([&] { return run(ctx); }); };
}

Result<void> dispatch_command(CliContext& ctx, const std::string& word) {
    if (word == "help") {
        print_line(kUsageText);
        print_line("\n");
        return ok();
    }
    if (word == "version") {
        print_line("velmo " VELMO_VERSION "\n");
        return ok();
    }
    if (word == "devices") {
        list_devices(ctx.devices);
        return ok();
    }
    // Families are tried in this order and the first entry with the word runs, so a word listed in
    // two families runs from the earlier one; help, version and devices above shadow any entry
    // with the same word.
    for (auto family : {phone_commands, server_commands, build_commands, payload_commands}) {
        for (const auto& entry : family()) {
            if (word == entry.word) return entry.run(ctx);
        }
    }
    return fail(fmt::format("Không có lệnh '{}'.\n\n{}", word, kUsageText));
}

}  // namespace velmo
