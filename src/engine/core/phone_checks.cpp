/*
 * Brings a single phone into fastboot and checks that it is the expected, unlocked device before
 * anything is written. ensure_fastboot returns at once when any fastboot phone is listed;
 * otherwise it restarts a lone, authorised adb phone into the bootloader, pauses, and polls until
 * fastboot lists a phone. check_product_unlocked_phone then needs exactly one fastboot phone whose
 * product is among the device's fastboot products and whose "unlocked" variable is "yes", and
 * returns its serial and product. same_fastboot_phone and same_recovery_phone compare that pair
 * with the phone attached now, so a swapped phone fails before a write.
 */
#include "engine/core/phone_checks.h"

#include <algorithm>

#include <fmt/format.h>

#include "engine/core/device_link.h"
#include "engine/core/output.h"
#include "engine/core/pause.h"
#include "platform/text.h"

namespace velmo {

namespace {

// One poll per second: 90 polls give the 90 seconds named in the failure text, plus the time the
// queries themselves take.
constexpr int kFastbootPolls = 90;

}  // namespace

bool lists_product(const Device& d, const std::string& product) {
    return std::find(d.fastboot_products.begin(), d.fastboot_products.end(), product) != d.fastboot_products.end();
}

Result<void> ensure_fastboot() {
    // Several fastboot phones also pass here; single_fastboot_device rejects them in the checks
    // that follow.
    TRY_ASSIGN(auto serials, list_fastboot_devices());
    if (!serials.empty()) return ok();
    // Without adb there is nothing to switch; the caller reports the missing
    // phone. An adb that does not answer is said as such: the phone may be
    // there.
    QueryLimit limit{phone_query_time()};
    auto entries = list_adb_devices(&limit);
    if (!entries && limit.hit) return fail(entries.error());
    if (!entries || entries->empty()) return ok();
    // Never guess which of two phones the user means: the one restarted
    // would be the one written.
    if (entries->size() > 1) {
        std::vector<std::string> listed;
        for (const auto& e : *entries) listed.push_back(controls_as_spaces(e.serial));
        return fail(fmt::format("Đang cắm {} máy adb ({}); chỉ cắm 1 máy.", entries->size(), join(listed, ", ")));
    }
    const AdbEntry& first = entries->front();
    if (first.state != "device")
        return fail(fmt::format("Máy đang ở trạng thái adb '{}': bật Gỡ lỗi USB và bấm Cho phép trên máy.",
                                controls_as_spaces(first.state)));
    print_line(fmt::format("Chuyển máy {} sang chế độ fastboot...\n", controls_as_spaces(first.serial)));
    TRY_VOID(reboot_to_bootloader(first.serial));
    // After the pause, the poll is called without a serial.
    pause_seconds(kRestartPauseSeconds);
    return wait_for_fastboot();
}

Result<void> wait_for_fastboot(const std::optional<std::string>& serial) {
    for (int i = 0; i < kFastbootPolls; ++i) {
        // A failing device list ends the wait at once instead of polling on.
        TRY_ASSIGN(auto serials, list_fastboot_devices());
        // With a serial only that phone counts; without one, any listed fastboot phone ends the
        // wait.
        if (serial ? std::find(serials.begin(), serials.end(), *serial) != serials.end() : !serials.empty())
            return ok();
        pause_seconds(1);
    }
    return fail(fmt::format("Máy không quay lại fastboot sau {} giây.", kFastbootPolls));
}

Result<std::pair<std::string, std::string>> single_fastboot_device() {
    TRY_ASSIGN(auto serials, list_fastboot_devices());
    if (serials.empty())
        return fail("Không thấy máy ở chế độ fastboot. Tắt máy, giữ Nguồn + Giảm âm lượng, rồi cắm cáp USB.");
    if (serials.size() > 1) return fail(fmt::format("Đang cắm {} máy fastboot; chỉ cắm 1 máy.", serials.size()));
    TRY_ASSIGN(auto product, fastboot_getvar_of(serials.front(), "product"));
    // A phone that gives no product answer yields an empty product, which lists_product rejects
    // unless the device lists an empty product.
    return std::make_pair(serials.front(), product.value_or(""));
}

Result<void> check_product_unlocked(const Device& device) {
    // Only the pass or failure is kept; the serial and product are dropped.
    TRY_VOID(check_product_unlocked_phone(device));
    return ok();
}

Result<std::pair<std::string, std::string>> check_product_unlocked_phone(const Device& device) {
    TRY_VOID(ensure_fastboot());
    TRY_ASSIGN(auto phone, single_fastboot_device());
    const auto& [serial, product] = phone;
    if (!lists_product(device, product))
        return fail(fmt::format("Máy đang cắm ({}) có product '{}', không phải {} ({}).", controls_as_spaces(serial),
                                controls_as_spaces(product), device.name, device.id));
    TRY_ASSIGN(auto unlocked, fastboot_getvar_of(serial, "unlocked"));
    // Exactly "yes": a bootloader answering anything else is treated as locked.
    if (unlocked && *unlocked == "yes") return phone;
    return fail(fmt::format("Bootloader chưa mở khoá (unlocked: {}). Hãy mở khoá trước.",
                            controls_as_spaces(unlocked.value_or(kUnknownAnswer))));
}

std::string other_phone_message(const std::pair<std::string, std::string>& now,
                                const std::pair<std::string, std::string>& checked) {
    return fmt::format("Máy đang cắm ({}, product '{}') không phải máy đã kiểm tra ({}, product '{}'); không ghi gì.",
                       controls_as_spaces(now.first), controls_as_spaces(now.second), controls_as_spaces(checked.first),
                       controls_as_spaces(checked.second));
}

Result<void> same_fastboot_phone(const std::pair<std::string, std::string>& checked) {
    // Asked again, never switched: a phone that is now in Android is not
    // the one that was checked.
    TRY_ASSIGN(auto now, single_fastboot_device());
    // Both the serial and the product must match; either one differing fails with both pairs
    // named.
    if (now != checked) return fail(other_phone_message(now, checked));
    return ok();
}

Result<void> same_recovery_phone(const std::pair<std::string, std::string>& checked) {
    TRY_ASSIGN(auto listed, list_adb_devices());
    // Only the first adb entry in the recovery state is compared; entries in other states are
    // passed over, and a property that does not answer gives an empty product.
    for (const auto& e : listed) {
        if (e.state != "recovery") continue;
        std::pair<std::string, std::string> now{e.serial, adb_getprop(e.serial, "ro.product.device").value_or("")};
        if (now != checked) return fail(other_phone_message(now, checked));
        return ok();
    }
    // No adb entry is in recovery, so the phone must first be put there.
    return fail(kNeedRecovery);
}

}  // namespace velmo
