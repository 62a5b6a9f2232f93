/*
 * Writes each selected menu system's build into a region of a phone partition over adb, with the
 * phone in recovery. write_menu_os keeps the menu systems the options match and takes the first
 * phone adb lists in recovery. For each system, write_one finds the build, resolves the partition
 * to its block device, reads its size, and places and checks the region. It then pushes the image,
 * confirms the same phone, writes with dd and reads back to compare SHA-256. The shell lines
 * write_one sends are built by the command functions, with each path quoted by phone_quote.
 */
#include "engine/phone/second_system.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "engine/core/context.h"
#include "engine/core/device_link.h"
#include "engine/core/file_search.h"
#include "engine/core/output.h"
#include "engine/core/payload.h"
#include "engine/core/phone_checks.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/sha256.h"
#include "platform/text.h"

namespace velmo {

std::string phone_quote(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        // Each quote becomes '\'' (close, escaped quote, reopen), so it's becomes 'it'\''s'.
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    out += '\'';
    return out;
}

// The answer is trimmed so white space around it does not stop the decimal parse.
std::optional<uint64_t> parse_partition_size(std::string_view answer) { return parse_decimal(trim(answer)); }

// A negative offset counts back from the end. With size 8 GiB and offset -1 MiB, the region starts
// 1 MiB before the end; a count past the partition's start fails.
Result<uint64_t> region_start(uint64_t partition_size, int64_t offset) {
    if (offset >= 0) return static_cast<uint64_t>(offset);
    // The magnitude without overflowing at the most negative value.
    uint64_t back = static_cast<uint64_t>(-(offset + 1)) + 1;
    if (partition_size < back) return fail("offset vượt phân vùng");
    return partition_size - back;
}

Result<void> check_region(uint64_t start, uint64_t length, uint64_t partition_size) {
    // Compared without adding: a start counted back from the end of a huge
    // partition plus the length could wrap past 2^64.
    if (start % kMiB != 0 || start > partition_size || length > partition_size - start)
        return fail(fmt::format("Vùng {}+{} không nằm gọn trong phân vùng {} byte (phải chia hết 1 MiB)", start, length,
                                partition_size));
    return ok();
}

std::string resolve_partition_command(std::string_view partition) {
    return fmt::format("readlink -f {}", phone_quote(fmt::format("/dev/block/by-name/{}", partition)));
}

std::string partition_size_command(std::string_view block_device) {
    return fmt::format("blockdev --getsize64 {}", phone_quote(block_device));
}

std::string write_region_command(std::string_view block_device, uint64_t start) {
    std::string tmp = phone_quote(kPhoneTempImage);
    // The pushed copy goes only once dd has written it all.
    return fmt::format("dd if={} of={} bs={} seek={} conv=notrunc,fsync && rm {}", tmp, phone_quote(block_device),
                       kMiB, start / kMiB, tmp);
}

std::string read_back_command(std::string_view block_device, uint64_t start, uint64_t length) {
    // The block count is rounded up: a 2.5 MiB image reads 3 blocks, and head -c trims the stream
    // back to its length.
    uint64_t count = length / kMiB + (length % kMiB != 0 ? 1 : 0);
    // Whole MiB are read, but only the image's own bytes are hashed.
    return fmt::format("dd if={} bs={} skip={} count={} 2>/dev/null | head -c {} | sha256sum",
                       phone_quote(block_device), kMiB, start / kMiB, count, length);
}

namespace {

// Asking the phone (a path, a size) is bounded; writing and reading back
// the region take as long as they take.
Result<std::string> ask_phone(const std::string& serial, const std::string& line) {
    return run_phone_shell(serial, line, true);
}
Result<std::string> phone_shell(const std::string& serial, const std::string& line) {
    return run_phone_shell(serial, line, false);
}

Result<void> write_one(const CliContext& ctx, const Device& device, const MenuSystem& sys,
                       const std::pair<std::string, std::string>& phone) {
    const std::string& serial = phone.first;
    auto image = find_payload(ctx.engine_dir, device, sys.os);
    if (!image) return fail(fmt::format("Chưa có bản build {}; build trước", sys.os));
    std::error_code ec;
    uint64_t length = std::filesystem::file_size(image->path, ec);
    // A file that cannot be measured fails with the system's error text before the phone is asked
    // anything.
    if (ec) return fail(os_error_text(ec.value()));

    TRY_ASSIGN(std::string block, ask_phone(serial, resolve_partition_command(sys.partition)));
    block = std::string(trim(block));
    // Any resolved path outside /dev/block/ is taken to mean there is no such partition.
    if (!starts_with(block, "/dev/block/"))
        return fail(fmt::format("Không thấy phân vùng '{}' trên máy", sys.partition));
    TRY_ASSIGN(std::string size_text, ask_phone(serial, partition_size_command(block)));
    auto size = parse_partition_size(size_text);
    if (!size) return fail("Không đọc được cỡ phân vùng");
    TRY_ASSIGN(uint64_t start, region_start(*size, sys.offset));
    TRY_VOID(check_region(start, length, *size));
    // The local image's digest, compared later with what the phone reads back.
    TRY_ASSIGN(std::string digest, sha256_file(image->path));

    print_line(fmt::format("» {}: {} ({} MiB) vào {} tại {} MiB\n", sys.title, image->system_folder, length / kMiB,
                           sys.partition, start / kMiB));
    TRY_VOID(run_adb_checked({"-s", serial, "push", path_argument(decode_lossy(image->path)), kPhoneTempImage}));
    // The region was measured on this phone; the push can take long enough
    // for another one (recoveries often share a serial) to stand in its place.
    TRY_VOID(same_recovery_phone(phone));
    TRY_VOID(phone_shell(serial, write_region_command(block, start)));
    TRY_ASSIGN(std::string answer, phone_shell(serial, read_back_command(block, start, length)));
    // The match is on the prefix because sha256sum prints the digest followed by the input's name.
    if (!starts_with(answer, digest))
        return fail(fmt::format("Đọc lại không khớp SHA-256 ({}); chưa dùng menu này", controls_as_spaces(answer)));
    print_line(fmt::format("✓ {}: đã ghi và đọc lại khớp\n", sys.title));
    return ok();
}

}  // namespace

Result<void> write_menu_os(const CliContext& ctx) {
    TRY_ASSIGN(Device device, resolve_device(ctx));
    if (!device.menu) return fail(fmt::format("{} chưa có cấu hình menu", device.id));
    std::vector<MenuSystem> systems;
    for (const auto& sys : device.menu->system)
        if (os_filter_matches(ctx.options, sys.os)) systems.push_back(sys);
    if (systems.empty()) return fail("Menu không có hệ điều hành phụ nào khớp");

    TRY_ASSIGN(auto listed, list_adb_devices());
    std::optional<std::string> serial;
    for (const auto& e : listed) {
        // The first phone adb lists in recovery is used; phones in other states are skipped.
        if (e.state == "recovery") {
            serial = e.serial;
            break;
        }
    }
    if (!serial) return fail(kNeedRecovery);
    // This pair is rechecked before each write; a missing product property leaves it empty.
    const std::pair<std::string, std::string> phone{*serial, adb_getprop(*serial, "ro.product.device").value_or("")};

    // Systems are written in catalogue order, and the first failure stops the rest; systems
    // written earlier stay written.
    for (const auto& sys : systems) TRY_VOID(write_one(ctx, device, sys, phone));
    return ok();
}

}  // namespace velmo
