/*
 * Writes a root image over the device's root partition by fastboot. flash_root checks the phone's
 * product and unlock, picks the partition and asks the bootloader its size. It compares that with
 * the image's write size, which is the expanded size for a sparse image. It then warns, waits for
 * kConfirmWord, confirms the same phone is still there, flashes and returns the serial.
 */
#include "engine/phone/flash_root.h"

#include <fstream>

#include <fmt/format.h>

#include "engine/core/device_link.h"
#include "engine/core/output.h"
#include "engine/core/phone_checks.h"
#include "engine/core/prompt.h"
#include "engine/core/root_partition.h"
#include "engine/phone/boot.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/text.h"

namespace velmo {

namespace {

// The leading bytes that mark a sparse image; a file without them is written as it is.
constexpr std::string_view kSparseMagic = "\x3a\xff\x26\xed";
constexpr size_t kSparseHeaderSize = 28;

uint64_t little_endian(std::string_view bytes, size_t at, size_t width) {
    uint64_t v = 0;
    // Reads from the last byte down, so the first byte is least significant: bytes 00 10 at width
    // 2 give 0x1000, which is 4096.
    for (size_t i = width; i-- > 0;) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

}  // namespace

std::optional<uint64_t> parse_partition_size_answer(std::string_view answer) {
    if (starts_with(answer, "0x") || starts_with(answer, "0X")) {
        std::string_view digits = answer.substr(2);
        // At most 16 hex digits fit in 64 bits, and "0x" alone is refused. "0x1000" gives 4096.
        if (digits.empty() || digits.size() > 16) return std::nullopt;
        uint64_t v = 0;
        for (char c : digits) {
            // Setting bit 0x20 folds ASCII upper-case letters to lower-case, so "0XAbC" parses;
            // digits are tested on c before that.
            const char lower = static_cast<char>(c | 0x20);
            if (c >= '0' && c <= '9')
                v = (v << 4) | static_cast<uint64_t>(c - '0');
            else if (lower >= 'a' && lower <= 'f')
                v = (v << 4) | static_cast<uint64_t>(lower - 'a' + 10);
            else
                return std::nullopt;
        }
        return v;
    }
    // A leading '+' is refused here, even though parse_decimal accepts one (see parse_choice).
    if (starts_with(answer, "+")) return std::nullopt;
    return parse_decimal(answer);
}

std::optional<uint64_t> sparse_expanded_size(std::string_view head) {
    if (head.size() < kSparseHeaderSize || !starts_with(head, kSparseMagic)) return std::nullopt;
    const uint64_t major = little_endian(head, 4, 2);
    const uint64_t file_header = little_endian(head, 8, 2);
    const uint64_t chunk_header = little_endian(head, 10, 2);
    const uint64_t block = little_endian(head, 12, 4);
    const uint64_t blocks = little_endian(head, 16, 4);
    // Only major version 1, headers at least their minimum sizes, and a nonzero block size
    // divisible by 4 are accepted. Block 4096 with 262144 blocks gives 1 GiB.
    if (major != 1 || file_header < kSparseHeaderSize || chunk_header < 12 || block == 0 || block % 4 != 0)
        return std::nullopt;
    return block * blocks;  // both below 2^32: no overflow
}

Result<uint64_t> image_write_size(const std::string& image) {
    const uint64_t length = file_length(image);
    if (length == 0) return fail(fmt::format("Ảnh {} rỗng (0 byte); không ghi gì.", image));
    std::string head(kSparseHeaderSize, '\0');
    std::ifstream in(image, std::ios::binary);
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    // A file shorter than 28 bytes leaves head short. Without the full magic it is written by its
    // length; with the magic, sparse_expanded_size refuses it.
    head.resize(static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    // fastboot sends a sparse image as it is and the phone expands it.
    if (!starts_with(head, kSparseMagic)) return length;
    auto expanded = sparse_expanded_size(head);
    if (!expanded) return fail(fmt::format("Ảnh {} có phần đầu sparse hỏng; không ghi gì.", image));
    return *expanded;
}

Result<std::string> flash_root(const Device& device, const std::string& image) {
    TRY_ASSIGN(auto phone, check_product_unlocked_phone(device));
    const std::string& serial = phone.first;
    TRY_ASSIGN(std::string partition, root_partition_for_image(device, image));
    // Never write a partition the bootloader does not report.
    TRY_ASSIGN(auto size, fastboot_getvar_of(serial, "partition-size:" + partition));
    // An absent or empty answer, or one containing FAILED, is taken to mean there is no such
    // partition.
    if (!size || size->empty() || size->find("FAILED") != std::string::npos)
        return fail(fmt::format("Máy không có phân vùng '{}'. Hãy tạo phân vùng trước, không ghi gì.", partition));
    auto bytes = parse_partition_size_answer(*size);
    if (!bytes || *bytes == 0)
        return fail(fmt::format("Máy báo cỡ phân vùng '{}' là '{}', không phải một cỡ dùng được; không ghi gì.",
                                partition, controls_as_spaces(*size)));
    TRY_ASSIGN(uint64_t needed, image_write_size(image));
    // For example, a partition answering 0x4000000 (64 MiB) and a sparse image that expands to 100
    // MiB are refused before any warning is shown.
    if (needed > *bytes)
        return fail(fmt::format("Ảnh {} cần {} byte, lớn hơn phân vùng '{}' ({} byte); không ghi gì.", image, needed,
                                partition, *bytes));
    print_line(fmt::format("\n!!! Sắp GHI ĐÈ phân vùng '{}' ({}) của {} (serial {}) bằng:\n    {} ({} byte)\n",
                           partition, controls_as_spaces(*size), device.name, controls_as_spaces(serial), image,
                           file_length(image)));
    if (partition == "userdata")
        print_line(
            "!!! Toàn bộ dữ liệu Android (ảnh, app, tài khoản) sẽ bị XOÁ. Muốn quay lại Android phải flash lại ROM.\n");
    else
        print_line(
            fmt::format("!!! Dữ liệu cũ trong '{}' bị thay thế. Android (userdata) không bị đụng tới.\n", partition));
    std::string answer = prompt_line(fmt::format("Gõ {} để đồng ý, phím khác để huỷ: ", kConfirmWord));
    // Only the exact word passes, after clean_answer's trimming and quote removal; a lower-case
    // answer cancels.
    if (answer != kConfirmWord) return fail("Đã huỷ, không ghi gì.");
    // The prompt may have waited long enough for the phone to be swapped;
    // one swapped after this look is not the serial the write names.
    TRY_VOID(same_fastboot_phone(phone));
    // -S 256M has fastboot send the image in sparse pieces of at most 256 MiB.
    TRY_VOID(run_fastboot(on_phone(serial, {"-S", "256M", "flash", partition, path_argument(image)})));
    // The serial lets quick_install restart and then wait for this same phone.
    return serial;
}

Result<void> flash_root_command(const CliContext& ctx) {
    TRY_ASSIGN(Device device, resolve_device(ctx));
    TRY_ASSIGN(std::string image, image_option(ctx));
    TRY_VOID(flash_root(device, image));
    return ok();
}

}  // namespace velmo
